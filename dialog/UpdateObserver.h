#pragma once
// The updater's observer for a skinned dialog: each of the seven notifications arrives on the updater's
// worker and becomes a window message sent to the dialog, which unpacks it on its own thread and calls one
// overridable handler; the worker waits until the handler has run.

#include "dialog/SkinnedDialog.h"
#include "update/Updater.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace dialog {

// The message numbers of the notifications (WM_USER is 0x400).
namespace update_message {
inline constexpr std::uint32_t kUser = 0x400;
inline constexpr std::uint32_t kStarted = kUser + 1201;
inline constexpr std::uint32_t kCheckDone = kUser + 1202;
inline constexpr std::uint32_t kFileStarted = kUser + 1203;
inline constexpr std::uint32_t kProgress = kUser + 1204;
inline constexpr std::uint32_t kFileFinished = kUser + 1205;
inline constexpr std::uint32_t kError = kUser + 1206;
inline constexpr std::uint32_t kFinished = kUser + 1207;
} // namespace update_message

class CUpdateObserverWnd : public update::CUpdateObserver, private CMessageFilter {
public:
    // Registers with `updater` (when given) as its observer; the destructor puts its built-in receiver back.
    CUpdateObserverWnd(CSkinnedDialog& window, update::CUpdater* updater);
    ~CUpdateObserverWnd() override;
    CUpdateObserverWnd(const CUpdateObserverWnd&) = delete;
    CUpdateObserverWnd& operator=(const CUpdateObserverWnd&) = delete;

    // Gives the registration back and refuses further notifications; once it returns, no worker is inside
    // this object any more. The window that mixes this in calls it first in its own destructor, so that no
    // notification reaches an object whose derived part is already gone. Calling it again does nothing.
    void Detach();

    // Between an update's Started and its Finished, as this window heard them.
    bool UpdateRunning() const { return updateRunning_; }

    // Called by the updater on its worker thread.
    void Started() final;
    void CheckDone() final;
    void FileStarted(std::u16string_view file) final;
    void Progress(std::uint32_t total, std::uint32_t received) final;
    void Error(std::u16string_view file, std::int32_t code) final;
    void FileFinished() final;
    void Finished(bool restartNeeded, std::int32_t lastError) final;

protected:
    // The handlers, on the dialog's thread.
    virtual void OnUpdateStarted() {}
    virtual void OnUpdateCheckDone() {}
    virtual void OnUpdateFileStarted(const std::u16string& /*file*/) {}
    virtual void OnUpdateProgress(std::uint32_t /*total*/, std::uint32_t /*received*/) {}
    virtual void OnUpdateError(const std::u16string& /*file*/, std::int32_t /*code*/) {}
    virtual void OnUpdateFileFinished() {}
    virtual void OnUpdateFinished(bool /*restartNeeded*/, std::int32_t /*lastError*/) {}

private:
    // The block on the worker's stack that the message's first parameter points to.
    struct Block {
        std::u16string_view file;
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        std::int32_t code = 0;
        bool flag = false;
    };
    void Deliver(std::uint32_t message, const Block& block);
    std::optional<LParam> OnWindowMessage(std::uint32_t message, WParam w, LParam l) override;

    CSkinnedDialog& window_;
    update::CUpdater* updater_;
    bool detached_ = false;
    bool updateRunning_ = false;
};

} // namespace dialog
