#include "cli/CommandLine.h"

#include <iostream>

namespace cli {

const char* Version() {
    return VESTIBAR_VERSION;
}

void Prepare(CLI::App& app, const std::string& name) {
    app.name(name);
    app.set_version_flag("--version", name + " " + Version(), "print the program's name and version");
    app.set_help_flag("-h,--help", "print this help");
}

std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help() << std::flush;
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All) << std::flush;
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << std::endl;
        return 0;
    } catch (const CLI::ParseError& error) {
        // CLI11 answers each kind of mistake with a code of its own (104 for a value of the wrong type,
        // 106 for a missing argument, 109 for one too many); to a caller they are all a wrong command line.
        // The help follows the sub-command the mistake was made in.
        std::string name = app.get_name();
        for (const CLI::App* sub = &app; !sub->get_subcommands().empty();) {
            sub = sub->get_subcommands().back();
            name += " " + sub->get_name();
        }
        std::cerr << name << ": " << error.what() << "\n" << app.help() << std::flush;
        return kUsageError;
    }
    return std::nullopt;
}

} // namespace cli
