// The login side of `start`: the run's login step around the real dialog, and the updater's host that
// shows the update's message boxes on the interface thread while the update's worker waits.

#include "start/LoginParts.h"
#include "tests/login/LoginRig.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <acl/libacl.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <thread>

namespace {

using login_test::LoginRig;
using login_test::Utf8;
namespace id = login::login_control;

// Calls `step` on the interface thread every few milliseconds while a modal loop runs, until it says done.
void WhileModal(std::function<bool()> step) {
    auto* timer = new QTimer(qApp); // deleted below, once the step is done
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (step()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(5);
}

TEST(StartLoginStep, RunsTheDialogModallyAndReportsTheLogon) {
    LoginRig rig;
    start::LoginParts parts{&rig.objects, rig.socket.get(), rig.updater.get(), &rig.trace};
    startup::RunFactory factory;
    start::PlugInLogin(factory, parts);
    ASSERT_TRUE(factory.createLogin);
    std::unique_ptr<startup::ILoginStep> step = factory.createLogin();
    step->SetDefaultLanguage(1);
    bool typed = false;
    WhileModal([&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QWidget* user =
            dialog != nullptr ? dialog->findChild<QWidget*>(QString::number(id::kUserName)) : nullptr;
        if (user == nullptr || !user->isVisible() || !user->isEnabled()) {
            return false;
        }
        QTest::keyClicks(user, "dora");
        QTest::keyClicks(dialog->findChild<QWidget*>(QString::number(id::kPassword)), "pw");
        QTest::keyClicks(dialog->findChild<QWidget*>(QString::number(id::kCode)), "1234");
        QTest::mouseClick(dialog->findChild<QWidget*>(QString::number(id::kLogin)), Qt::LeftButton);
        typed = true;
        return true;
    });
    step->DoModal();
    EXPECT_TRUE(typed);
    EXPECT_TRUE(step->IsLoggedOn());
    // The dialog lives on with the step and keeps the connection until the run moves on.
    EXPECT_TRUE(rig.socket->IsConnected());
    step.reset();
    EXPECT_FALSE(rig.socket->IsConnected());
}

TEST(StartLoginStep, WithoutASocketTheRunHasNoLoginStep) {
    LoginRig rig;
    start::LoginParts parts{&rig.objects, nullptr, rig.updater.get(), &rig.trace};
    startup::RunFactory factory;
    start::PlugInLogin(factory, parts);
    EXPECT_FALSE(factory.createLogin);
}

TEST(StartUpdateHost, ShowsTheExtractionFailureOnTheInterfaceThreadWhileTheWorkerWaits) {
    LoginRig rig;
    std::atomic<app::CLogger*> logger{&rig.trace};
    start::CStartUpdateHost host(rig.objects, logger);
    ui::SetCurrentLanguageCode(u"en-us");
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        host.ShowErrorMessage(9900013);
        returned = true;
    });
    std::string shown;
    // The box runs its own loop on this thread: it is answered from inside that loop.
    WhileModal([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return false;
        }
        EXPECT_FALSE(returned.load());
        shown = box->text().toStdString();
        EXPECT_EQ(box->windowTitle().toStdString(), " ");
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(shown, Utf8(rig.ErrorText(9900013)));
}

// The folder-rights step of a main update is not applied to a replaced program file: it would open the
// file to every local account.
TEST(StartUpdateHost, AReplacedProgramFileStaysWritableByItsOwnerOnly) {
    LoginRig rig;
    std::atomic<app::CLogger*> logger{&rig.trace};
    start::CStartUpdateHost host(rig.objects, logger);
    const std::filesystem::path program = rig.Install().Root() / "start_backup";
    std::ofstream(program) << "new program";
    std::filesystem::permissions(
        program, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                     std::filesystem::perms::others_exec);
    host.ProgramFileReplaced(program.string());
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(::acl_extended_file(program.c_str()), 0);
}

TEST(StartUpdateHost, ClosingReleasesAWorkerThatWaitsForItsBox) {
    LoginRig rig;
    std::atomic<app::CLogger*> logger{&rig.trace};
    start::CStartUpdateHost host(rig.objects, logger);
    std::atomic<bool> returned{false};
    // The interface thread is not pumped: the box never comes, and the close lets the worker go.
    std::thread worker([&] {
        host.ShowErrorMessage(9900013);
        returned = true;
    });
    while (!returned.load()) {
        host.Close();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
