/*
 * Checks the skin lint and the skin renderer of vestibar-admin against the demo installation. The
 * demo skin must pass as it stands; after that, fresh copies are each broken in one way and the
 * lint must name that very problem. The renderer is run once on an intact copy, and its pictures
 * are checked for presence, size and visible content. Most checks call the admin functions in this
 * process, which needs the Qt application set up first, while a few run the program itself for its
 * exit code.
 */
#include "login/LoginDlg.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/ui/QtTestApp.h"
#include "tests/vestibar-admin/AdminTestSupport.h"
#include "tools/vestibar-admin/SkinCommands.h"
#include "xml/XmlDoc.h"

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

using admintest::InstallCopy;
using admintest::kDemoInstall;
using admintest::ReadText;
using admintest::RunAdmin;
using admintest::WriteText;

// How many colours a picture holds, counted up to a few: a blank drawing has one.
int DistinctColours(const QImage& image) {
    // The limit is tested between rows only, so the result can exceed 8 and serves as a lower
    // bound, not an exact count. An image that failed to load has no rows and gives 0.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height() && colours.size() < 8; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            colours.insert(image.pixel(x, y));
        }
    }
    return static_cast<int>(colours.size());
}

// Edits an installed (scrambled) description file as plain text.
void EditDescription(const fs::path& path, const std::string& from, const std::string& to) {
    std::string text = ReadText(path);
    // The same call both reveals and hides the text, so scrambling is its own inverse: once to
    // edit, once more before writing back.
    xml::ScrambleInPlace(text);
    // Only the first occurrence is replaced, so the search text must be long enough to hit the
    // intended element in the intended language. If it is not found, the helper stops before
    // writing and leaves the file as it was.
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    xml::ScrambleInPlace(text);
    WriteText(path, text);
}

// Looks for the positive line of each language as well as for the absence of problems, since a
// lint that checked nothing would also report none. The last line runs the same check through the
// program, which must exit with 0.
TEST(LintSkin, TheDemoSkinIsCompleteInBothLanguages) {
    ui_test::App();
    std::ostringstream out;
    EXPECT_TRUE(admin::LintSkin(kDemoInstall.string(), out)) << out.str();
    EXPECT_THAT(out.str(), HasSubstr("ok: language 1 en-us has every text, look and picture"));
    EXPECT_THAT(out.str(), HasSubstr("ok: language 2 chs has every text, look and picture"));
    EXPECT_THAT(out.str(), testing::Not(HasSubstr("problem")));
    EXPECT_THAT(out.str(), testing::Not(HasSubstr("is not installed on this machine")));
    EXPECT_EQ(RunAdmin({"lint-skin", kDemoInstall.string()}), 0);
}

// The lint only sees that a text is there; a demo language file filled with another language's words
// would pass it.
TEST(LintSkin, TheDemoLobbyTextsAreInTheirOwnLanguage) {
    const auto load = [](xml::CXMLDoc& doc, const char* name) {
        return doc.LoadFile(platform::Utf8ToWide((kDemoInstall / "res/xml" / name).string()));
    };
    xml::CXMLDoc english;
    xml::CXMLDoc chinese;
    ASSERT_TRUE(load(english, "lobby_text_en-us.xml"));
    ASSERT_TRUE(load(chinese, "lobby_text_chs.xml"));
    // The range U+4E00 to U+9FFF is the basic block of CJK Unified Ideographs.
    const auto isHan = [](char16_t c) { return c >= 0x4E00 && c <= 0x9FFF; };
    for (const char16_t* element :
         {u"lobby", u"agreement_agree", u"agreement_refuse", u"bluechipinfo_title", u"bluechipinfo_check",
          u"bluechipinfo_ok", u"bluechipinfo_loadtext", u"close", u"lobby_finance", u"lobby_clientreport",
          u"lobby_changepwd", u"lobby_help", u"lobby_lclobby", u"lobby_p2plobby", u"lobby_update_progress"}) {
        const std::u16string path = u"root/" + std::u16string(element);
        SCOPED_TRACE(platform::WideToUtf8(path));
        const std::u16string inEnglish = english.GetAttribute(path, u"content");
        const std::u16string inChinese = chinese.GetAttribute(path, u"content");
        EXPECT_FALSE(inEnglish.empty());
        // English texts may hold no Han character at all, while a Chinese one needs just one,
        // because it may mix in Latin letters or digits. any_of is false for an empty text, so the
        // Chinese side needs no separate check for emptiness.
        EXPECT_TRUE(std::none_of(inEnglish.begin(), inEnglish.end(), isHan));
        EXPECT_TRUE(std::any_of(inChinese.begin(), inChinese.end(), isHan));
    }
}

TEST(LintSkin, EachBrokenCopyNamesItsProblem) {
    ui_test::App();
    const fs::path looks = "res/xml/login_attribution.xml";
    const fs::path texts = "res/xml/login_text.xml";
    // One way to break an installed skin: breakIt gets the root of a fresh copy, and finding is
    // text the report must contain.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> breakIt;
        std::string finding;
    };
    const std::vector<Case> cases = {
        {"size missing with no ancestor to give it",
         [&](const fs::path& root) {
             // Removes only txtSize and keeps the neighbouring attributes, so the element is still
             // there and only the size has to be reported.
             EditDescription(root / looks,
                             "<login_userlabel txtclr=\"0xFFFFFF\" frmbkclr1=\"0x1A2B3C\" txtSize=\"10\"",
                             "<login_userlabel txtclr=\"0xFFFFFF\" frmbkclr1=\"0x1A2B3C\"");
         },
         "problem: login_attribution.xml root/en-us/login/login_userlabel @txtSize is missing"},
        {"bad colour",
         [&](const fs::path& root) {
             EditDescription(root / looks, "<login_cancel txtclr=\"0x000000\"",
                             "<login_cancel txtclr=\"white\"");
         },
         "problem: login_attribution.xml root/en-us/login/login_cancel @txtclr = \"white\" is not a colour"},
        {"picture not installed", [&](const fs::path& root) { fs::remove(root / "res/img/logo.png"); },
         "problem: login_attribution.xml root/en-us/login/login_logo @bkpic names the picture "
         "res/img/logo.png, "
         "which is not installed"},
        {"picture that does not decode",
         [&](const fs::path& root) { WriteText(root / "res/img/lobby_lc.png", "not a picture"); },
         "problem: login_attribution.xml root/chs/vestibar/lobbybtn1/ @bkpic names the picture "
         "res/img/lobby_lc.png, which cannot be decoded"},
        {"text missing in one language",
         [&](const fs::path& root) {
             // Both languages share this file, so the Chinese content is what picks the chs
             // element. An empty replacement deletes the element altogether.
             EditDescription(root / texts, "<login_tryagain content=\"请检查网络连接后重试。\"/>", "");
         },
         "problem: login_text.xml root/chs/login_tryagain @content is missing"},
        {"name of the verification picture missing in one language",
         [&](const fs::path& root) {
             EditDescription(root / texts, "<login_picture content=\"验证码图片\"/>", "");
         },
         "problem: login_text.xml root/chs/login_picture @content is missing"},
        {"name of a lobby button missing",
         [&](const fs::path& root) {
             EditDescription(root / "res/xml/lobby_text_en-us.xml", "<lobby_p2plobby content=\"P2P lobby\"/>",
                             "");
         },
         "problem: lobby_text_en-us.xml root/lobby_p2plobby @content is missing (there is no such element)"},
        {"language without a display name",
         [&](const fs::path& root) {
             EditDescription(root / texts, "<login_chs content=\"简体中文\"/>", "");
         },
         "problem: login_text.xml root/lang/login_chs @content is missing"},
        {"bold flag that is no flag",
         [&](const fs::path& root) {
             EditDescription(root / looks, "txtFont=\"Noto Sans CJK SC\" txtstrong=\"1\"/>",
                             "txtFont=\"Noto Sans CJK SC\" txtstrong=\"yes\"/>");
         },
         "problem: login_attribution.xml root/chs/login/login_userlabel @txtstrong = \"yes\" is neither 0 "
         "nor 1"},
        {"switch file not scrambled",
         [&](const fs::path& root) {
             // This is well-formed XML but written in plain form. The loader expects scrambled
             // content, so the file counts as unloadable even though its elements are right.
             WriteText(root / "res/xml/set.xml", "<root><lclobby value=\"1\"/></root>");
         },
         "problem: res/xml/set.xml cannot be loaded (not a scrambled, well-formed XML file)"},
        {"switch file missing", [&](const fs::path& root) { fs::remove(root / "res/xml/set.xml"); },
         "problem: res/xml/set.xml is missing"},
        {"unreadable looks", [&](const fs::path& root) { WriteText(root / looks, "<root>"); },
         "problem: res/xml/login_attribution.xml cannot be loaded"},
        {"lobby texts of one language not installed",
         [&](const fs::path& root) { fs::remove(root / "res/xml/lobby_text_chs.xml"); },
         "problem: res/xml/lobby_text_chs.xml is missing"},
        {"unreadable lobby looks",
         [&](const fs::path& root) { WriteText(root / "res/xml/lobby_attribution_en-us.xml", "<root>"); },
         "problem: res/xml/lobby_attribution_en-us.xml cannot be loaded"},
        {"lobby text element missing",
         [&](const fs::path& root) {
             EditDescription(root / "res/xml/lobby_text_chs.xml", "<bluechipinfo_ok content=\"确定\"/>", "");
         },
         "problem: lobby_text_chs.xml root/bluechipinfo_ok @content is missing (there is no such element)"},
        {"lobby window caption missing where the descendant search looks",
         [&](const fs::path& root) {
             // Renaming the tag hides the element from the lookup without having to spell out its
             // content. The double slash in the expected path is the search among descendants.
             EditDescription(root / "res/xml/lobby_text_en-us.xml", "<lobby content=", "<lobbi content=");
         },
         "problem: lobby_text_en-us.xml root//lobby @content is missing (there is no such element)"},
        {"lobby look attribute missing with no ancestor to give it",
         [&](const fs::path& root) {
             // The expected finding ends with a line break on purpose: it proves that the line
             // stops after "is missing" and lacks the "(there is no such element)" ending, since
             // close itself is still present.
             EditDescription(root / "res/xml/lobby_attribution_en-us.xml",
                             "<close frmbkclr1=\"0x5A6B7C\" txtSize=\"10\"", "<close frmbkclr1=\"0x5A6B7C\"");
         },
         "problem: lobby_attribution_en-us.xml root/weblink/close @txtSize is missing\n"},
        {"lobby dialog colour that is no colour",
         [&](const fs::path& root) {
             // A colour here is written like 0x1A2B3C; the same digits after a # sign must be
             // rejected.
             EditDescription(root / "res/xml/lobby_attribution_chs.xml", "<agreement frmbkclr2=\"0x1A2B3C\"",
                             "<agreement frmbkclr2=\"#1A2B3C\"");
         },
         "problem: lobby_attribution_chs.xml root/agreement @frmbkclr2 = \"#1A2B3C\" is not a colour"},
        {"lobby button size that is no number",
         [&](const fs::path& root) {
             // Starts with a valid number, so a parser that stopped at the first non-digit would
             // read 10 and let it pass.
             EditDescription(root / "res/xml/lobby_attribution_chs.xml", "<bluechip_ok txtSize=\"10\"",
                             "<bluechip_ok txtSize=\"10pt\"");
         },
         "problem: lobby_attribution_chs.xml root/bluechip/bluechip_ok @txtSize = \"10pt\" is not a whole "
         "number"},
        {"lobby window background not installed",
         [&](const fs::path& root) { fs::remove(root / "res/img/lobby_bg.bmp"); },
         "problem: login_attribution.xml root/en-us/vestibar @bkpic names the picture "
         "res/img/lobby_bg.bmp, "
         "which is not installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own copy, so no damage carries over into the next one.
        const InstallCopy copy;
        c.breakIt(copy.Root());
        std::ostringstream out;
        EXPECT_FALSE(admin::LintSkin(copy.Root().string(), out));
        // A substring match, because one break may lead to several findings, for instance when a
        // picture is used by both languages. The whole report is printed on failure.
        EXPECT_THAT(out.str(), HasSubstr(c.finding)) << out.str();
        EXPECT_THAT(out.str(), testing::Not(HasSubstr("the skin is complete")));
    }
    const InstallCopy copy;
    // The loop calls LintSkin directly; this one run checks that the program turns a finding into
    // exit code 1.
    fs::remove(copy.Root() / "res/img/lobby_p2p.png");
    EXPECT_EQ(RunAdmin({"lint-skin", copy.Root().string()}), 1);
}

TEST(RenderSkin, WritesThePicturesOfEveryLanguage) {
    ui_test::App();
    const InstallCopy copy;
    const fs::path out = copy.Root() / "pictures";
    std::ostringstream report;
    // Everything below reads the pictures this call writes, so the test stops here if rendering
    // fails.
    ASSERT_TRUE(admin::RenderSkin(copy.Root().string(), out.string(), report)) << report.str();
    for (const char* name : {"en-us-retry-dialog.png", "chs-retry-dialog.png", "chs-button-kind5-hover.png",
                             "en-us-strip-selected.png", "chs-language-list.png", "en-us-progress.png",
                             "en-us-agreement.png", "chs-agreement.png"}) {
        EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
    }
    // The strip button shows the installation's own picture: a quarter of its height.
    const QImage strip(QString::fromStdString((copy.Root() / "res/img/lobby_lc.png").string()));
    const QImage shown(QString::fromStdString((out / "en-us-strip-normal.png").string()));
    // Needed for the next comparison to mean something: an image that fails to load has size 0 x
    // 0, and a quarter of 0 is 0, so two unreadable files would compare as equal.
    ASSERT_FALSE(strip.isNull());
    EXPECT_EQ(shown.size(), QSize(strip.width(), strip.height() / 4));
    // The lobby window of each language at its client size.
    for (const char* name : {"en-us-lobby-window.png", "chs-lobby-window.png"}) {
        EXPECT_EQ(QImage(QString::fromStdString((out / name).string())).size(), QSize(796, 577)) << name;
    }
    // The agreement dialog in the looks of the language's lobby files, its page area left empty.
    const QImage agreement(QString::fromStdString((out / "chs-agreement.png").string()));
    EXPECT_EQ(agreement.size(), QSize(800, 600));
    // A point near the corner, outside the page area, must show 0x1A2B3C, the frmbkclr2 value of
    // the agreement element in the Chinese lobby looks.
    EXPECT_EQ(agreement.pixelColor(5, 5), QColor(0x1A, 0x2B, 0x3C));
    // The login dialog in each of its states, the retry dialog and the web page dialogs, in every language:
    // drawn without an agent server or a web service, each at its own size and not a blank area.
    struct Drawn {
        const char* state;
        QSize size; // empty: laid out from its texts
    };
    const Drawn drawn[] = {
        {"login-connecting", login::CLoginDlg::kCompactSize},
        {"login-ready", login::CLoginDlg::kFullSize},
        {"login-updating", login::CLoginDlg::kCompactSize},
        {"login-retry", {}},
        {"login-doublechar", login::CLoginDlg::kFullSize},
        {"finance-page", {}},
        {"bonus", {}},
    };
    for (const char* code : {"en-us", "chs"}) {
        for (const Drawn& picture : drawn) {
            const std::string name = std::string(code) + "-" + picture.state + ".png";
            const QImage image(QString::fromStdString((out / name).string()));
            ASSERT_FALSE(image.isNull()) << name;
            // A size given as {} is a default QSize, which is -1 x -1 and counts as empty, so
            // dialogs laid out from their texts skip the size check.
            if (!picture.size.isEmpty()) {
                EXPECT_EQ(image.size(), picture.size) << name;
            }
            // A blank area has one colour and a plain frame around a plain fill has two, so three
            // means that something was drawn inside.
            EXPECT_GE(DistinctColours(image), 3) << name;
        }
    }
}

} // namespace
