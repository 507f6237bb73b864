#include "ui/Accessible.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace ui {

namespace {

class CActivatableAccessible final : public QAccessibleWidget {
public:
    CActivatableAccessible(QWidget* widget, CActivatable& control)
        : QAccessibleWidget(widget, control.ActiveRole()), control_(control) {}

    QAccessible::Role role() const override {
        return control_.CanActivate() ? control_.ActiveRole() : control_.RestingRole();
    }

    QString text(QAccessible::Text t) const override {
        if (const QWidget* shown = widget();
            t == QAccessible::Name && shown != nullptr && shown->accessibleName().isEmpty()) {
            return control_.SpokenText();
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (const QWidget* shown = widget();
            shown != nullptr && shown->isEnabled() && control_.CanActivate()) {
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
        QPointer<QWidget> widget(this->widget());
        CActivatable* control = &control_;
        QTimer::singleShot(0, widget, [widget, control] {
            if (const QWidget* target = widget.data();
                target != nullptr && target->isEnabled() && control->CanActivate()) {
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

private:
    CActivatable& control_;
};

QAccessibleInterface* Factory(const QString& /*className*/, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    auto* control = dynamic_cast<CActivatable*>(object);
    if (widget == nullptr || control == nullptr) {
        return nullptr;
    }
    return new CActivatableAccessible(widget, *control);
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
