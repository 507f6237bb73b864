#include "ui/RetryDialog.h"

#include "ui/ApplyLook.h"
#include "ui/FocusMark.h"
#include "ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <algorithm>

namespace ui {

namespace {

// A push button that draws the focus mark over the style's face whenever it holds the focus, not only
// after a first key press as the styles do.
class CMarkedButton final : public QPushButton {
public:
    explicit CMarkedButton(QWidget* parent) : QPushButton(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        if (hasFocus()) {
            QPainter painter(this);
            DrawFocusMark(painter, rect().adjusted(2, 2, -2, -2), palette().color(QPalette::ButtonText));
        }
    }
};

} // namespace

CRetryDialog::CRetryDialog(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setModal(true);
    setFont(DialogFont());
}

QFont CRetryDialog::DialogFont() {
    return MakeFont(u"MS Sans Serif", PointHeight(8), 0);
}

void CRetryDialog::SetMessage(std::u16string_view text) {
    message_text_ = FromWide(text);
}

void CRetryDialog::SetCaption(std::u16string_view text) {
    setWindowTitle(FromWide(text));
}

void CRetryDialog::SetFirstButtonText(std::u16string_view text) {
    first_text_ = FromWide(text);
}

void CRetryDialog::SetSecondButtonText(std::u16string_view text) {
    second_text_ = FromWide(text);
}

QSize CRetryDialog::MeasureMessage(const QString& text) {
    // This is the font the constructor gives the dialog and the message label inherits, so the
    // measured size fits what is drawn.
    const QFontMetrics metrics(DialogFont());
    constexpr int kUnbounded = 1 << 20;
    return metrics.boundingRect(QRect(0, 0, kUnbounded, kUnbounded), Qt::AlignLeft | Qt::TextExpandTabs, text)
        .size();
}

CRetryDialog::Layout CRetryDialog::ComputeLayout(QSize text) {
    const int w = text.width();
    const int h = text.height();
    Layout layout;
    // Text up to 32 high is centred beside the icon, and taller text starts at 12, level with the
    // icon's top. A height of 13 gives (32 - 13 + 24) / 2 = 21.
    layout.message = QRect(56, (std::max(h, 32) - h + 24) / 2, w, h);
    // The minimum size meets the growing one without a jump: 220 + 68 is 288 and 32 + 64 is 96. A
    // text of 300 by 50 gives a client of 368 by 114, with the buttons at y 74 and x 74 and 194.
    layout.client = QSize(w <= 220 ? 288 : w + 68, h <= 32 ? 96 : h + 64);
    layout.icon = QRect(12, 12, 32, 32);
    const int buttonsY = h <= 32 ? 56 : h + 24;
    const int firstX = (layout.client.width() - 220) / 2;
    layout.first = QRect(firstX, buttonsY, 100, 28);
    layout.second = QRect(firstX + 120, buttonsY, 100, 28);
    return layout;
}

void CRetryDialog::Prepare() {
    if (message_ == nullptr) {
        message_ = new QLabel(this);
        message_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        message_->setTextFormat(Qt::PlainText);
        // It may hold the focus like any control, and then Enter and Escape do nothing.
        message_->setFocusPolicy(Qt::ClickFocus);
        icon_ = new QLabel(this);
        first_ = new CMarkedButton(this);
        second_ = new CMarkedButton(this);
        for (QPushButton* button : {first_, second_}) {
            button->setAutoDefault(false);
            button->setDefault(false);
            button->setFont(DialogFont());
        }
        connect(first_, &QPushButton::clicked, this, [this] { done(kFirstButton); });
        connect(second_, &QPushButton::clicked, this, [this] { done(kSecondButton); });
    }
    const Layout layout = ComputeLayout(MeasureMessage(message_text_));
    message_->setText(message_text_);
    message_->setGeometry(layout.message);
    icon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    icon_->setGeometry(layout.icon);
    first_->setText(first_text_);
    first_->setGeometry(layout.first);
    second_->setText(second_text_);
    second_->setGeometry(layout.second);
    setFixedSize(layout.client);
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(layout.client.width() / 2, layout.client.height() / 2));
    }
    // The focus shows from the start: the styles draw their own mark only once the keyboard moved it.
    setAttribute(Qt::WA_KeyboardFocusChange);
    first_->setFocus(Qt::TabFocusReason);
}

int CRetryDialog::ShowModal() {
    Prepare();
    CentreWindow(*this, parentWidget());
    return exec();
}

// QDialog calls this when the window is closed; its own version would return 0, which is neither
// button code.
void CRetryDialog::reject() {
    done(kSecondButton);
}

void CRetryDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (focusWidget() == first_ && first_ != nullptr) {
            done(kFirstButton);
        } else if (focusWidget() == second_ && second_ != nullptr) {
            done(kSecondButton);
        }
        event->accept();
        return;
    case Qt::Key_Escape:
        // Swallowed here, because QDialog would turn Escape into reject() and so into the second
        // button's answer.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

} // namespace ui
