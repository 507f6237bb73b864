#include "ui/MaskedPasswordBox.h"

#include "ui/RepaintEdit.h"
#include "ui/SecretText.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace ui {

namespace {

QString& PasswordStore() {
    static QString password;
    return password;
}

} // namespace

// Decides which edit handles what reaches the visible edit: characters go to the hidden edit only; other
// keys go to the hidden edit and then to the visible one; mouse clicks place the caret in the visible edit
// and the hidden one follows; mouse moves and pasting into the visible edit are ignored.
class CMaskedPasswordBox::Router : public QObject {
public:
    Router(CMaskedPasswordBox& box, QObject* parent) : QObject(parent), box_(box) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != box_.visible_.data() || box_.hidden_ == nullptr) {
            return false;
        }
        switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // Editing shortcuts belong to the hidden edit, never to the visible one.
            event->accept();
            return true;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                           static_cast<ushort>(key->count()));
            QCoreApplication::sendEvent(box_.hidden_.data(), &copy);
            switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Escape:
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
                // The visible edit passes these on to the dialog.
                return false;
            default:
                break;
            }
            box_.Mirror();
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            box_.visible_->setFocus(Qt::MouseFocusReason);
            box_.visible_->setCursorPosition(box_.visible_->cursorPositionAt(mouse->position().toPoint()));
            box_.hidden_->setCursorPosition(box_.visible_->cursorPosition());
            return true;
        }
        case QEvent::MouseMove:
        case QEvent::ContextMenu:
        case QEvent::Drop:
        case QEvent::DragEnter:
        case QEvent::DragMove:
            return true;
        default:
            return false;
        }
    }

private:
    CMaskedPasswordBox& box_;
};

bool CMaskedPasswordBox::Create(const QRect& rect, QWidget& parent) {
    if (container_ != nullptr) {
        return true;
    }
    // All three are owned by `parent` through Qt's parent chain.
    container_ = new QWidget(&parent);
    container_->setGeometry(rect);
    visible_ = new CRepaintEdit(container_);
    hidden_ = new QLineEdit(container_);
    for (QLineEdit* edit : {visible_.data(), hidden_.data()}) {
        edit->setGeometry(QRect(QPoint(0, 0), rect.size()));
        edit->setFrame(true);
        edit->setFocusPolicy(Qt::StrongFocus);
        edit->setContextMenuPolicy(Qt::NoContextMenu);
        edit->setAcceptDrops(false);
    }
    visible_->setObjectName(QStringLiteral("1"));
    hidden_->setObjectName(QStringLiteral("2"));
    hidden_->hide();
    visible_->show();
    container_->setFocusProxy(visible_);
    visible_->installEventFilter(new Router(*this, visible_));
    QObject::connect(hidden_, &QLineEdit::textChanged, visible_, [this] { Mirror(); });
    container_->show();
    return true;
}

void CMaskedPasswordBox::Mirror() {
    if (hidden_ == nullptr || visible_ == nullptr) {
        return;
    }
    const QString text = hidden_->text();
    PasswordStore() = text;
    const int start = hidden_->selectionStart();
    const int length = hidden_->selectionLength();
    const int cursor = hidden_->cursorPosition();
    const QSignalBlocker quiet(visible_);
    visible_->setText(QString(text.size(), QChar(u'*')));
    if (length > 0) {
        // The selection keeps the end where the caret is.
        if (cursor == start) {
            visible_->setSelection(start + length, -length);
        } else {
            visible_->setSelection(start, length);
        }
    } else {
        visible_->setCursorPosition(cursor);
    }
}

QString CMaskedPasswordBox::GetText() const {
    return hidden_ != nullptr ? hidden_->text() : QString();
}

QString CMaskedPasswordBox::SharedPassword() {
    return PasswordStore();
}

void CMaskedPasswordBox::ClearSharedPassword() {
    WipeText(PasswordStore());
}

void CMaskedPasswordBox::WipePassword() {
    if (hidden_ != nullptr) {
        WipeEditText(*hidden_);
    }
    ClearSharedPassword();
}

} // namespace ui
