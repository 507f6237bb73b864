#include "cli/CommandLine.h"

#include <cctype>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

namespace cli {

namespace {

// Text as roff shows it as it stands: backslashes and minus signs escaped, no line taken for a request.
std::string Roff(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && (c == '.' || c == '\'')) {
            out += "\\&";
        }
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

// "Usage: NAME [OPTIONS] ARGS" without its label and line end.
std::string Synopsis(const CLI::App& app, const std::string& name) {
    const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
    std::string usage = formatter ? formatter->make_usage(&app, name) : name;
    const std::size_t colon = usage.find(": ");
    if (colon != std::string::npos && usage.compare(0, colon, "Usage") == 0) {
        usage.erase(0, colon + 2);
    }
    while (!usage.empty() && (usage.back() == '\n' || usage.back() == ' ')) {
        usage.pop_back();
    }
    return usage;
}

// The arguments first, then the options; a sub-command's copies of the help flags are left out.
void Options(const CLI::App& app, bool sub, std::string& page) {
    const auto shown = [&](const CLI::Option* o) {
        return !o->get_group().empty() && !(sub && (o == app.get_help_ptr() || o == app.get_help_all_ptr()));
    };
    for (const bool positional : {true, false}) {
        for (const CLI::Option* option : app.get_options(shown)) {
            if (option->nonpositional() == positional) {
                continue;
            }
            page += ".TP\n.B " + Roff(option->get_name(true, true));
            const std::string type = option->get_type_name();
            if (!positional && !type.empty() && option->get_items_expected_max() > 0) {
                page += " \\fI" + Roff(type) + "\\fR";
            }
            page += "\n" + Roff(option->get_description()) +
                    (!positional && option->get_required() ? " (required)" : "") + "\n";
        }
    }
}

} // namespace

std::string ManPage(CLI::App& app) {
    const std::string name = app.get_name();
    std::string upper = name;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::string page = ".TH " + Roff(upper) + " 1 \"\" \"vestibar " + Version() + "\" \"User Commands\"\n";
    page += ".SH NAME\n" + Roff(name) + " \\- " + Roff(app.get_description()) + "\n";
    page += ".SH SYNOPSIS\n.B " + Roff(Synopsis(app, name)) + "\n";
    page += ".SH OPTIONS\n";
    Options(app, false, page);
    const std::vector<CLI::App*> subs = app.get_subcommands([](CLI::App*) { return true; });
    if (!subs.empty()) {
        page += ".SH COMMANDS\n";
        for (CLI::App* sub : subs) {
            page += ".SS \"" + Roff(Synopsis(*sub, name + " " + sub->get_name())) + "\"\n";
            page += Roff(sub->get_description()) + "\n";
            Options(*sub, true, page);
            if (!sub->get_footer().empty() && sub->get_footer() != app.get_footer()) {
                page += ".PP\n" + Roff(sub->get_footer()) + "\n";
            }
        }
    }
    if (!app.get_footer().empty()) {
        page += ".SH NOTES\n" + Roff(app.get_footer()) + "\n";
    }
    return page;
}

const char* Version() {
    return VESTIBAR_VERSION;
}

void Prepare(CLI::App& app, const std::string& name) {
    app.name(name);
    app.set_version_flag("--version", name + " " + Version(), "print the program's name and version");
    app.set_help_flag("-h,--help", "print this help");
    // Without a group the flag is left out of the help.
    app.add_flag_callback(
           "--man-page",
           [&app] {
               std::cout << ManPage(app) << std::flush;
               throw CLI::Success();
           },
           "print the manual page")
        ->group("")
        ->configurable(false);
}

namespace {

// CLI11 knows nothing of arguments it passes on; the usage line says what they are.
class PassedOnUsage final : public CLI::Formatter {
public:
    explicit PassedOnUsage(std::string arguments) : arguments_(std::move(arguments)) {}
    std::string make_usage(const CLI::App*, std::string name) const override {
        return "Usage: " + name + " [OPTIONS] " + arguments_ + "\n";
    }

private:
    std::string arguments_;
};

} // namespace

void Prepare(CLI::App& app, const std::string& name, const std::string& arguments) {
    Prepare(app, name);
    app.prefix_command();
    app.formatter(std::make_shared<PassedOnUsage>(arguments));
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
    } catch (const CLI::Success&) {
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
