#pragma once
// The login side of the run as `start` plugs it in: the process-wide updater with the program's host (its
// message boxes and the rights on a replaced program file), and the real login dialog behind the run's
// login step.

#include "app/Logger.h"
#include "dialog/ClientObjects.h"
#include "dialog/SkinnedDialog.h"
#include "login/LoginDlg.h"
#include "startup/RunParts.h"
#include "update/Updater.h"

#include <QObject>
#include <atomic>
#include <memory>

namespace protocol {
class AgentSocket;
}

namespace start {

// The updater's host in the program: the message boxes the update shows from its worker are shown on
// the interface thread while the worker waits, and a replaced program file gets the folder rights of the
// installation.
class CStartUpdateHost final : public update::CUpdateHost {
public:
    CStartUpdateHost(dialog::CClientObjects& objects, std::atomic<app::CLogger*>& logger);
    // Releases a worker still waiting for its message box; the box is then not shown.
    void Close();

    void ShowErrorMessage(std::int32_t code) override;
    void ProgramFileReplaced(std::string_view downloadedPath) override;

private:
    dialog::CClientObjects& objects_;
    std::atomic<app::CLogger*>& logger_;
    QObject uiThread_;
    dialog::CWindowLink link_;
};

// The process-wide updater as the run sees it: it takes the run's trace logger.
class CUpdaterAdapter final : public startup::ILoggerUser {
public:
    // The updater of the installation's system.ini, counting the running copies of the program.
    explicit CUpdaterAdapter(dialog::CClientObjects& objects);
    // Ends the updates before the host goes.
    ~CUpdaterAdapter() override;

    update::CUpdater& Updater() { return *updater_; }
    void SetLogger(app::CLogger* logger) override;

private:
    app::CNullLogger nullLogger_;
    std::atomic<app::CLogger*> logger_{&nullLogger_};
    CStartUpdateHost host_;
    std::unique_ptr<update::CUpdater> updater_;
};

struct LoginParts {
    dialog::CClientObjects* objects = nullptr;
    protocol::AgentSocket* socket = nullptr;
    update::CUpdater* updater = nullptr;
    app::CLogger* trace = nullptr;
};

// The login dialog as the run's login step. The dialog lives as long as the step, so that it keeps the
// connection until the run moves on, as the run's own order of destruction says.
class CLoginStepAdapter final : public startup::ILoginStep {
public:
    explicit CLoginStepAdapter(const LoginParts& parts) : parts_(parts) {}

    void SetDefaultLanguage(std::int32_t languageId) override { languageId_ = languageId; }
    void DoModal() override;
    bool IsLoggedOn() const override { return dialog_ != nullptr && dialog_->IsLoggedOn(); }

private:
    LoginParts parts_;
    std::int32_t languageId_ = -1;
    std::unique_ptr<login::CLoginDlg> dialog_;
};

// Makes the run create the real login dialog.
void PlugInLogin(startup::RunFactory& factory, const LoginParts& parts);

} // namespace start
