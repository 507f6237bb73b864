#pragma once
// The lobby side of the run as `start` plugs it in: the real lobby window behind the run's lobby interface,
// with the logon data from the lobby protocol layer and the program's message box, and the finance page.

#include "app/Logger.h"
#include "dialog/ClientObjects.h"
#include "lobby/LobbyWindow.h"
#include "startup/RunParts.h"

#include <memory>

namespace protocol {
class CAgentBusiness;
}
namespace update {
class CUpdater;
}

namespace start {

// What the lobby window and the launch get from the program. The updater and the protocol layer may be
// missing (a build or test without them): the window then starts a sub-lobby without an update, and the
// logon data is empty.
struct LobbyParts {
    dialog::CClientObjects* objects = nullptr;
    update::CUpdater* updater = nullptr;
    protocol::CAgentBusiness* agent = nullptr;
    app::CLogger* trace = nullptr;
    startup::IMessageBox* messageBox = nullptr;
};

// The launch's hooks: logon data, message box and the bonus dialog rule's two parts.
lobby::LaunchHooks MakeLaunchHooks(const LobbyParts& parts);

class CLobbyWindowAdapter final : public startup::ILobbyWindow {
public:
    explicit CLobbyWindowAdapter(const LobbyParts& parts);

    std::int32_t DoModal() override { return window_.DoModal(); }
    bool Launch(std::int32_t kind, std::u16string_view command, std::u16string_view workingFolder,
                std::int32_t& exitType) override {
        return window_.Launch(kind, command, workingFolder, exitType);
    }
    lobby::CLobbyWindow& Window() { return window_; }

private:
    lobby::CLobbyWindow window_;
};

// The operator's finance page (page kind 1) in the web page dialog, with the updater's language parameters.
class CFinancePageAdapter final : public startup::IFinancePage {
public:
    explicit CFinancePageAdapter(const LobbyParts& parts) : parts_(parts) {}
    void DoModal() override;

private:
    LobbyParts parts_;
};

// Makes the run create the real lobby window and finance page.
void PlugInLobby(startup::RunFactory& factory, const LobbyParts& parts);

} // namespace start
