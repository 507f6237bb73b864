// A stand-in for a sub-lobby program, started the way the client starts one:
//   fake_sublobby <shared block> <shared event> [<LC shared block>]
// It reads the logon data from the blocks, stores "exittype" in the shared block keeping the other
// pairs, signals the event and ends.
//
// Steered by "fake_sublobby.txt" in its working folder, key=value; text (all optional):
//   exittype=N   the exit type to store (none stored when absent)
//   signal=0     end without signalling the event
// Reports what it read to "fake_sublobby.out" in its working folder, one "key=value" line each for
// certificate, playerid, language and systemid, then "LC.key=value" for every pair of the LC block.
// Exit code 0 when every step worked, otherwise the number of the step that failed.

#include "app/SharedMem.h"
#include "platform/FileSystem.h"
#include "platform/NamedEvent.h"

#include <fstream>
#include <sstream>
#include <string>

namespace {

enum Failure {
    kUsage = 2,
    kOpenShared = 3,
    kOpenLc = 4,
    kReport = 5,
    kWriteExitType = 6,
    kOpenEvent = 7,
    kSignal = 8
};

std::string ReadControl() {
    return platform::ReadWholeFile("fake_sublobby.txt").value_or(std::string());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        return kUsage;
    }
    std::string exitType;
    bool signal = true;
    for (const auto& [key, value] : app::ParseSharedText(ReadControl())) {
        if (key == "exittype") {
            exitType = value;
        } else if (key == "signal") {
            signal = value != "0";
        }
    }

    app::CSharedMemMap shared;
    if (!shared.Open(argv[1], app::kSharedBlockSize)) {
        return kOpenShared;
    }
    std::ostringstream report;
    for (const char* key : {"certificate", "playerid", "language", "systemid"}) {
        report << key << '=' << shared.GetString(key) << '\n';
    }
    if (argc == 4) {
        app::CSharedMemMap lc;
        if (!lc.Open(argv[3], app::kLcSharedBlockSize)) {
            return kOpenLc;
        }
        std::string text(app::kLcSharedBlockSize + 1, '\0');
        if (!lc.getMemory(text.data(), app::kLcSharedBlockSize)) {
            return kOpenLc;
        }
        for (const auto& [key, value] : app::ParseSharedText(text.c_str())) {
            report << "LC." << key << '=' << value << '\n';
        }
    }
    std::ofstream out("fake_sublobby.out", std::ios::binary | std::ios::trunc);
    out << report.str();
    out.close();
    if (!out) {
        return kReport;
    }

    if (!exitType.empty() && !shared.SetInt("exittype", app::ParseDecimal(exitType))) {
        return kWriteExitType;
    }
    if (signal) {
        platform::NamedEvent event;
        if (!event.Open(argv[2])) {
            return kOpenEvent;
        }
        if (!event.Signal()) {
            return kSignal;
        }
    }
    return 0;
}
