#pragma once
// What the vestibar-admin tests share: the built demo installation, copies of it, the built tool and
// text files.

#include "app/Settings.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/platform/ScratchFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace admintest {

inline const std::filesystem::path kDemoInstall = VESTIBAR_DEMO_INSTALL_DIR;
inline const std::string kAdmin = std::string(VESTIBAR_TEST_BIN_DIR) + "/vestibar-admin";

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The trimmed value of `key` in `section` of the settings file `file`; empty when there is none.
inline std::string IniValue(const std::filesystem::path& file, std::u16string_view section,
                            std::u16string_view key) {
    app::CIniFile ini;
    ini.SetFile(platform::Utf8ToWide(file.string()));
    return platform::WideToUtf8(ini.GetString(section, key, u"", true));
}

// `bytes` bytes that repeat only after `modulus` of them, shifted by `seed`, so that a file cut short or
// mixed with another one's bytes never compares equal to the whole.
inline std::string PatternText(std::size_t bytes, char seed, std::size_t step, std::size_t modulus) {
    std::string text(bytes, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>(seed + static_cast<char>(i * step % modulus));
    }
    return text;
}

inline void WriteText(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Replaces the first `from` in the file by `to`; a file without `from` fails the test.
inline void Replace(const std::filesystem::path& path, const std::string& from, const std::string& to) {
    std::string text = ReadText(path);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << path;
    text.replace(at, from.size(), to);
    WriteText(path, text);
}

// A copy of the demo installation that a test may break.
class InstallCopy {
public:
    InstallCopy() {
        std::filesystem::copy(kDemoInstall, folder_.Path(), std::filesystem::copy_options::recursive);
    }
    const std::filesystem::path& Root() const { return folder_.Path(); }

private:
    platform::testing::ScratchFolder folder_;
};

// Runs the tool with `args` and gives its exit code, -1 when it could not be started.
inline int RunAdmin(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kAdmin};
    argv.insert(argv.end(), args.begin(), args.end());
    std::optional<platform::Process> process = platform::Process::Spawn(argv);
    if (!process) {
        return -1;
    }
    process->Wait(-1);
    return static_cast<int>(process->ExitCode());
}

struct AdminRun {
    int exitCode = -1;
    std::vector<std::string> lines;    // standard output without the progress lines
    std::vector<std::string> progress; // the lines of standard output that show a download's progress
    std::string errors;                // standard error
    std::vector<std::string> errorLines;
};

// Runs the tool with its output in files below `scratch` and its kept serials in scratch/state, trusting
// no key from the environment (the shell only redirects and sets those; it runs no command of its own).
inline AdminRun RunAdmin(const std::filesystem::path& scratch, const std::vector<std::string>& args) {
    const std::string out = (scratch / "admin.out").string();
    const std::string err = (scratch / "admin.err").string();
    const std::string state = (scratch / "state").string();
    std::vector<std::string> argv{
        "/bin/sh",
        "-c",
        "o=$1; e=$2; XDG_STATE_HOME=$3; export XDG_STATE_HOME; unset VESTIBAR_UPDATE_TRUST; "
        "shift 3; exec \"$@\" >\"$o\" 2>\"$e\"",
        "sh",
        out,
        err,
        state,
        kAdmin};
    argv.insert(argv.end(), args.begin(), args.end());
    AdminRun run;
    std::optional<platform::Process> process = platform::Process::Spawn(argv);
    if (!process) {
        return run;
    }
    process->Wait(-1);
    run.exitCode = static_cast<int>(process->ExitCode());
    std::istringstream lines(ReadText(out));
    for (std::string line; std::getline(lines, line);) {
        (line.starts_with("progress: ") ? run.progress : run.lines).push_back(line);
    }
    run.errors = ReadText(err);
    std::istringstream errorLines(run.errors);
    for (std::string line; std::getline(errorLines, line);) {
        run.errorLines.push_back(line);
    }
    return run;
}

} // namespace admintest
