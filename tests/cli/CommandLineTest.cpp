// The command-line habits every program shares, run as a user runs them: the version, the help, a wrong
// command line, "-" for standard input and output, and output files that are links, devices or FIFOs.

#include "platform/Process.h"
#include "tests/platform/HeldFifo.h"
#include "tests/platform/ScratchFolder.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::testing::HeldFifo;
using platform::testing::ScratchFolder;
using testing::HasSubstr;
using testing::IsEmpty;

const fs::path kBin = VESTIBAR_TEST_BIN_DIR;
const fs::path kPlain = fs::path(VESTIBAR_SOURCE_DIR) / "demo/res/xml/lobby_text_en-us.xml";
const fs::path kScrambled = fs::path(VESTIBAR_DEMO_INSTALL_DIR) / "res/xml/lobby_text_en-us.xml";

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

struct Ran {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program of the build in `folder` with `input` on standard input, without a display and with a
// home folder of its own, its output caught in files beside the folder.
class Runner {
public:
    Runner() {
        fs::create_directories(Folder());
        fs::create_directories(Home());
    }
    fs::path Folder() const { return scratch_.Path() / "work"; }
    fs::path Home() const { return scratch_.Path() / "home"; }
    fs::path Scratch() const { return scratch_.Path(); }

    Ran Run(const std::string& program, const std::vector<std::string>& args, const std::string& input = "") {
        const fs::path in = scratch_.Path() / "in";
        const fs::path out = scratch_.Path() / "out";
        const fs::path err = scratch_.Path() / "err";
        WriteText(in, input);
        std::vector<std::string> argv{
            "/bin/sh",
            "-c",
            "cd \"$1\" && i=$2 o=$3 e=$4 h=$5 && shift 5 && "
            "exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_DATA_HOME -u XDG_STATE_HOME "
            "-u XDG_CONFIG_HOME HOME=\"$h\" \"$@\" <\"$i\" >\"$o\" 2>\"$e\"",
            "sh",
            Folder().string(),
            in.string(),
            out.string(),
            err.string(),
            Home().string(),
            (kBin / program).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        Ran ran;
        std::optional<platform::Process> process = platform::Process::Spawn(argv);
        if (!process || !process->Wait(60000)) {
            return ran;
        }
        ran.exitCode = static_cast<int>(process->ExitCode());
        ran.out = ReadText(out);
        ran.err = ReadText(err);
        return ran;
    }

private:
    ScratchFolder scratch_;
};

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Every program, with a command line it must refuse as wrong.
const struct Program {
    const char* name;
    std::vector<std::string> wrong;
} kPrograms[] = {
    {"start", {"--no-such-option"}},
    {"vestibar", {"--no-such-option"}},
    {"vestibar-admin", {"scramble", "only-one-file"}},
    {"pluvane", {"--lobby"}},
    {"taroque", {"one", "two"}},
    {"renovex", {}},
    {"vestibar-sim", {"--port", "not-a-number"}},
    {"sim-update-server", {}},
    {"vestibar-assets", {"one", "two"}},
    {"vestibar-icons", {"one", "two"}},
    {"demo-sublobby", {"only-the-block"}},
};

TEST(CommandLine, EveryProgramHasAVersionAHelpWithoutSideEffectsAndExitCodeTwoForAWrongCommandLine) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        Runner runner;
        const Ran version = runner.Run(program.name, {"--version"});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, std::string(program.name) + " " + VESTIBAR_VERSION + "\n");
        EXPECT_EQ(version.err, "");

        // The help is asked for on a terminal without a display and must not act on "--help" as a name.
        const Ran help = runner.Run(program.name, {"--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_THAT(help.out, HasSubstr(program.name));
        EXPECT_THAT(help.out, HasSubstr("--version"));
        EXPECT_EQ(help.err, "");
        EXPECT_THAT(Entries(runner.Folder()), IsEmpty());
        EXPECT_THAT(Entries(runner.Home()), IsEmpty());

        const Ran wrong = runner.Run(program.name, program.wrong);
        EXPECT_EQ(wrong.exitCode, 2);
        EXPECT_EQ(wrong.out, "");
        EXPECT_THAT(wrong.err, testing::ContainsRegex(std::string("[Uu]sage: ") + program.name));
        EXPECT_THAT(Entries(runner.Folder()), IsEmpty());
        EXPECT_THAT(Entries(runner.Home()), IsEmpty());
    }
}

TEST(CommandLine, ADashIsStandardInputAndOutputForTheDescriptionFiles) {
    Runner runner;
    const std::string plain = ReadText(kPlain);
    const std::string scrambled = ReadText(kScrambled);
    ASSERT_NE(plain, scrambled);

    const Ran scramble = runner.Run("vestibar-admin", {"scramble", "-", "-"}, plain);
    EXPECT_EQ(scramble.exitCode, 0) << scramble.err;
    EXPECT_EQ(scramble.out, scrambled);
    const Ran unscramble = runner.Run("vestibar-admin", {"unscramble", "-", "-"}, scrambled);
    EXPECT_EQ(unscramble.exitCode, 0) << unscramble.err;
    EXPECT_EQ(unscramble.out, plain);
    // Mixed with named files.
    const Ran toFile = runner.Run("vestibar-admin", {"unscramble", "-", "plain.xml"}, scrambled);
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(ReadText(runner.Folder() / "plain.xml"), plain);
    const Ran fromFile = runner.Run("vestibar-admin", {"unscramble", kScrambled.string(), "-"});
    EXPECT_EQ(fromFile.out, plain);
    EXPECT_EQ(Entries(runner.Folder()), std::vector<std::string>{"plain.xml"});

    // The refusal of a file that is the wrong way round holds for standard input too, and writes nothing.
    const Ran refused = runner.Run("vestibar-admin", {"unscramble", "-", "-"}, plain);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_THAT(refused.err, HasSubstr("plain XML already"));
}

// Written through a link, the file the link names changes and the link stays; a device or a FIFO is
// written into and stays what it is.
TEST(CommandLine, UnscrambleIntoALinkADeviceOrAFifoKeepsIt) {
    Runner runner;
    const std::string plain = ReadText(kPlain);
    const fs::path elsewhere = runner.Scratch() / "elsewhere";
    fs::create_directories(elsewhere);
    WriteText(elsewhere / "plain.xml", "old");
    fs::create_symlink(elsewhere / "plain.xml", runner.Folder() / "link.xml");
    fs::create_symlink("../elsewhere/new.xml", runner.Folder() / "dangling.xml");
    fs::create_symlink("/dev/null", runner.Folder() / "null");

    for (const char* target : {"link.xml", "dangling.xml", "null"}) {
        const Ran ran = runner.Run("vestibar-admin", {"unscramble", kScrambled.string(), target});
        EXPECT_EQ(ran.exitCode, 0) << target << ": " << ran.err;
        EXPECT_TRUE(fs::is_symlink(runner.Folder() / target)) << target;
    }
    EXPECT_EQ(ReadText(elsewhere / "plain.xml"), plain);
    EXPECT_EQ(ReadText(elsewhere / "new.xml"), plain);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    const fs::path fifo = runner.Folder() / "fifo";
    const HeldFifo held(fifo);
    ASSERT_TRUE(held.Ok());
    const Ran ran = runner.Run("vestibar-admin", {"unscramble", kScrambled.string(), "fifo"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_EQ(held.Drain(), plain);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));

    // Naming a device outright: as root a wrong write would replace the machine's own /dev/null, so only
    // an ordinary user (who may not make files in /dev) tries it.
    if (::geteuid() != 0) {
        const Ran device = runner.Run("vestibar-admin", {"unscramble", kScrambled.string(), "/dev/null"});
        EXPECT_EQ(device.exitCode, 0) << device.err;
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status("/dev/null")));
    }
}

// The manual pages the package installs are made from the programs' own help: every sub-command and
// option the operators' tool lists is in its page.
TEST(CommandLine, TheManualPagesHoldEverySubCommandAndOption) {
    Runner runner;
    const std::string page = ReadText(fs::path(VESTIBAR_MAN_DIR) / "vestibar-admin.1");
    EXPECT_TRUE(page.starts_with(".TH VESTIBAR\\-ADMIN 1 ")) << page.substr(0, 80);
    EXPECT_EQ(runner.Run("vestibar-admin", {"--man-page"}).out, page);
    const Ran help = runner.Run("vestibar-admin", {"--help"});
    std::istringstream lines(help.out.substr(help.out.find("Subcommands:")));
    std::vector<std::string> subs;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("  ")) {
            subs.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    EXPECT_GE(subs.size(), 9U);
    // The player's command has a page of its own, made the same way.
    const std::string launcher = ReadText(fs::path(VESTIBAR_MAN_DIR) / "vestibar.1");
    EXPECT_TRUE(launcher.starts_with(".TH VESTIBAR 1 ")) << launcher.substr(0, 80);
    EXPECT_EQ(runner.Run("vestibar", {"--man-page"}).out, launcher);
    EXPECT_THAT(launcher, HasSubstr(".B \\-\\-prepare"));
    // Roff shows "-" as "\-".
    auto roff = [](std::string text) {
        for (std::size_t at = 0; (at = text.find('-', at)) != std::string::npos; at += 2) {
            text.replace(at, 1, "\\-");
        }
        return text;
    };
    for (const std::string& sub : subs) {
        SCOPED_TRACE(sub);
        EXPECT_THAT(page, HasSubstr(".SS \"vestibar\\-admin " + roff(sub)));
        const Ran subHelp = runner.Run("vestibar-admin", {sub, "--help"});
        std::istringstream subLines(subHelp.out);
        for (std::string line; std::getline(subLines, line);) {
            const std::size_t dash = line.find("--");
            if (line.starts_with("  --") && dash != std::string::npos) {
                EXPECT_THAT(page, HasSubstr(".B " + roff(line.substr(dash, line.find(' ', dash) - dash))));
            }
        }
    }
}

} // namespace
