#pragma once
// The second password box: a hidden edit receives every keystroke and holds the real text, a visible edit
// in the same place shows one "*" per character with the same selection, and the real text is kept in one
// process-wide string that the logon step reads.

#include <QLineEdit>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace ui {

class CMaskedPasswordBox {
public:
    CMaskedPasswordBox() = default;
    CMaskedPasswordBox(const CMaskedPasswordBox&) = delete;
    CMaskedPasswordBox& operator=(const CMaskedPasswordBox&) = delete;

    // Creates the container and its two edits in `parent`; true at once when they exist already.
    bool Create(const QRect& rect, QWidget& parent);
    // The hidden edit's text.
    QString GetText() const;

    QWidget* Container() const { return container_; }
    QLineEdit* VisibleEdit() const { return visible_; }
    QLineEdit* HiddenEdit() const { return hidden_; }

    // The control ids of the two edits.
    static constexpr int kVisibleId = 1;
    static constexpr int kHiddenId = 2;

    // The real text of the last change of any second password box.
    static QString SharedPassword();
    // Empties the process-wide string, wiping its characters.
    static void ClearSharedPassword();
    // Empties the box and the process-wide string, wiping the characters of both.
    void WipePassword();

private:
    class Router;
    void Mirror();

    QPointer<QWidget> container_;
    QPointer<QLineEdit> visible_;
    QPointer<QLineEdit> hidden_;
};

} // namespace ui
