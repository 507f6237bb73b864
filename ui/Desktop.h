#pragma once
// The application object of a program with windows, made so that a machine without a display is told
// apart instead of ending the program inside Qt: on the platform the user chose (QT_QPA_PLATFORM), or
// on the desktop platforms with a headless one as the last resort. Qt loads plug-ins from the system's
// plug-in folder only, never from the program's own.

#include <QApplication>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace ui {

class CDesktop {
public:
    CDesktop(int& argc, char** argv);
    ~CDesktop();
    CDesktop(const CDesktop&) = delete;
    CDesktop& operator=(const CDesktop&) = delete;

    // Only when HasDisplay(): without any display to try, no application object is made.
    QApplication& App() { return *app_; }
    // False only when no desktop could be opened and the headless stand-in took over.
    bool HasDisplay() const { return hasDisplay_; }
    // True when a person can see a window: a desktop platform, not a headless one the user asked for.
    bool Visible() const { return visible_; }
    // Why no display was opened, in words for a person; empty when one was.
    const std::string& Problem() const { return problem_; }

private:
    std::unique_ptr<QApplication> app_;
    std::thread sessionBus_;
    bool hasDisplay_ = true;
    bool visible_ = true;
    std::string problem_;
};

// A plain OK message box with `text` on the application that exists; returns when it is closed.
void ShowMessageBox(std::string_view title, std::string_view text);

// The message of a helper program without windows of its own: always on standard error (for scripts and
// terminals), and also in a message box when a person can see one. A program without an application
// object gets one for the box.
void ShowNotice(std::string_view title, std::string_view text);

} // namespace ui
