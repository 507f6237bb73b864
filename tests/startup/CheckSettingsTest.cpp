/*
 * Calls CAppController::CheckSettings directly, without a run, on a table of system.ini texts, and
 * checks the code it returns and the default language it keeps. Each row gets its own installation
 * folder and controller, so no row depends on an earlier one. A second test ties the codes to the
 * texts shown to the user.
 */
#include "startup/AppController.h"
#include "tests/startup/Installation.h"
#include "tests/startup/RunFakes.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace startup::settings_check;

struct Case {
    const char* name;
    std::optional<std::string> systemIni; // nullopt: no file
    std::int32_t code;
    // The value is kept even when the check fails: a language of -3 is refused but still reported
    // as -3. Where no value could be read, it is -1.
    std::int32_t defaultLanguage; // what the check keeps
};

// The default `rest` is valid, so a row that passes only `agent` tests the host and port alone.
std::string Ini(const std::string& agent,
                const std::string& rest = "[defaultlang]\nlang = 2\n[language]\n2 = chs\n") {
    return "[agent server]\n" + agent + rest;
}

TEST(CheckSettings, FirstFailingTestGivesTheCode) {
    // Rows with two faults fix the order of the tests: with neither language section the missing
    // default language is reported, and with no host and port 0 the host is. Either host entry is
    // enough, one holding just a comment counts as empty, and ports 1 to 65535 pass.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, kNoSystemIni, -1},
        {"usable", Ini("host = a\nport = 47001\n"), kOk, 2},
        {"no defaultlang and no language section", Ini("host = a\nport = 1\n", ""), kNoDefaultLanguage, -1},
        {"negative language", Ini("host = a\nport = 1\n", "[defaultlang]\nlang = -3\n[language]\n1 = x\n"),
         kNoDefaultLanguage, -3},
        {"language 0 is fine", Ini("host = a\nport = 1\n", "[defaultlang]\nlang = 0\n[language]\n1 = x\n"),
         kOk, 0},
        {"empty language section", Ini("host = a\nport = 1\n", "[defaultlang]\nlang = 1\n[language]\n[x]\n"),
         kNoLanguages, 1},
        {"entry without =", Ini("host = a\nport = 1\n", "[defaultlang]\nlang = 1\n[language]\nenglish\n"),
         kOk, 1},
        {"only host2", Ini("host2 = b\nport = 65535\n"), kOk, 2},
        {"no host", Ini("port = 47001\n"), kNoAgentHost, 2},
        {"host only a comment", Ini("host =   ; none yet\nhost2 =\nport = 47001\n"), kNoAgentHost, 2},
        {"port 0", Ini("host = a\nport = 0\n"), kBadAgentPort, 2},
        {"port 65536", Ini("host = a\nport = 65536\n"), kBadAgentPort, 2},
        {"port missing", Ini("host = a\n"), kBadAgentPort, 2},
        {"port 1", Ini("host = a\nport = 1\n"), kOk, 2},
        {"host checked before port", Ini("port = 0\n"), kNoAgentHost, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::Installation inst;
        // The installation starts with agent.ini alone, so skipping the write leaves system.ini
        // truly absent.
        if (c.systemIni) {
            inst.Write("system.ini", *c.systemIni);
        }
        testing_support::RunScript script;
        testing_support::FakeParts parts(script);
        startup::AppGlobals globals;
        startup::CAppController controller(globals, parts.factory);
        EXPECT_EQ(controller.CheckSettings(), c.code);
        EXPECT_EQ(controller.DefaultLanguage(), c.defaultLanguage);
    }
}

TEST(CheckSettings, EachCodeHasItsFixedText) {
    const std::vector<std::pair<std::int32_t, std::u16string>> texts = {
        {kNoSystemIni, u"Error [U101]! Please reinstall the program and try again."},
        {kNoDefaultLanguage,
         u"Error [L210]! Please try again. If problem persist, contact customer support for help."},
        {kNoLanguages,
         u"Error [L211]! Please try again. If problem persist, contact customer support for help."},
        {kNoAgentHost,
         u"Error [L212]! Please try again. If problem persist, contact customer support for help."},
        {kBadAgentPort,
         u"Error [L213]! Please try again. If problem persist, contact customer support for help."},
        {kOk, u""},
        {120120, u""},
    };
    // kOk and 120120 have no message; the lookup answers both with an empty string.
    for (const auto& [code, text] : texts) {
        SCOPED_TRACE(code);
        EXPECT_EQ(startup::SettingsCheckText(code), text);
    }
}

} // namespace
