/*
 * Checks how request addresses are put together and how the base address and the bonus timeout are
 * read from system.ini. The address builders are compared as whole strings, because the order of
 * the parameters is part of what they promise. The settings tests write an ini file into a scratch
 * folder and make it the module folder for as long as the read lasts.
 */
#include "web/WebQuery.h"

#include "app/Settings.h"
#include "tests/platform/ScratchFolder.h"

#include <fstream>
#include <gtest/gtest.h>

namespace web {
namespace {

TEST(WebQuery, TheFirstParameterFollowsAQuestionMarkUnlessTheAddressHoldsOne) {
    struct Case {
        const char* url;
        const char* parameter;
        const char* expected;
    };
    // What counts is whether a question mark occurs anywhere, not what follows it, so an address
    // ending in one gets "?&". An empty address is accepted and gives a bare query.
    const Case cases[] = {
        {"http://h/w.php", "ntypes=20", "http://h/w.php?ntypes=20"},
        {"http://h/w.php?site=3", "ntypes=20", "http://h/w.php?site=3&ntypes=20"},
        {"http://h/w.php?", "ntypes=20", "http://h/w.php?&ntypes=20"},
        {"", "ntypes=15", "?ntypes=15"},
        // Nothing is escaped.
        {"http://h/", "nlanguage=a b&c", "http://h/?nlanguage=a b&c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppendQueryParameter(c.url, c.parameter), c.expected) << c.url;
    }
}

// The offer page has nlanguage before bonus_id and the confirmation has it after.
// AgreementStatus::None drops nstatus altogether, while an empty language keeps "nlanguage="
// without a value.
TEST(WebQuery, EachRequestCarriesItsParametersInTheirOrder) {
    const std::string base = "http://127.0.0.1:47002/svc?op=1";
    EXPECT_EQ(NoticeUrl(base, "en-us"), base + "&ntypes=20&nlanguage=en-us");
    EXPECT_EQ(HelpUrl("http://w/", "chs"), "http://w/?ntypes=5&nlanguage=chs");
    EXPECT_EQ(RegistrationUrl("http://w/", "chs"), "http://w/?ntypes=14&nlanguage=chs");
    EXPECT_EQ(FinancePageUrl("http://w/", "en-us"), "http://w/?ntypes=15&nlanguage=en-us");
    EXPECT_EQ(AgreementPageUrl("http://w/", AgreementStatus::LcLobby, "en-us"),
              "http://w/?ntypes=19&nstatus=1&nlanguage=en-us");
    EXPECT_EQ(AgreementPageUrl("http://w/", AgreementStatus::P2pLobby, ""),
              "http://w/?ntypes=19&nstatus=2&nlanguage=");
    EXPECT_EQ(AgreementPageUrl("http://w/", AgreementStatus::None, "en-us"),
              "http://w/?ntypes=19&nlanguage=en-us");
    EXPECT_EQ(BonusCountUrl("http://w/", "12", "en-us"),
              "http://w/?ntypes=30&client_id=12&nlanguage=en-us&flag=1");
    EXPECT_EQ(OfferPageUrl("http://w/", "12", "en-us", "b7"),
              "http://w/?ntypes=31&client_id=12&nlanguage=en-us&bonus_id=b7&flag=1");
    EXPECT_EQ(ConfirmationUrl("http://w/", "12", "b7", "en-us"),
              "http://w/?ntypes=32&client_id=12&bonus_id=b7&nlanguage=en-us&flag=1");
}

TEST(WebQuery, TheBonusReplyTimeoutIsNinetySecondsWhenAbsentOrMinusOne) {
    struct Case {
        const char* ini;
        std::int32_t expected;
    };
    // An explicit -1 is treated like a missing entry. The last row shows that section and key
    // names match in any case.
    const Case cases[] = {
        {"[url]\nurl=http://w/\n", 90},
        {"[as_timeout]\ntimeout_bluechip=-1\n", 90},
        {"[as_timeout]\ntimeout_bluechip=7\n", 7},
        {"[AS_TIMEOUT]\nTimeout_BlueChip=15\n", 15},
    };
    for (const Case& c : cases) {
        platform::testing::ScratchFolder folder;
        std::ofstream(folder / "system.ini") << c.ini;
        // Has to stay alive while the timeout is read, since it points the settings at this row's
        // folder.
        const app::ScopedModuleFolder module(folder.Path().string());
        EXPECT_EQ(BlueChipTimeoutSeconds(), c.expected) << c.ini;
    }
}

TEST(WebQuery, TheBaseAddressComesFromTheUrlSectionOfSystemIni) {
    platform::testing::ScratchFolder folder;
    std::ofstream(folder / "system.ini") << "[url]\nurl=http://127.0.0.1:47002/web?site=2\n";
    const app::ScopedModuleFolder module(folder.Path().string());
    EXPECT_EQ(BaseUrl(), "http://127.0.0.1:47002/web?site=2");
}

} // namespace
} // namespace web
