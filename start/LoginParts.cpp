/*
 * Connects the updater and the login dialog to the run. An error code from an update goes through
 * a window link to the interface thread and becomes a message box there. The updater adapter and
 * its host share one atomic logger pointer, so a logger handed over by the run reaches both. The
 * login step builds its dialog on demand and keeps it to answer whether the logon succeeded.
 */
#include "start/LoginParts.h"

#include "app/Settings.h"
#include "app/SystemChecks.h"
#include "dialog/ErrorCatalogue.h"
#include "platform/Text.h"
#include "protocol/AgentSocket.h"
#include "ui/ApplyLook.h"
#include "ui/WindowPlacement.h"

#include <QMessageBox>

namespace start {

CStartUpdateHost::CStartUpdateHost(dialog::CClientObjects& objects, std::atomic<app::CLogger*>& logger)
    : objects_(objects), logger_(logger), link_(uiThread_) {
    link_.Open();
}

void CStartUpdateHost::Close() {
    link_.Close();
}

void CStartUpdateHost::ShowErrorMessage(std::int32_t code) {
    // The code is captured by value and the text is looked up inside the lambda, so loginText is
    // read on the interface thread.
    link_.Send([this, code] {
        const QString text = ui::FromWide(dialog::GetErrorText(objects_.loginText, code));
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral(" "), text, QMessageBox::Ok);
        ui::CentreWhenShown(box, nullptr);
        box.exec();
    });
}

void CStartUpdateHost::ProgramFileReplaced(std::string_view downloadedPath) {
    // The folder-rights step would open the new program file to every local account, any of which could
    // then put its own code in the player's next start; the updater left it writable by its owner only.
    const std::string path(downloadedPath);
    logger_.load()->Log("CUpdater keeps %s writable by its owner only", path.c_str());
}

CUpdaterAdapter::CUpdaterAdapter(dialog::CClientObjects& objects) : host_(objects, logger_) {
    update::UpdaterOptions options;
    options.settingsPath = app::SystemIni::Path();
    options.host = &host_;
    updater_ = std::make_unique<update::CUpdater>(std::move(options));
}

CUpdaterAdapter::~CUpdaterAdapter() {
    // Closing the host first frees a worker still waiting for its box, so that ending the updater
    // does not wait on it.
    host_.Close();
    updater_.reset();
}

void CUpdaterAdapter::SetLogger(app::CLogger* logger) {
    // The host calls through this pointer without a null test, so null is stored as the null
    // logger.
    logger_.store(logger != nullptr ? logger : &nullLogger_);
    updater_->SetLogger(logger);
}

void CLoginStepAdapter::DoModal() {
    login::LoginContext context{*parts_.objects, *parts_.socket, *parts_.updater, parts_.trace, nullptr};
    dialog_ = std::make_unique<login::CLoginDlg>(context);
    dialog_->SetLanguageId(languageId_);
    dialog_->exec();
}

void PlugInLogin(startup::RunFactory& factory, const LoginParts& parts) {
    // With createLogin left unset, the run ends as LoginClosed; DoModal relies on these three
    // pointers being set.
    if (parts.objects == nullptr || parts.socket == nullptr || parts.updater == nullptr) {
        return;
    }
    factory.createLogin = [parts] { return std::make_unique<CLoginStepAdapter>(parts); };
}

} // namespace start
