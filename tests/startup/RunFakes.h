#pragma once
// Test doubles for the dialogs the run drives. Every call lands in one journal so a test can compare
// the whole sequence of a run at once.

#include "startup/RunParts.h"
#include "platform/Text.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct Launch {
    std::int32_t kind;
    std::u16string command;
    std::u16string folder;
};

// What the fakes answer, pass by pass, and what they saw.
struct RunScript {
    std::deque<bool> logons;                // one answer per login dialog; missing = not logged on
    std::deque<std::int32_t> lobbyEndCodes; // one per modal lobby window
    std::deque<std::int32_t> exitTypes;     // one per launch; missing = launch fails
    std::function<void()> onLogin;          // runs inside the login dialog
    std::function<void()> onFinancePage;    // runs inside the finance page
    std::vector<std::string> journal;
    std::vector<std::int32_t> defaultLanguages; // handed to each login dialog
    std::vector<Launch> launches;
    std::vector<std::u16string> messages;
    int logins = 0;
    int lobbies = 0;
};

class FakeLogin final : public startup::ILoginStep {
public:
    FakeLogin(RunScript& script, int number) : script_(script), name_("login" + std::to_string(number)) {}
    ~FakeLogin() override { script_.journal.push_back(name_ + " gone"); }
    void SetDefaultLanguage(std::int32_t languageId) override {
        script_.defaultLanguages.push_back(languageId);
    }
    void DoModal() override {
        script_.journal.push_back(name_ + " shown");
        if (script_.onLogin) {
            script_.onLogin();
        }
        if (!script_.logons.empty()) {
            loggedOn_ = script_.logons.front();
            script_.logons.pop_front();
        }
    }
    bool IsLoggedOn() const override { return loggedOn_; }

private:
    RunScript& script_;
    std::string name_;
    bool loggedOn_ = false;
};

class FakeLobby final : public startup::ILobbyWindow {
public:
    FakeLobby(RunScript& script, int number) : script_(script), name_("lobby" + std::to_string(number)) {}
    ~FakeLobby() override { script_.journal.push_back(name_ + " gone"); }
    std::int32_t DoModal() override {
        std::int32_t code = 1;
        if (!script_.lobbyEndCodes.empty()) {
            code = script_.lobbyEndCodes.front();
            script_.lobbyEndCodes.pop_front();
        }
        script_.journal.push_back(name_ + " shown, ends " + std::to_string(code));
        return code;
    }
    bool Launch(std::int32_t kind, std::u16string_view command, std::u16string_view folder,
                std::int32_t& exitType) override {
        script_.launches.push_back({kind, std::u16string(command), std::u16string(folder)});
        if (script_.exitTypes.empty()) {
            script_.journal.push_back(name_ + " launch " + std::to_string(kind) + " fails");
            return false;
        }
        exitType = script_.exitTypes.front();
        script_.exitTypes.pop_front();
        script_.journal.push_back(name_ + " launch " + std::to_string(kind) + " exits " +
                                  std::to_string(exitType));
        return true;
    }

private:
    RunScript& script_;
    std::string name_;
};

class FakeFinancePage final : public startup::IFinancePage {
public:
    explicit FakeFinancePage(RunScript& script) : script_(script) {}
    void DoModal() override {
        script_.journal.push_back("finance shown");
        if (script_.onFinancePage) {
            script_.onFinancePage();
        }
    }

private:
    RunScript& script_;
};

class FakeMessageBox final : public startup::IMessageBox {
public:
    explicit FakeMessageBox(RunScript& script) : script_(script) {}
    void Show(std::u16string_view text) override {
        script_.messages.emplace_back(text);
        script_.journal.push_back("message " + platform::WideToUtf8(text));
    }

private:
    RunScript& script_;
};

// A factory whose every part is a fake writing into `script`.
struct FakeParts {
    explicit FakeParts(RunScript& s) : script(s), messageBox(s) {
        factory.createLogin = [this] { return std::make_unique<FakeLogin>(script, ++script.logins); };
        factory.createLobby = [this] { return std::make_unique<FakeLobby>(script, ++script.lobbies); };
        factory.createFinancePage = [this] { return std::make_unique<FakeFinancePage>(script); };
        factory.messageBox = &messageBox;
    }
    FakeParts(const FakeParts&) = delete;
    FakeParts& operator=(const FakeParts&) = delete;

    RunScript& script;
    FakeMessageBox messageBox;
    startup::RunFactory factory;
};

} // namespace testing_support
