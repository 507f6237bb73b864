#pragma once
// Makes the self-drawn controls that act when clicked known to assistive technology as what they are: a
// link whose action opens it, a picture whose action asks for a new one. Such a control implements
// CActivatable and calls RegisterAccessibleControls when it is made.

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QString>

class QKeyEvent;

namespace ui {

class CActivatable {
public:
    virtual ~CActivatable() = default;
    // Whether the control acts at all now (a caption label without a link does not).
    virtual bool CanActivate() const = 0;
    // What a left click does; a press of Space or Enter and an assistive technology's press action too.
    virtual void Activate() = 0;
    // The role while the control can act, and while it cannot.
    virtual QAccessible::Role ActiveRole() const = 0;
    virtual QAccessible::Role RestingRole() const { return QAccessible::StaticText; }
    // The name when no accessible name is set: the text the control draws.
    virtual QString SpokenText() const = 0;
};

// Installs the accessibility factory for activatable controls; does something only on the first call.
void RegisterAccessibleControls();

// Space, Enter and the keypad's Enter activate; true when `event` was one of them and was taken.
bool ActivateOnKey(CActivatable& control, QKeyEvent& event);

// What the owner draws itself, put where it is drawn so that assistive technology finds it: a label and a
// progress bar that paint nothing and let the mouse through.
class CSpokenLabel : public QLabel {
public:
    explicit CSpokenLabel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class CSpokenProgress : public QProgressBar {
public:
    explicit CSpokenProgress(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ui
