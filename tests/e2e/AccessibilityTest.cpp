// The client as a screen reader and a keyboard player meet it: the real `start` in an X display of its own
// against the simulator, with the accessibility bus of a private D-Bus session, read through AT-SPI.

#include "tests/e2e/AtspiReader.h"
#include "tests/e2e/ClientRun.h"
#include "tests/platform/RefusingPort.h"
#include "xml/XmlDoc.h"

#include <QCoreApplication>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace e2e_test;
using namespace std::chrono_literals;

class AccessibilityTest : public ClientRun {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "not under the thread sanitizer: the X display's libraries are not instrumented";
#endif
        if (const std::string missing = MissingAccessibilityPrograms(); !missing.empty()) {
            GTEST_SKIP() << "the accessibility bus needs " << missing << "(./run setup installs them)";
        }
        SessionBus& bus = SessionBus::Instance();
        ASSERT_FALSE(bus.Address().isEmpty()) << bus.Problem();
        ClientRun::SetUp();
    }

    void StartClient(QProcessEnvironment environment = {}) {
        if (environment.isEmpty()) {
            environment = Environment();
        }
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), SessionBus::Instance().Address());
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        client_.Process().setProcessEnvironment(environment);
        client_.Process().setWorkingDirectory(QString::fromStdString(folder_.Path().string()));
        client_.Process().start(QString::fromStdString((install_ / "start").string()), {});
        ASSERT_TRUE(client_.Process().waitForStarted(10000));
        application_ = AtspiReader::WaitForApplication(client_.Process().processId(), 60s);
        ASSERT_TRUE(application_) << "the client never reached the accessibility bus\n"
                                  << client_.Output().toStdString();
    }

    // What became of the client, for a failure's message.
    std::string ClientState() {
        // The test thread runs no event loop: the process is asked for news before it is described.
        client_.Process().waitForFinished(1000);
        const std::string output = client_.Output().toStdString();
        if (client_.Process().state() != QProcess::NotRunning) {
            return "the client runs; its output:\n" + output;
        }
        return "the client ended with exit code " + std::to_string(client_.Process().exitCode()) +
               "; its output:\n" + output;
    }

    Handle application_;
};

// The demo installation's texts of one language, read from its description files as the client reads them.
struct Language {
    const char* id; // in system.ini's [language]
    std::string loginTitle, lobbyTitle, user, password, language, code, confirm, cancel, registration,
        agreement, accept, picture, tryAgain, close, retryTitle, tryAgainLine, lcLobby, p2pLobby, english,
        chinese;
};

std::string DemoText(const char* file, const std::u16string& path) {
    std::ifstream in(fs::path(VESTIBAR_SOURCE_DIR) / "demo" / "res" / "xml" / file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    xml::CXMLDoc doc;
    const std::string text = bytes.str();
    if (!doc.LoadBuffer(text.data(), text.size())) {
        return {};
    }
    return platform::WideToUtf8(doc.GetAttribute(path, u"content"));
}

// A language of the demo installation: its id in system.ini and its code.
struct LanguageId {
    const char* id;
    const char16_t* code;
};

void PrintTo(const LanguageId& language, std::ostream* out) {
    *out << language.id;
}

// Read when a test runs, not while the program starts: the description files' reader has tables of its own.
Language DemoLanguage(const LanguageId& which) {
    const char* id = which.id;
    const std::u16string code = which.code;
    const auto login = [&](const char16_t* element) {
        return DemoText("login_text.xml", u"root/" + code + u"/" + element);
    };
    const std::string lobbyFile = "lobby_text_" + platform::WideToUtf8(code) + ".xml";
    const auto lobby = [&](const char16_t* element) {
        return DemoText(lobbyFile.c_str(), u"root/" + std::u16string(element));
    };
    return Language{id,
                    login(u"title"),
                    lobby(u"lobby"),
                    login(u"login_user"),
                    login(u"login_password"),
                    login(u"login_language"),
                    login(u"login_authenticationcode"),
                    login(u"login_confirm"),
                    login(u"login_cancel"),
                    login(u"login_register"),
                    login(u"login_agreement"),
                    login(u"login_agreement_accept"),
                    login(u"login_picture"),
                    login(u"login_btn_tryagain"),
                    login(u"login_btn_close"),
                    login(u"login_retry_title"),
                    login(u"login_tryagain"),
                    lobby(u"lobby_lclobby"),
                    lobby(u"lobby_p2plobby"),
                    DemoText("login_text.xml", u"root/lang/login_en-us"),
                    DemoText("login_text.xml", u"root/lang/login_chs")};
}

// What one control must show a screen reader: its role and name, the label it is labelled by, an action
// it must offer, and whether it must carry a description.
struct Expected {
    std::string role;
    std::string name;
    std::string labelledBy;
    std::string action;
    bool described = false;
};

const Node* FindNode(const std::vector<Node>& nodes, const std::string& role, const std::string& name) {
    const auto found = std::find_if(nodes.begin(), nodes.end(),
                                    [&](const Node& node) { return node.role == role && node.name == name; });
    return found == nodes.end() ? nullptr : &*found;
}

bool HasRelation(const Node& node, const std::string& type, const std::string& role,
                 const std::string& name) {
    return std::any_of(node.relations.begin(), node.relations.end(), [&](const Relation& relation) {
        return relation.type == type && relation.targetRole == role && relation.targetName == name;
    });
}

// Whether every row of the table is there and showing (the tree fills as the window lays itself out).
bool HoldsTable(const std::vector<Node>& nodes, const std::vector<Expected>& table) {
    return std::all_of(table.begin(), table.end(), [&](const Expected& row) {
        const Node* node = FindNode(nodes, row.role, row.name);
        return node != nullptr && node->showing;
    });
}

void ExpectTable(const std::vector<Node>& nodes, const std::vector<Expected>& table) {
    const std::string dump = AtspiReader::Dump(nodes);
    for (const Expected& row : table) {
        const Node* node = FindNode(nodes, row.role, row.name);
        ASSERT_NE(node, nullptr) << row.role << " \"" << row.name << "\" is missing from\n" << dump;
        EXPECT_TRUE(node->showing) << row.name;
        if (!row.labelledBy.empty()) {
            EXPECT_TRUE(HasRelation(*node, "labelled-by", "label", row.labelledBy)) << row.name << "\n"
                                                                                    << dump;
            const Node* label = FindNode(nodes, "label", row.labelledBy);
            ASSERT_NE(label, nullptr) << row.labelledBy;
            EXPECT_TRUE(HasRelation(*label, "label-for", row.role, row.name)) << row.labelledBy << "\n"
                                                                              << dump;
        }
        if (!row.action.empty()) {
            EXPECT_NE(std::find(node->actions.begin(), node->actions.end(), row.action), node->actions.end())
                << row.name << " offers no " << row.action << "\n"
                << dump;
        }
        if (row.described) {
            EXPECT_FALSE(node->description.empty()) << row.name;
        }
    }
    // Nothing a player can reach or act on is nameless; a picture that does nothing (the retry dialog's
    // question mark) is decoration.
    for (const Node& node : nodes) {
        const bool decoration = node.role == "image" && node.actions.empty();
        if (node.showing && node.depth > 0 && node.role != "list" && node.role != "filler" &&
            node.role != "panel" && node.role != "frame" && !decoration) {
            EXPECT_FALSE(node.name.empty()) << "a nameless " << node.role << " in\n" << dump;
        }
    }
}

// Reads `root` until the whole table is there (or the time is up), then checks every row.
void ExpectTableOf(const Handle& root, const std::vector<Expected>& table) {
    AtspiReader::WaitFor(
        root, [&](const std::vector<Node>& nodes) { return HoldsTable(nodes, table); }, 30s);
    ExpectTable(AtspiReader::Read(root), table);
}

class Languages : public AccessibilityTest, public ::testing::WithParamInterface<LanguageId> {
protected:
    void SetUp() override {
        AccessibilityTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) {
            SetSystemIni(u"defaultlang", u"lang", platform::Utf8ToWide(GetParam().id));
        }
    }
};

TEST_P(Languages, TheLoginDialogReadsAsItsControlsTheirLabelsAndLinks) {
    const Language text = DemoLanguage(GetParam());
    StartClient();
    // The inputs show once the verification picture has arrived.
    ASSERT_TRUE(FindWindow(QString::fromStdString(text.loginTitle), 394)) << client_.Output().toStdString();
    const Handle login = AtspiReader::WaitForWindow(application_, "dialog", text.loginTitle, 30s);
    ASSERT_TRUE(login) << AtspiReader::Dump(AtspiReader::Read(application_));
    ExpectTableOf(login, {
                             {"label", text.user, "", "", false},
                             {"text", text.user, text.user, "", false},
                             {"label", text.password, "", "", false},
                             {"password text", text.password, text.password, "", false},
                             {"label", text.language, "", "", false},
                             {"combo box", text.language, text.language, "", false},
                             {"list item", "English", "", "", false},
                             {"list item", "简体中文", "", "", false},
                             {"label", text.code, "", "", false},
                             {"text", text.code, text.code, "", false},
                             {"image", text.picture, "", "Press", true},
                             {"link", text.agreement, "", "Press", false},
                             {"check box", text.accept, "", "", false},
                             {"push button", text.confirm, "", "Press", false},
                             {"push button", text.cancel, "", "Press", false},
                             {"link", text.registration, "", "Press", false},
                         });
    // The focus starts on the user name.
    EXPECT_TRUE(AtspiReader::WaitFor(
        login,
        [&](const std::vector<Node>& nodes) {
            const Node* user = FindNode(nodes, "text", text.user);
            return user != nullptr && user->focused;
        },
        20s))
        << AtspiReader::Dump(AtspiReader::Read(login));
}

TEST_P(Languages, TheRetryDialogIsNamedAndShowsItsFocusFromTheStart) {
    const Language text = DemoLanguage(GetParam());
    // Every connect is refused: the retry dialog asks.
    const platform::testing::RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    SetSystemIni(u"agent server", u"port", platform::Utf8ToWide(std::to_string(refusing.Port())));
    StartClient();
    const Handle retry = AtspiReader::WaitForWindow(application_, "dialog", text.retryTitle, 60s);
    ASSERT_TRUE(retry) << AtspiReader::Dump(AtspiReader::Read(application_))
                       << client_.Output().toStdString();
    ExpectTableOf(retry, {
                             {"push button", text.tryAgain, "", "Press", false},
                             {"push button", text.close, "", "Press", false},
                         });
    // The message, and the focus on Try again from the start.
    EXPECT_TRUE(AtspiReader::WaitFor(
        retry,
        [&](const std::vector<Node>& nodes) {
            const Node* first = FindNode(nodes, "push button", text.tryAgain);
            return first != nullptr && first->focused &&
                   std::any_of(nodes.begin(), nodes.end(), [&](const Node& node) {
                       return node.role == "label" && node.name.find(text.tryAgainLine) != std::string::npos;
                   });
        },
        20s))
        << AtspiReader::Dump(AtspiReader::Read(retry));
    // Close ends the client.
    ASSERT_TRUE(AtspiReader::DoAction(AtspiReader::Find(retry, "push button", text.close), "Press"));
    EXPECT_TRUE(client_.Process().waitForFinished(30000)) << client_.Output().toStdString();
}

// The player logs on with the keyboard alone: Tab to the agreement link and Enter opens the agreement, which
// the keyboard closes again, Space ticks the check box, Enter on the login button logs on; in the lobby
// window Enter and the keypad's Enter press nothing, Tab moves between the lobby buttons, Space starts the LC
// lobby, which goes back to the lobby window, and then the P2P lobby.
TEST_P(Languages, AKeyboardPlayerOpensTheAgreementLogsOnAndEnterInTheLobbyLaunchesNothing) {
    const Language text = DemoLanguage(GetParam());
    const fs::path record = folder_.Path() / "sublobby-record.txt";
    QProcessEnvironment environment = Environment();
    // The LC lobby goes back to the lobby window at once, the P2P lobby quits.
    environment.insert(QStringLiteral("DEMO_SUBLOBBY_PRESS_LC"), QStringLiteral("3"));
    environment.insert(QStringLiteral("DEMO_SUBLOBBY_PRESS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DEMO_SUBLOBBY_RECORD"), QString::fromStdString(record.string()));
    if (environment.contains(QStringLiteral("ASAN_OPTIONS"))) {
        // Only this case shows a web page on an X display. The web engine library itself frees a page's
        // parts with a mismatched size when the agreement closes (~WebContentsAdapter), and what it loads
        // for drawing is unloaded before the leak check, which then reports allocations without a frame:
        // the library's reports, not the client's; the other cases keep both checks.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) +
                               QStringLiteral(":new_delete_type_mismatch=0:detect_leaks=0"));
    }
    StartClient(environment);
    ASSERT_TRUE(FindWindow(QString::fromStdString(text.loginTitle), 394)) << client_.Output().toStdString();
    const Handle login = AtspiReader::WaitForWindow(application_, "dialog", text.loginTitle, 30s);
    ASSERT_TRUE(login);
    const auto focusedIs = [&](const std::string& role, const std::string& name,
                               std::chrono::milliseconds timeout = 20s) {
        return AtspiReader::WaitFor(
            login,
            [&](const std::vector<Node>& nodes) {
                const Node* node = FindNode(nodes, role, name);
                return node != nullptr && node->focused;
            },
            timeout);
    };
    ASSERT_TRUE(focusedIs("text", text.user)) << AtspiReader::Dump(AtspiReader::Read(login));
    Type(QStringLiteral("demo"));
    Key(QStringLiteral("Tab"));
    ASSERT_TRUE(focusedIs("password text", text.password));
    Type(QStringLiteral("demo"));
    Key(QStringLiteral("Tab"));
    ASSERT_TRUE(focusedIs("combo box", text.language));
    Key(QStringLiteral("Tab"));
    ASSERT_TRUE(focusedIs("text", text.code));
    Type(QStringLiteral("1234"));
    Key(QStringLiteral("Tab"));
    ASSERT_TRUE(focusedIs("image", text.picture));
    Key(QStringLiteral("Tab"));
    ASSERT_TRUE(focusedIs("link", text.agreement))
        << AtspiReader::Dump(AtspiReader::Read(login)) << client_.Output().toStdString();

    // Enter on the link opens the agreement dialog, which is announced as the agreement and has the keyboard
    // (there is no window manager here to hand it on). It closes three ways, and each time the focus is
    // back on the link: Escape from the page, Tab to Close and Enter there, and a screen reader's Press.
    int pages = 0;
    const auto openAgreement = [&]() -> Handle {
        Key(QStringLiteral("Return"));
        const Handle agreement = AtspiReader::WaitForWindow(application_, "dialog", text.agreement, 60s);
        EXPECT_TRUE(agreement) << AtspiReader::Dump(AtspiReader::Read(application_))
                               << client_.Output().toStdString();
        // The page was asked for once more.
        ++pages;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (simulator_.Output().count(QStringLiteral("ntypes=19")) < pages &&
               std::chrono::steady_clock::now() < deadline) {
            simulator_.Process().waitForReadyRead(100);
        }
        EXPECT_EQ(simulator_.Output().count(QStringLiteral("ntypes=19")), pages)
            << simulator_.Output().toStdString();
        return agreement;
    };
    // The web engine takes its time to let the page go (most of all in a sanitizer build).
    const auto backOnTheLink = [&] { return focusedIs("link", text.agreement, 60s); };
    Handle agreement = openAgreement();
    ASSERT_TRUE(agreement);
    Key(QStringLiteral("Escape"));
    ASSERT_TRUE(backOnTheLink()) << AtspiReader::Dump(AtspiReader::Read(application_)) << ClientState();

    agreement = openAgreement();
    ASSERT_TRUE(agreement);
    Key(QStringLiteral("Tab"));
    ASSERT_TRUE(AtspiReader::WaitFor(
        agreement,
        [&](const std::vector<Node>& nodes) {
            const Node* node = FindNode(nodes, "push button", text.close);
            return node != nullptr && node->focused;
        },
        20s))
        << AtspiReader::Dump(AtspiReader::Read(agreement));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(backOnTheLink()) << AtspiReader::Dump(AtspiReader::Read(application_)) << ClientState();

    agreement = openAgreement();
    ASSERT_TRUE(agreement);
    ASSERT_TRUE(AtspiReader::DoAction(AtspiReader::Find(agreement, "push button", text.close), "Press"));
    ASSERT_TRUE(backOnTheLink()) << AtspiReader::Dump(AtspiReader::Read(application_)) << ClientState()
                                 << simulator_.Output().toStdString();
    // Closing is no accept: the bonus service was never asked.
    EXPECT_FALSE(simulator_.Output().contains(QStringLiteral("ntypes=30")))
        << simulator_.Output().toStdString();

    Key(QStringLiteral("Tab"));
    ASSERT_TRUE(focusedIs("check box", text.accept));
    Key(QStringLiteral("space"));
    Key(QStringLiteral("Tab"));
    ASSERT_TRUE(focusedIs("push button", text.confirm));
    Key(QStringLiteral("Return"));

    const Handle lobby = AtspiReader::WaitForWindow(application_, "dialog", text.lobbyTitle, 90s);
    ASSERT_TRUE(lobby) << AtspiReader::Dump(AtspiReader::Read(application_))
                       << client_.Output().toStdString();
    const auto lobbyFocusIs = [&](const std::string& name) {
        return AtspiReader::WaitFor(
            lobby,
            [&](const std::vector<Node>& nodes) {
                const Node* node = FindNode(nodes, "push button", name);
                return node != nullptr && node->focused && node->enabled;
            },
            20s);
    };
    ExpectTableOf(lobby, {
                             {"push button", text.lcLobby, "", "Press", false},
                             {"push button", text.p2pLobby, "", "Press", false},
                         });
    ASSERT_TRUE(lobbyFocusIs(text.lcLobby)) << AtspiReader::Dump(AtspiReader::Read(lobby));
    Key(QStringLiteral("Return KP_Enter"));
    // Keys arrive in order: once Tab has moved the focus, both Enters have been handled.
    Key(QStringLiteral("Tab"));
    ASSERT_TRUE(lobbyFocusIs(text.p2pLobby)) << AtspiReader::Dump(AtspiReader::Read(lobby));
    EXPECT_FALSE(fs::exists(record)) << "Enter started a sub-lobby";
    EXPECT_EQ(client_.Process().state(), QProcess::Running);

    // Space starts the LC lobby, which goes back to the lobby window: the window comes back with the
    // keyboard and its focus on the button that started it, and Tab moves on from there.
    Key(QStringLiteral("shift+Tab"));
    ASSERT_TRUE(lobbyFocusIs(text.lcLobby)) << AtspiReader::Dump(AtspiReader::Read(lobby));
    Key(QStringLiteral("space"));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ReadFile(record).find("lclobby") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(ReadFile(record).find("lclobby"), std::string::npos) << client_.Output().toStdString();
    ASSERT_TRUE(lobbyFocusIs(text.lcLobby)) << AtspiReader::Dump(AtspiReader::Read(lobby)) << ClientState();
    Key(QStringLiteral("Tab"));
    ASSERT_TRUE(lobbyFocusIs(text.p2pLobby)) << AtspiReader::Dump(AtspiReader::Read(lobby));

    Key(QStringLiteral("space"));
    ASSERT_TRUE(client_.Process().waitForFinished(90000)) << client_.Output().toStdString();
    EXPECT_EQ(client_.Process().exitCode(), 0) << client_.Output().toStdString();
    const std::string received = ReadFile(record);
    EXPECT_NE(received.find("p2plobby"), std::string::npos) << received;
}

INSTANTIATE_TEST_SUITE_P(Both, Languages,
                         ::testing::Values(LanguageId{"1", u"en-us"}, LanguageId{"2", u"chs"}),
                         [](const ::testing::TestParamInfo<LanguageId>& row) {
                             return std::string(row.param.id) == "1" ? "en_us" : "chs";
                         });

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
