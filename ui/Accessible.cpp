#include "ui/Accessible.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace ui {

namespace {

// The control is looked up on every call, not kept: while the widget is being destroyed its own parts are
// gone before Qt stops asking, and the look-up then finds nothing.
CActivatable* ControlOf(QObject* object) {
    return dynamic_cast<CActivatable*>(object);
}

class CActivatableAccessible final : public QAccessibleWidget {
public:
    CActivatableAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QAccessible::Role role() const override {
        const CActivatable* control = ControlOf(object());
        if (control == nullptr) {
            return QAccessible::StaticText;
        }
        return control->CanActivate() ? control->ActiveRole() : control->RestingRole();
    }

    QString text(QAccessible::Text t) const override {
        if (const CActivatable* control = ControlOf(object());
            control != nullptr && t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return control->SpokenText();
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        const CActivatable* control = ControlOf(object());
        const QWidget* shown = widget();
        if (control != nullptr && shown != nullptr && shown->isEnabled() && control->CanActivate()) {
            names.prepend(pressAction());
        }
        return names;
    }

    void doAction(const QString& action) override {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        // The caller waits for this call to return; what the control opens may be a modal dialog, so the
        // activation runs once the call has been answered.
        QPointer<QWidget> target(widget());
        QTimer::singleShot(0, target, [target] {
            QWidget* shown = target.data();
            CActivatable* control = ControlOf(shown);
            if (control != nullptr && shown != nullptr && shown->isEnabled() && control->CanActivate()) {
                control->Activate();
            }
        });
    }

    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction()) {
            return {QStringLiteral("Space"), QStringLiteral("Return")};
        }
        return QAccessibleWidget::keyBindingsForAction(action);
    }
};

// Qt asks for every object's class names, the most derived first. The activatable controls declare no
// meta class of their own, so they are asked for as a label or a plain widget; any other object is left
// untouched, as some of Qt's own objects (the web view's parts) carry no type information to cast by.
bool MayBeActivatable(const QString& className) {
    return className == QLatin1String("QLabel") || className == QLatin1String("QWidget");
}

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (!MayBeActivatable(className)) {
        return nullptr;
    }
    auto* widget = qobject_cast<QWidget*>(object);
    const CActivatable* control = ControlOf(object);
    if (widget == nullptr || control == nullptr) {
        return nullptr;
    }
    return new CActivatableAccessible(widget, control->ActiveRole());
}

} // namespace

void RegisterAccessibleControls() {
    static const bool installed = [] {
        QAccessible::installFactory(&Factory);
        return true;
    }();
    (void)installed;
}

CSpokenLabel::CSpokenLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void CSpokenLabel::paintEvent(QPaintEvent* /*event*/) {}

CSpokenProgress::CSpokenProgress(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void CSpokenProgress::paintEvent(QPaintEvent* /*event*/) {}

bool ActivateOnKey(CActivatable& control, QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            return false;
        }
        if (control.CanActivate()) {
            if (!event.isAutoRepeat()) {
                control.Activate();
            }
            event.accept();
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace ui
