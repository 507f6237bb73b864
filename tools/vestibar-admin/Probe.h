#pragma once
// The probe of vestibar-admin: connects to an installation's agent server the way the client does (the
// address list, the key exchange, the verification picture and, with a user name, the logon) and reports
// every event the connection raises, as text lines or JSON lines.

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace admin {

struct ProbeOptions {
    std::string folder; // installation folder: system.ini, res/xml/set.xml, agent.ini
    std::optional<std::string> user;
    // The password as given, or "-" for one line of standard input. With neither it nor a password file,
    // a user's password is asked for on the terminal (without echo), or is empty when there is none.
    std::optional<std::string> password;
    std::optional<std::string> passwordFile; // its first line is the password
    std::optional<std::string> code;         // without it the code is asked for once the picture is there
    bool json = false;
    // Asks for the verification code, nullopt when none was given; by default on standard input.
    std::function<std::optional<std::string>()> askCode;
};

// Runs the probe in a Qt event loop (made here when the program has none) and returns the exit code:
// 0 when the logon was accepted, or without a user when the picture arrived; 1 otherwise; 2 when the
// installation or the password cannot be read.
int RunProbe(const ProbeOptions& options, std::ostream& out, std::ostream& err);

} // namespace admin
