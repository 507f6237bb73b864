#include "start/LobbyParts.h"

#include "protocol/AgentBusiness.h"
#include "ui/Language.h"
#include "web/BonusIds.h"

namespace start {

lobby::LaunchHooks MakeLaunchHooks(const LobbyParts& parts) {
    lobby::LaunchHooks hooks;
    protocol::CAgentBusiness* agent = parts.agent;
    hooks.logonValues = [agent] {
        lobby::LogonValues values;
        values.language = ui::CurrentLanguageId();
        if (agent != nullptr) {
            values.certificate = agent->getCertificate();
            values.systemId = agent->getSystemId();
            values.playerId = agent->getUserName();
        }
        return values;
    };
    if (startup::IMessageBox* box = parts.messageBox) {
        hooks.showMessage = [box](std::u16string_view text) { box->Show(text); };
    }
    hooks.bonusWaiting = [] { return !web::BonusIds().Empty(); };
    return hooks;
}

CLobbyWindowAdapter::CLobbyWindowAdapter(const LobbyParts& parts)
    : window_(*parts.objects, parts.updater, MakeLaunchHooks(parts), parts.trace) {}

void PlugInLobby(startup::RunFactory& factory, const LobbyParts& parts) {
    factory.createLobby = [parts]() -> std::unique_ptr<startup::ILobbyWindow> {
        return std::make_unique<CLobbyWindowAdapter>(parts);
    };
}

} // namespace start
