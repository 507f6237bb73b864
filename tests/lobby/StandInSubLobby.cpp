// A stand-in for a sub-lobby program, started the way the client starts one:
//   standin_sublobby <shared block> <shared event> [<LC shared block>]
//
// Each run appends what it received to "standin.log" in its working folder: a line "run", then
// "argc=N", "argN=..." for every argument, "cwd=...", "descriptors=0,1,2" (each descriptor it was started
// with), "block=<the shared block's text>" and "LC.key=value" for every pair of the LC block.
//
// "standin.txt" in the working folder steers it, one line per run (run 1 reads the first line, and the last
// line serves every run after it), each a list of key=value; pairs (all optional):
//   exittype=TEXT   stored in the shared block as it stands (nothing stored when absent)
//   signal=N        how often to signal the shared event (default 1)
//   crash=1         dies of a fault after storing the exit type, before signalling
//   hold=MS         leaves a copy of itself running that keeps both blocks open for MS milliseconds
// Run as "standin_sublobby --hold <block> <LC block> MS" it is that copy.

#include "app/SharedMem.h"
#include "platform/FileSystem.h"
#include "platform/NamedEvent.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

int Hold(const std::string& block, const std::string& lcBlock, int milliseconds) {
    app::CSharedMemMap shared;
    app::CSharedMemMap lc;
    shared.Open(block, app::kSharedBlockSize);
    lc.Open(lcBlock, app::kLcSharedBlockSize);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return 0;
}

// The descriptors this process was started with, in the order the kernel lists them: read before it
// opens anything itself.
std::string HeldDescriptors() {
    std::vector<int> held;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        held.push_back(std::atoi(entry.path().filename().c_str()));
    }
    std::sort(held.begin(), held.end());
    std::string text;
    for (const int fd : held) {
        // The listing's own descriptor is closed again by now.
        if (std::filesystem::exists("/proc/self/fd/" + std::to_string(fd))) {
            text += (text.empty() ? "" : ",") + std::to_string(fd);
        }
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const std::string descriptors = HeldDescriptors();
    if (argc == 5 && std::string(argv[1]) == "--hold") {
        return Hold(argv[2], argv[3], std::atoi(argv[4]));
    }
    const std::string log = platform::ReadWholeFile("standin.log").value_or(std::string());
    std::size_t run = 0;
    for (const std::string& line : Lines(log)) {
        run += line == "run" ? 1 : 0;
    }
    const std::vector<std::string> control =
        Lines(platform::ReadWholeFile("standin.txt").value_or(std::string()));
    std::string steer;
    if (!control.empty()) {
        steer = control[std::min(run, control.size() - 1)];
    }
    std::string exitType;
    bool storeExitType = false;
    int signals = 1;
    bool crash = false;
    int hold = 0;
    for (const auto& [key, value] : app::ParseSharedText(steer)) {
        if (key == "exittype") {
            exitType = value;
            storeExitType = true;
        } else if (key == "signal") {
            signals = std::atoi(value.c_str());
        } else if (key == "crash") {
            crash = value == "1";
        } else if (key == "hold") {
            hold = std::atoi(value.c_str());
        }
    }

    std::ostringstream report;
    report << "run\nargc=" << argc << '\n';
    for (int i = 1; i < argc; ++i) {
        report << "arg" << i << '=' << argv[i] << '\n';
    }
    report << "cwd=" << std::filesystem::current_path().string() << '\n';
    report << "descriptors=" << descriptors << '\n';
    app::CSharedMemMap shared;
    const bool opened = argc >= 3 && shared.Open(argv[1], app::kSharedBlockSize);
    if (opened) {
        std::string text(app::kSharedBlockSize + 1, '\0');
        shared.getMemory(text.data(), app::kSharedBlockSize);
        report << "block=" << text.c_str() << '\n';
    }
    std::string lcName;
    if (argc == 4) {
        lcName = argv[3];
        app::CSharedMemMap lc;
        if (lc.Open(argv[3], app::kLcSharedBlockSize)) {
            std::string text(app::kLcSharedBlockSize + 1, '\0');
            lc.getMemory(text.data(), app::kLcSharedBlockSize);
            for (const auto& [key, value] : app::ParseSharedText(text.c_str())) {
                report << "LC." << key << '=' << value << '\n';
            }
        }
    }
    std::ofstream("standin.log", std::ios::binary | std::ios::app) << report.str();
    if (!opened) {
        return 3;
    }

    if (hold > 0) {
        platform::Process::Spawn(
            {platform::ExecutablePath(), "--hold", argv[1], lcName, std::to_string(hold)});
    }
    if (storeExitType) {
        // Stored as text, by the block's pair rules, keeping the other pairs: a sub-lobby may write anything.
        std::string text(app::kSharedBlockSize + 1, '\0');
        shared.getMemory(text.data(), app::kSharedBlockSize);
        std::string rebuilt;
        bool replaced = false;
        for (const auto& [key, value] : app::ParseSharedText(text.c_str())) {
            rebuilt += key + "=" + (key == "exittype" ? exitType : value) + ";";
            replaced = replaced || key == "exittype";
        }
        if (!replaced) {
            rebuilt += "exittype=" + exitType + ";";
        }
        if (!shared.setMemory(rebuilt.c_str(), rebuilt.size() + 1)) {
            return 4;
        }
    }
    if (crash) {
        std::raise(SIGSEGV);
    }
    platform::NamedEvent event;
    if (signals > 0 && !event.Open(argv[2])) {
        return 5;
    }
    for (int i = 0; i < signals; ++i) {
        event.Signal();
    }
    return 0;
}
