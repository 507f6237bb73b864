#pragma once
// A framed child window with a progress bar (0 to 100) and two centred texts, one above and one below the
// bar: the file being downloaded and the percentage. Bar and texts reach assistive technology: the bar with
// its value and a name, the texts as labels.

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <string>
#include <string_view>

namespace ui {

// A file named as the server and the settings name it ("res\\img\\a.gif"), as the player's system writes
// paths ("res/img/a.gif"): the one form file names are shown to people in.
std::u16string ShownPath(std::u16string_view file);

class CProgressDisplay {
public:
    CProgressDisplay() = default;
    CProgressDisplay(const CProgressDisplay&) = delete;
    CProgressDisplay& operator=(const CProgressDisplay&) = delete;

    // Creates the hidden window in `parent`; true at once when it exists already.
    bool Create(QWidget& parent, int width, int height);
    QWidget* Window() const { return window_; }

    void SetFirstText(std::u16string_view text);
    // The file being fetched, named as the server and the settings name it ("res\\img\\a.gif"), shown
    // as the player's system writes paths.
    void SetFileText(std::u16string_view file);
    void SetSecondText(std::u16string_view text);
    void SetPosition(int percent);
    // What the bar is named for assistive technology.
    void SetName(std::u16string_view name);

    QString FirstText() const;
    QString SecondText() const;
    int Position() const;
    // The bar's place in the window: 20 high, 10 in from either side, vertically centred.
    static QRect BarRect(int width, int height) { return QRect(10, (height - 20) / 2, width - 20, 20); }

private:
    class Frame;
    Frame* FrameOf() const;
    QPointer<QWidget> window_; // owned by the parent widget
};

} // namespace ui
