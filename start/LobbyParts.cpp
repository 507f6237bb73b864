/*
 * Connects the run's factory to the real lobby window and finance page. PlugInLobby stores two
 * creators, each with its own copy of LobbyParts, and the window is built with the hooks from
 * MakeLaunchHooks. The copies hold plain pointers, so the objects behind them must outlive the
 * creators and what these make, and `objects` must not be null.
 */
#include "start/LobbyParts.h"

#include "lobby/WebPageDlg.h"
#include "protocol/AgentBusiness.h"
#include "ui/Language.h"
#include "update/Updater.h"

namespace start {

lobby::LaunchHooks MakeLaunchHooks(const LobbyParts& parts) {
    lobby::LaunchHooks hooks;
    protocol::CAgentBusiness* agent = parts.agent;
    // Reads the values when called, not when the hook is made, so a later logon is picked up;
    // without an agent only the language is filled in.
    hooks.logonValues = [agent] {
        lobby::LogonValues values;
        values.language = ui::CurrentLanguageId();
        if (agent != nullptr) {
            values.certificate = agent->getCertificate();
            values.clientId = agent->getClientId();
            values.systemId = agent->getSystemId();
            values.playerId = agent->getUserName();
        }
        return values;
    };
    if (startup::IMessageBox* box = parts.messageBox) {
        hooks.showMessage = [box](std::u16string_view text) { box->Show(text); };
    }
    return hooks;
}

CLobbyWindowAdapter::CLobbyWindowAdapter(const LobbyParts& parts)
    : window_(*parts.objects, parts.updater, MakeLaunchHooks(parts), parts.trace) {}

void CFinancePageAdapter::DoModal() {
    const lobby::CWebPageDlg::LanguageParameterLookup noParameters = [](std::int32_t) {
        return std::string();
    };
    // Without an updater the page gets a lookup that answers every language parameter with an
    // empty string.
    std::unique_ptr<lobby::CWebPageDlg> page =
        parts_.updater != nullptr ? std::make_unique<lobby::CWebPageDlg>(lobby::CWebPageDlg::kFinancePage,
                                                                         *parts_.objects, *parts_.updater)
                                  : std::make_unique<lobby::CWebPageDlg>(lobby::CWebPageDlg::kFinancePage,
                                                                         *parts_.objects, noParameters);
    page->exec();
}

void PlugInLobby(startup::RunFactory& factory, const LobbyParts& parts) {
    factory.createLobby = [parts]() -> std::unique_ptr<startup::ILobbyWindow> {
        return std::make_unique<CLobbyWindowAdapter>(parts);
    };
    factory.createFinancePage = [parts]() -> std::unique_ptr<startup::IFinancePage> {
        return std::make_unique<CFinancePageAdapter>(parts);
    };
}

} // namespace start
