/*
 * Builds everything a login test needs inside one constructor and leaves the test to drive the
 * real dialog through helper calls. Servers start first, because their addresses and ports go into
 * the files and options that the client objects, the socket and the updater then read. Open()
 * makes the dialog on top of these shared members, and the Wait helpers pump Qt events until a
 * condition holds. Whatever the dialog asks goes to the scripted prompts, whose recorded texts the
 * test compares afterwards. The destructor takes the pieces down in the opposite direction, dialog
 * first.
 */
#pragma once
// One login dialog against the simulator over loopback: a copy of the demo installation with short
// time-outs, the agent server and update server simulators, the process-wide objects, the socket, the
// updater, and scripted answers for the message boxes and the retry dialog.

#include "app/Settings.h"
#include "dialog/ClientObjects.h"
#include "dialog/ErrorCatalogue.h"
#include "login/LoginDlg.h"
#include "login/LoginPrompts.h"
#include "platform/Text.h"
#include "protocol/AgentSocket.h"
#include "tests/platform/QtEventLoop.h"
#include "tests/platform/UniqueName.h"
#include "tests/sim/SimTestSupport.h"
#include "tests/startup/Installation.h"
#include "tests/ui/QtTestApp.h"
#include "tools/sim/UpdateServer.h"
#include "tools/sim/WebService.h"
#include "ui/ApplyLook.h"
#include "ui/MaskedPasswordBox.h"
#include "update/Signature.h"
#include "update/SignedVersionFile.h"
#include "update/TreeSigning.h"
#include "update/Updater.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace login_test {

// Records every question; the retry dialog is answered from a queue (Close when it is empty, so that a
// failure that repeats ends the dialog instead of looping).
class CScriptedPrompts final : public login::CLoginPrompts {
public:
    void ShowMessage(QWidget&, std::u16string_view text) override {
        // The text is stored before the callback runs, so the callback already finds it counted in
        // messages. It gets a reference to the stored element, which holds only until another
        // message is appended.
        messages.emplace_back(text);
        if (onMessage) {
            onMessage(messages.back());
        }
    }
    bool AskRetry(QWidget&, std::u16string_view message, std::u16string_view tryAgain,
                  std::u16string_view close) override {
        // The question is recorded even when no answer is left. With answers = {true}, the first
        // failure returns true and empties the queue, the second returns false, and retries then
        // holds two entries.
        retries.emplace_back(message);
        buttons = {std::u16string(tryAgain), std::u16string(close)};
        if (answers.empty()) {
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<std::u16string> messages;
    std::vector<std::u16string> retries;
    // Labels of the latest retry question only, with the try-again label first; each new question
    // replaces them.
    std::vector<std::u16string> buttons;
    std::deque<bool> answers; // true: Try again
    // Runs inside ShowMessage, so the dialog code that raised the message does not continue until
    // the callback returns.
    std::function<void(const std::u16string&)> onMessage;
};

inline std::string Utf8(std::u16string_view text) {
    return platform::WideToUtf8(text);
}

// Writes the dialog's and the socket's trace lines to stderr when VESTIBAR_TEST_TRACE is set.
class CStderrLogger final : public app::CLogger {
public:
    // The format attribute counts the implicit this as argument 1, which makes the format string
    // argument 2 and the variable arguments start at 3.
    void Log(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
        if (std::getenv("VESTIBAR_TEST_TRACE") == nullptr) {
            return;
        }
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fputc('\n', stderr);
    }
};

struct RigOptions {
    sim::SimConfig sim;
    bool withSimulator = true;
    // Keys written into system.ini below the demo's own, e.g. {"as_timeout", "timeout_verifycode", "1"}.
    std::vector<std::array<std::string, 3>> settings;
    // Lines of the published version.ini's [hall] (file = version), files published beside it.
    std::vector<std::pair<std::string, std::string>> hall;
    std::vector<std::pair<std::string, std::string>> files;
    // The default equals the installed number that WriteSystemIni puts under [version], so a rig
    // publishes no different version unless a test sets another value here.
    std::string publishedVersion = "1";
    // Switches of set.xml to change: element -> value.
    std::vector<std::pair<std::string, std::string>> switches;
    // When false, served_ and updateServer_ stay null: publishedVersion, hall, files and
    // signingKey have no effect, and UpdateServer(), Served(), WriteServed() and PrepareLcLobby()
    // must not be called.
    bool updateServer = true;
    // Replaces the update address the logon reply carries.
    std::optional<std::string> updateAddress;
    // Keys whose signatures the updater accepts besides the build's own.
    std::vector<update::PublicKey> trustedKeys;
    // Signs the served tree's version files with this key (trusted as well), expiring this many seconds
    // from now.
    std::optional<update::PrivateKey> signingKey;
    // Added to the current time while the rig is constructed, so a negative value gives signatures
    // that have already expired.
    std::int64_t signedFor = 3600;
    // The agent server port when no simulator runs.
    std::uint16_t port = 1;
};

class LoginRig {
public:
    // Takes the options by value because it fills in the gaps below: addresses, a user, the code
    // and the trusted key.
    explicit LoginRig(RigOptions options = {}) {
        ui_test::App();
        CopyDemoInstallation();
        if (options.updateServer) {
            served_ = std::make_unique<platform::testing::ScratchFolder>();
            updateServer_ = std::make_unique<sim::UpdateServer>(served_->Path().string());
            updateServer_->Start();
            // Publishing has to come before signing, since SignTree works on the files present at
            // that moment. A version file written later through WriteServed is not signed again
            // here.
            PublishVersion(options);
            if (options.signingKey) {
                update::SignTree(served_->Path().string(), *options.signingKey,
                                 update::NowSeconds() + options.signedFor);
                // Adding the key to the options is enough to make it trusted, because the loop
                // further down hands the whole list to the updater.
                options.trustedKeys.push_back(update::PublicKeyOf(*options.signingKey).value());
            }
            // Overwrites an address set in options.sim. A test that wants a different one uses
            // options.updateAddress, which is applied after this.
            options.sim.updateAddress = updateServer_->BaseUrl();
            // The simulator's default update servers stand for this update server.
            if (options.sim.updateServers == sim::SimConfig{}.updateServers) {
                options.sim.updateServers = {updateServer_->BaseUrl()};
            }
        }
        if (options.updateAddress) {
            options.sim.updateAddress = *options.updateAddress;
        }
        if (options.sim.users.empty()) {
            // These are the credentials LogOn() types by default; a test that supplies its own
            // users has to pass matching ones.
            options.sim.users = {{"dora", "pw", 9001, 4, 3, "C3RT"}};
        }
        if (!options.sim.fixedCode) {
            // LogOn() types this same code, so a test that fixes another one must call Fill() and
            // ClickLogin() itself.
            options.sim.fixedCode = "1234";
        }
        std::uint16_t port = options.port;
        if (options.withSimulator) {
            // Started only when its configuration is complete. The port is read from the running
            // simulator and then written to system.ini, replacing options.port.
            simulator = simtest::StartSimulator(options.sim);
            port = simulator->Port();
        }
        webService.SetNotice("en", "Welcome to the demo tables");
        webService.SetNotice("zh", "Notice in Chinese");
        // Must run before WriteSystemIni, which stores the service's base URL for the client.
        webService.Start();
        WriteSystemIni(port, options.settings);
        WriteSetXml(options.switches);

        // Loading follows WriteSetXml so that changed switches are the ones read.
        objects.setXml.Load();
        objects.loginText.LoadFile(app::ModulePath(u"res\\xml\\login_text.xml"));
        objects.loginAttribution.LoadFile(app::ModulePath(u"res\\xml\\login_attribution.xml"));
        lcName = platform::testing::UniqueName("login_lc");
        objects.lcSharedMem.Create(lcName, 4096);

        socket = std::make_unique<protocol::AgentSocket>(simtest::Keys());
        socket->setTraceLog(&trace);
        // The flags are read from the socket at each call, as no logon has happened yet. The
        // lambda holds this, so it depends on the rig staying at one address and on the socket
        // still existing.
        objects.setXml.SetGameSystemFlags(
            [this] { return static_cast<std::uint32_t>(socket->getLobbyFlags()); });
        update::UpdaterOptions updaterOptions;
        updaterOptions.settingsPath = app::SystemIni::Path();
        updaterOptions.programName = "start";
        updaterOptions.logger = &trace;
        // A scratch folder of the rig's own, so one test's stored state cannot affect the updates
        // of another.
        updaterOptions.stateFolder = (state_.Path() / "serials").string();
        for (const update::PublicKey& key : options.trustedKeys) {
            updaterOptions.trustedKeys.push_back(key);
        }
        updater = std::make_unique<update::CUpdater>(std::move(updaterOptions));
        // Clears password state that is not tied to one box, so that text from an earlier test in
        // the same process does not carry over.
        ui::CMaskedPasswordBox::ClearSharedPassword();
    }

    ~LoginRig() {
        // The dialog goes first because it was given the socket, the updater, the logger and the
        // prompts. Running updates and socket workers are then waited for here, since the scratch
        // folders are destroyed before the updater and socket members are.
        dialog.reset();
        updater->WaitForUpdates();
        socket->Close();
        socket->WaitForWorkers(3000);
    }

    // Makes the dialog (language 1, en-us) and shows it; the connection starts once events are pumped.
    // `watch`, when given, filters the dialog's events from before it is shown.
    login::CLoginDlg& Open(std::int32_t languageId = 1, QObject* watch = nullptr) {
        login::LoginContext context{objects, *socket, *updater, &trace, &prompts};
        // A second Open() replaces the dialog, and the reference returned by the first one is then
        // dangling.
        dialog = std::make_unique<login::CLoginDlg>(context);
        dialog->SetLanguageId(languageId);
        if (watch != nullptr) {
            dialog->installEventFilter(watch);
        }
        ui_test::Activate(*dialog);
        return *dialog;
    }

    // The controls other than the notice line are made once the dialog has first painted (or once a
    // state needs them): waits for them, so that a dialog that never makes them fails the test.
    bool WaitControls() const {
        // Controls are found by object name, which is their numeric id written as a string.
        return platform::testing::PumpUntil([&] {
            return dialog->findChild<QWidget*>(QString::number(login::login_control::kUserName)) != nullptr;
        });
    }
    template <typename T = QWidget> T* Control(int id) const {
        // The wait can pump events, so a lookup may let the dialog's state move on. The result is
        // null when the control never appears or is not of type T.
        WaitControls();
        return dialog->findChild<T*>(QString::number(id));
    }
    template <typename T = QWidget> T* Named(const char* name) const {
        WaitControls();
        return dialog->findChild<T*>(QString::fromLatin1(name));
    }

    // The inputs are shown and enabled: a verification picture has arrived.
    bool Ready() const {
        const QWidget* user = Control(login::login_control::kUserName);
        return dialog->isVisible() && user->isVisible() && user->isEnabled() &&
               Control(login::login_control::kLogin)->isEnabled();
    }
    bool WaitReady() {
        return platform::testing::PumpUntil([&] { return Ready(); });
    }
    bool WaitClosed() {
        // Checks visibility only: the dialog object still exists afterwards and can be examined
        // until it is reset or reopened.
        return platform::testing::PumpUntil([&] { return !dialog->isVisible(); });
    }
    bool WaitRetries(std::size_t count) {
        // Counts from the construction of the rig, not from the last action: after one question
        // has been answered, wait for 2 to see the next.
        return platform::testing::PumpUntil([&] { return prompts.retries.size() >= count; });
    }
    bool WaitMessages(std::size_t count) {
        return platform::testing::PumpUntil([&] { return prompts.messages.size() >= count; });
    }

    void Type(int id, const QString& text) {
        auto* edit = Control<QLineEdit>(id);
        edit->setFocus();
        // Sends real key events, so the edit's key handling runs as it does for a user. The keys
        // add to existing text, which is why Fill() clears the fields first.
        QTest::keyClicks(edit, text);
    }
    void Fill(const QString& user, const QString& password, const QString& code, bool agree = true) {
        Control<QLineEdit>(login::login_control::kUserName)->clear();
        Control<QLineEdit>(login::login_control::kPassword)->clear();
        Control<QLineEdit>(login::login_control::kCode)->clear();
        Type(login::login_control::kUserName, user);
        Type(login::login_control::kPassword, password);
        Type(login::login_control::kCode, code);
        auto* box = Control<QAbstractButton>(login::login_control::kAgreementBox);
        // A click toggles the box, so it is sent only when the state differs; clicking a checked
        // box with agree = true would uncheck it.
        if (box->isChecked() != agree) {
            QTest::mouseClick(box, Qt::LeftButton);
        }
    }
    void ClickLogin() { QTest::mouseClick(Control(login::login_control::kLogin), Qt::LeftButton); }
    void LogOn(const QString& user = "dora", const QString& password = "pw") {
        Fill(user, password, "1234");
        ClickLogin();
    }
    // Waits for the picture, logs on as dora and waits for the dialog to close.
    bool LogOnWhenReady() {
        if (!WaitReady()) {
            return false;
        }
        LogOn();
        // True means the dialog closed in time, not that the logon succeeded; check that
        // separately.
        return WaitClosed();
    }
    // An LC lobby folder whose published version equals the installed one.
    void PrepareLcLobby() {
        install_.Write("lclobby/system.ini",
                       "[version]\nini = 1\n[hall]\nlobby.txt = 1\n[lobbyexe]\nexe = lobby\n");
        install_.Write("lclobby/lobby.txt", "lobby");
        // Written after the constructor has signed the tree, so this version file carries no
        // signature from there.
        WriteServed("up/lclobby/version.ini", "[version]\nini = 1\n[hall]\nlobby.txt = 1\n");
    }

    // The text of `code` in the current language, as the dialog shows it.
    std::u16string ErrorText(std::int32_t code) { return dialog::GetErrorText(objects.loginText, code); }
    // Reads the en-us texts whatever language Open() was given. The cast is needed because
    // ReadContent takes a document that is not const.
    std::u16string Content(std::u16string_view element) const {
        return ui::ReadContent(const_cast<xml::CXMLDoc&>(objects.loginText),
                               u"root/en-us/" + std::u16string(element));
    }
    std::u16string RetryMessage(std::u16string_view text) const {
        return std::u16string(text) + u"  " + Content(u"login_tryagain");
    }

    const testing_support::Installation& Install() const { return install_; }
    std::string Ini(const std::string& section, const std::string& key) const {
        // A new reader for each call picks up what the client has written to the file since the
        // last look.
        app::CIniFile ini;
        ini.SetFile(app::SystemIni::Path());
        return Utf8(ini.GetString(platform::Utf8ToWide(section), platform::Utf8ToWide(key), u"", true));
    }
    void SaveShot(const QString& name) const {
        // The folder is made first because saving an image does not create missing directories.
        QDir().mkpath(ui_test::GalleryFolder());
        dialog->grab().save(ui_test::GalleryFolder() + QStringLiteral("/login-") + name +
                            QStringLiteral(".png"));
    }
    sim::UpdateServer& UpdateServer() { return *updateServer_; }
    std::filesystem::path Served() const { return served_->Path(); }

    // Members are destroyed in reverse order, so the prompts and the logger declared here outlive
    // the socket, updater and dialog that use them.
    CScriptedPrompts prompts;
    CStderrLogger trace;
    sim::WebService webService;
    std::unique_ptr<sim::CAgentSimulator> simulator;
    dialog::CClientObjects objects;
    std::string lcName;
    std::unique_ptr<protocol::AgentSocket> socket;
    std::unique_ptr<update::CUpdater> updater;
    std::unique_ptr<login::CLoginDlg> dialog;

private:
    void CopyDemoInstallation() {
        namespace fs = std::filesystem;
        const fs::path demo(VESTIBAR_DEMO_INSTALL_DIR);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(demo)) {
            const fs::path relative = fs::relative(entry.path(), demo);
            // Matches only the top-level entry of that name; one in a subfolder has a longer
            // relative path and is copied.
            if (relative == "start") {
                continue;
            }
            if (entry.is_directory()) {
                fs::create_directories(install_.Root() / relative);
            } else {
                fs::copy_file(entry.path(), install_.Root() / relative, fs::copy_options::overwrite_existing);
            }
        }
    }

    void WriteSystemIni(std::uint16_t port, const std::vector<std::array<std::string, 3>>& settings) {
        app::CIniFile ini;
        ini.SetFile(app::SystemIni::Path());
        ini.WriteInt(u"agent server", u"port", port);
        ini.WriteString(u"update", u"dir", u"up");
        ini.WriteString(u"version", u"ini", u"1");
        ini.WriteString(u"url", u"url", platform::Utf8ToWide(webService.BaseUrl()));
        for (const auto& [section, key, value] :
             std::initializer_list<std::array<std::string, 3>>{{"as_timeout", "timeout_connect", "2"},
                                                               {"as_timeout", "timeout_validation", "2"},
                                                               {"as_timeout", "timeout_verifycode", "2"},
                                                               {"as_timeout", "timeout_login", "2"},
                                                               {"as_timeout", "timeout_bluechip", "2"},
                                                               {"agreement", "accept", "1"}}) {
            ini.WriteString(platform::Utf8ToWide(section), platform::Utf8ToWide(key),
                            platform::Utf8ToWide(value));
        }
        // Written after the defaults so that a test's value wins: {"as_timeout", "timeout_login",
        // "1"} replaces the "2" set above.
        for (const auto& [section, key, value] : settings) {
            ini.WriteString(platform::Utf8ToWide(section), platform::Utf8ToWide(key),
                            platform::Utf8ToWide(value));
        }
    }

    void WriteSetXml(const std::vector<std::pair<std::string, std::string>>& switches) {
        // Without changes the copied demo file stays as it is. Otherwise the file is rebuilt from
        // the names listed below, and an element outside that list is dropped.
        if (switches.empty()) {
            return;
        }
        xml::CXMLDoc set;
        set.LoadFile(app::ModulePath(u"res\\xml\\set.xml"));
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n";
        for (const char* name : {"registration",
                                 "marquee",
                                 "clienthistory",
                                 "changepwd",
                                 "cashier",
                                 "help",
                                 "integration",
                                 "gameswitcher",
                                 "powerby",
                                 "gamesystem",
                                 "fullscreengameswitcher",
                                 "agreement",
                                 "doublechar",
                                 "nobonus",
                                 "bonusloadingdisplay",
                                 "bonuscongratsdisplay",
                                 "hiddenip",
                                 "dealerlimit",
                                 "lclobby",
                                 "p2plobby"}) {
            std::string value = Utf8(set.GetAttribute(u"root/" + platform::Utf8ToWide(name), u"value"));
            for (const auto& [element, changed] : switches) {
                // A switch whose name is not in the list is silently ignored, and for a repeated
                // name the last value wins. Values go into the XML unescaped, so they must not
                // contain quotes or ampersands.
                if (element == name) {
                    value = changed;
                }
            }
            text += "  <" + std::string(name) + " value=\"" + value + "\"/>\n";
        }
        text += "</root>\n";
        install_.WriteScrambled("res/xml/set.xml", text);
    }

    void PublishVersion(const RigOptions& options) {
        // With publishedVersion "2" and hall {{"a.txt", "3"}}, the text has ini = 2 under
        // [version] and a.txt = 3 under [hall]. Entries in files are not added to [hall]; a test
        // lists them itself.
        std::string version = "[version]\nini = " + options.publishedVersion + "\n[hall]\n";
        for (const auto& [file, value] : options.hall) {
            version += file + " = " + value + "\n";
        }
        WriteServed("up/version.ini", version);
        for (const auto& [path, content] : options.files) {
            WriteServed("up/" + path, content);
        }
    }

public:
    void WriteServed(const std::string& relative, const std::string& text) const {
        const std::filesystem::path path = served_->Path() / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete on
        // return and can be signed or served at once. Binary mode keeps the line ends as given.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

private:
    testing_support::Installation install_;
    platform::testing::ScratchFolder state_;
    std::unique_ptr<platform::testing::ScratchFolder> served_;
    // Declared after served_ so that the server is destroyed before the folder it serves.
    std::unique_ptr<sim::UpdateServer> updateServer_;
};

} // namespace login_test
