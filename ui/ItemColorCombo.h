#pragma once
// A drop-down list that draws its items itself, each with a text colour and a background colour of its
// own; the language list of the login dialog. Each entry carries its text for assistive technology only, and
// the closed box draws the focus mark along its edge while it holds the focus.

#include <QComboBox>
#include <QVariant>
#include <string_view>
#include <vector>

namespace ui {

class CItemColorCombo : public QComboBox {
public:
    explicit CItemColorCombo(QWidget* parent = nullptr);

    // The colours the next added items take.
    void SetTextColour(const QColor& colour) { textColour_ = colour; }
    void SetBackColour(const QColor& colour) { backColour_ = colour; }
    void SetFocusColour(const QColor& colour);
    // Adds an item in the current colours; the list entry itself carries `itemData` and no text.
    int AddItem(std::u16string_view text, const QVariant& itemData = {});
    void RemoveAllItems();

    struct Item {
        QString text;
        QColor textColour;
        QColor backColour;
    };
    // The stored look of item `index`; one beyond the stored items takes the last one's colours.
    Item ItemLook(int index) const;
    QString ItemText(int index) const;
    // Draws one item into `rect` as the list and the closed box show it.
    void DrawItem(QPainter& painter, const QRect& rect, int index, bool selected) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor textColour_;
    QColor backColour_;
    QColor focusColour_{Qt::black};
    std::vector<Item> items_;
};

} // namespace ui
