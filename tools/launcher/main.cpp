// vestibar: the command that starts the client as a player gets it from the package. It makes the
// player's own copy of the installation from the package's read-only program image (or brings it up to
// date after an upgrade) and runs the client from there, so that the program folder is the player's own.

#include "cli/CommandLine.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tools/launcher/UserCopy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Used when VESTIBAR_IMAGE is unset or empty; the help text below prints both defaults, so a
// change here shows up there too.
constexpr const char* kDefaultImage = "/opt/vestibar";
constexpr const char* kDefaultSettings = "/etc/opt/vestibar";

// An unset variable and one set to nothing both come back as an empty string, so main needs a
// single empty() test, and getenv's null never reaches std::string.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"Starts the Vestibar client from your own copy of the installation.", "vestibar"};
    bool prepareOnly = false;
    cli::Prepare(cli, "vestibar");
    cli.add_flag("--prepare", prepareOnly, "make or refresh the copy and print its folder, without starting");
    bool repair = false;
    cli.add_flag("--repair", repair,
                 "start the client with --repair: its update checks and repairs every file");
    cli.footer(
        "The copy lives in $XDG_DATA_HOME/vestibar (~/.local/share/vestibar). It is made from the package's\n"
        "program image (" +
        std::string(kDefaultImage) + ", the settings from " + kDefaultSettings +
        ") on the first run, and after an\n"
        "upgrade it takes the image's new and changed files, keeping what you and the live update changed "
        "in\n"
        "it.\n"
        "Environment: VESTIBAR_IMAGE names another program image (its settings files then come from\n"
        "that folder unless VESTIBAR_SETTINGS names theirs).\n"
        "Exit codes: 0 after the client's ordinary end (or a --prepare that succeeded), 1 when the copy\n"
        "cannot be made or the client cannot be started, 2 for a wrong command line; otherwise the\n"
        "client's own.");
    // A value here means the run ends with the parser, so it returns before any folder is looked
    // up or the copy is touched.
    if (const std::optional<int> exit = cli::Parse(cli, argc, argv)) {
        return *exit;
    }

    launcher::ImageSource source;
    source.imageFolder = Variable("VESTIBAR_IMAGE");
    source.settingsFolder = Variable("VESTIBAR_SETTINGS");
    // The settings folder follows the image unless it is named itself. With neither variable set
    // the pair is /opt/vestibar and /etc/opt/vestibar; with only VESTIBAR_IMAGE=/tmp/img both are
    // /tmp/img; with only VESTIBAR_SETTINGS set, the image stays the default and the named
    // settings folder is used.
    if (source.imageFolder.empty()) {
        source.imageFolder = kDefaultImage;
        if (source.settingsFolder.empty()) {
            source.settingsFolder = kDefaultSettings;
        }
    } else if (source.settingsFolder.empty()) {
        source.settingsFolder = source.imageFolder;
    }
    const std::string data = platform::UserDataFolder();
    // This has to stop before PrepareUserCopy, which makes its copy in a folder below this one and
    // would have no base for it.
    if (data.empty()) {
        std::fputs("vestibar: neither XDG_DATA_HOME nor HOME names a folder for your copy of the program\n",
                   stderr);
        return 1;
    }
    const launcher::PreparedCopy copy = launcher::PrepareUserCopy(source, data);
    if (!copy.ok) {
        std::fprintf(stderr, "vestibar: %s\n", copy.problem.c_str());
        return 1;
    }
    // Kept files are a notice, not a failure. They go to standard error so that with --prepare
    // standard output carries the folder alone, ready for a script to read.
    for (const std::string& file : copy.kept) {
        std::fprintf(stderr, "vestibar: kept your %s: it differs from the one the package brought before\n",
                     file.c_str());
    }
    if (prepareOnly) {
        std::printf("%s\n", copy.folder.c_str());
        return 0;
    }
    const std::string start = copy.folder + "/start";
    std::vector<std::string> command{start};
    if (repair) {
        command.emplace_back("--repair");
    }
    // On success the client takes over this process, so its exit code becomes the command's own.
    // The lines below therefore run only when the start failed, with the error number as the
    // reason.
    const int error = platform::ReplaceProcess(command, copy.folder);
    std::fprintf(stderr, "vestibar: cannot start %s: %s\n", start.c_str(), std::strerror(error));
    return 1;
}
