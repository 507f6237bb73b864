/*
 * Carries the updater's notifications across threads to the dialog. Each notification packs its
 * arguments into a Block on its own stack and hands Deliver the address; OnWindowMessage, hooked
 * into the dialog as a message filter, reads the block back and calls the matching handler.
 * Passing a stack address works only because the send is synchronous.
 */
#include "dialog/UpdateObserver.h"

namespace dialog {

CUpdateObserverWnd::CUpdateObserverWnd(CSkinnedDialog& window, update::CUpdater* updater)
    : window_(window), updater_(updater) {
    // The filter goes in before the updater learns of this object, so a notification arriving at
    // once already finds it.
    window_.AddMessageFilter(*this);
    if (updater_ != nullptr) {
        updater_->SetObserver(this);
    }
}

CUpdateObserverWnd::~CUpdateObserverWnd() {
    Detach();
}

void CUpdateObserverWnd::Detach() {
    // The destructor repeats the window's own call; without this flag the second pass would clear
    // an observer registered in between.
    if (detached_) {
        return;
    }
    detached_ = true;
    // A worker waiting on the dialog holds the updater's observer lock: release it first, then take the
    // registration back.
    window_.Link().Close();
    if (updater_ != nullptr) {
        updater_->SetObserver(nullptr);
    }
    window_.RemoveMessageFilter(*this);
}

void CUpdateObserverWnd::Deliver(std::uint32_t message, const Block& block) {
    window_.Send(message, reinterpret_cast<WParam>(&block), 0);
}

void CUpdateObserverWnd::Started() {
    // Even an empty block is sent, because OnWindowMessage skips a message whose first parameter
    // is zero.
    Deliver(update_message::kStarted, Block{});
}

void CUpdateObserverWnd::CheckDone() {
    Deliver(update_message::kCheckDone, Block{});
}

void CUpdateObserverWnd::FileStarted(std::u16string_view file) {
    Deliver(update_message::kFileStarted, Block{file});
}

void CUpdateObserverWnd::Progress(std::uint32_t total, std::uint32_t received) {
    Deliver(update_message::kProgress, Block{{}, total, received});
}

void CUpdateObserverWnd::Error(std::u16string_view file, std::int32_t code) {
    Deliver(update_message::kError, Block{file, 0, 0, code});
}

void CUpdateObserverWnd::FileFinished() {
    Deliver(update_message::kFileFinished, Block{});
}

void CUpdateObserverWnd::Finished(bool restartNeeded, std::int32_t lastError) {
    // The fields fill in order: lastError lands in code, restartNeeded in flag.
    Deliver(update_message::kFinished, Block{{}, 0, 0, lastError, restartNeeded});
}

std::optional<LParam> CUpdateObserverWnd::OnWindowMessage(std::uint32_t message, WParam w, LParam) {
    if (message < update_message::kStarted || message > update_message::kFinished || w == 0) {
        return std::nullopt;
    }
    const Block& block = *reinterpret_cast<const Block*>(w);
    switch (message) {
    case update_message::kStarted:
        updateRunning_ = true;
        OnUpdateStarted();
        break;
    case update_message::kCheckDone:
        OnUpdateCheckDone();
        break;
    case update_message::kFileStarted:
        OnUpdateFileStarted(std::u16string(block.file));
        break;
    case update_message::kProgress:
        OnUpdateProgress(block.first, block.second);
        break;
    case update_message::kFileFinished:
        OnUpdateFileFinished();
        break;
    case update_message::kError:
        OnUpdateError(std::u16string(block.file), block.code);
        break;
    case update_message::kFinished:
        // Cleared before the handler, which may run long or start another update;
        // CLobbyWindow::MayClose refuses while it is set.
        updateRunning_ = false;
        OnUpdateFinished(block.flag, block.code);
        break;
    default:
        return std::nullopt;
    }
    return 0;
}

} // namespace dialog
