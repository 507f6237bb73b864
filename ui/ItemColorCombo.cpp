/*
 * Keeps the text and colours of the entries in items_, in step with the rows of the combo box, so
 * that one row number finds both. Entries go in through AddItem and out through RemoveAllItems;
 * changing the rows another way would break that match. The list, through its delegate, and the
 * closed box both draw with DrawItem, so an entry has the same look in either place.
 */
#include "ui/ItemColorCombo.h"

#include "ui/ApplyLook.h"
#include "ui/FocusMark.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>

namespace ui {

namespace {

class ItemDelegate : public QStyledItemDelegate {
public:
    explicit ItemDelegate(CItemColorCombo& combo) : QStyledItemDelegate(&combo), combo_(combo) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        combo_.DrawItem(*painter, option.rect, index.row(), (option.state & QStyle::State_Selected) != 0);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(combo_.width(), QFontMetrics(combo_.font()).height() + 2);
    }

private:
    CItemColorCombo& combo_;
};

void DrawFocusRect(QPainter& painter, const QRect& rect) {
    // The dotted mark of the classic focus rectangle over a light grey ground.
    painter.save();
    QPen pen(system_colour::kButtonText);
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    // Fills the gaps between the dots with the grey; otherwise the item's own background would
    // show through.
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(QColor(204, 204, 204));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.restore();
}

} // namespace

CItemColorCombo::CItemColorCombo(QWidget* parent)
    : QComboBox(parent), textColour_(Qt::black), backColour_(Qt::white) {
    setItemDelegate(new ItemDelegate(*this)); // owned by the combo through Qt's parent
    // The focus comes by Tab or click, but not by turning the mouse wheel over the box.
    setFocusPolicy(Qt::StrongFocus);
    setEditable(false);
}

int CItemColorCombo::AddItem(std::u16string_view text, const QVariant& itemData) {
    // Stored before the row is added: the first row becomes current at once, and code that reacts
    // to that can already find its look.
    items_.push_back(Item{FromWide(text), textColour_, backColour_});
    addItem(QString(), itemData);
    setItemData(count() - 1, items_.back().text, Qt::AccessibleTextRole);
    return count() - 1;
}

void CItemColorCombo::RemoveAllItems() {
    items_.clear();
    clear();
}

CItemColorCombo::Item CItemColorCombo::ItemLook(int index) const {
    if (items_.empty()) {
        return Item{QString(), Qt::black, Qt::white};
    }
    if (index >= 0 && static_cast<std::size_t>(index) < items_.size()) {
        return items_[static_cast<std::size_t>(index)];
    }
    // A negative index ends here too: with three items, both 5 and -1 give the third one's colours
    // without its text.
    Item last = items_.back();
    last.text.clear();
    return last;
}

QString CItemColorCombo::ItemText(int index) const {
    return ItemLook(index).text;
}

void CItemColorCombo::DrawItem(QPainter& painter, const QRect& rect, int index, bool selected) const {
    // An index of -1 means no current entry and is drawn blank on white, not in the last item's
    // colours that ItemLook would give.
    const Item item = (index < 0) ? Item{QString(), Qt::black, Qt::white} : ItemLook(index);
    painter.fillRect(rect, index < 0 ? QColor(Qt::white) : item.backColour);
    if (selected) {
        DrawFocusRect(painter, rect);
    }
    painter.setFont(DefaultGuiFont());
    painter.setPen(item.textColour);
    painter.drawText(rect.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     item.text);
}

void CItemColorCombo::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Without text and icon the style has no caption of its own to show; DrawItem fills the field
    // afterwards.
    option.currentText.clear();
    option.currentIcon = QIcon();
    p.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    DrawItem(p, field, currentIndex(), hasFocus());
    if (hasFocus()) {
        // Inside the frame, where the field is: the frame's own dark line would swallow the outer pixels.
        DrawFocusMark(p, rect().adjusted(1, 1, -1, -1), focusColour_);
    }
}

void CItemColorCombo::SetFocusColour(const QColor& colour) {
    focusColour_ = colour;
    update();
}

} // namespace ui
