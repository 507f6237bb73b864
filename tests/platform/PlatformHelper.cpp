// A second process for the platform tests: it opens the named objects the test created, reports
// what it was started with, and ends with an exit code the test chooses.
//
//   exit <code>                          ends with <code>
//   report <file> [args...]              writes the working folder and each argument, one per line
//   descriptors <file>                   writes the number of each descriptor it holds, one per line
//   no-dumps <file>                      forbids core dumps, then writes whether it is dumpable and its core
//   limit shm-write <name> <size> <text>       writes <text> at the start of the block, then ends with 0
//   signal <name>                        signals the event, then ends with 0
//   wait <name> <code>                   waits for the event without limit, then ends with <code>
//   count <file>                         counts itself as a copy of <file>; ends with the copies counted
//   count-vanish <file>                  counts itself as a copy of <file> and ends at once without
//   destructors terminate <marker> <code>            ends at once; a destructor that would write <marker>
//   must not run create-exit <memory> <event>         creates a block and an event, then calls exit(0) while
//   they are open

#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/ProcessCounter.h"
#include "platform/Secrets.h"
#include "platform/SharedMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct WritesMarkerOnDestruction {
    std::string path;
    ~WritesMarkerOnDestruction() {
        if (!path.empty()) {
            std::ofstream(path) << "destructor ran";
        }
    }
};
WritesMarkerOnDestruction marker;

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 100;
    }
    const std::string mode = argv[1];
    if (mode == "exit" && argc == 3) {
        return std::stoi(argv[2]);
    }
    if (mode == "report" && argc >= 3) {
        std::ofstream out(argv[2]);
        out << std::filesystem::current_path().string() << '\n';
        for (int i = 3; i < argc; ++i) {
            out << argv[i] << '\n';
        }
        return out ? 0 : 101;
    }
    if (mode == "descriptors" && argc == 3) {
        std::vector<int> held;
        DIR* listing = ::opendir("/proc/self/fd");
        if (listing == nullptr) {
            return 101;
        }
        while (const dirent* entry = ::readdir(listing)) {
            // The listing's own descriptor is left out.
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(listing)) {
                held.push_back(std::atoi(entry->d_name));
            }
        }
        ::closedir(listing);
        std::sort(held.begin(), held.end());
        std::ofstream out(argv[2]);
        for (const int fd : held) {
            out << fd << '\n';
        }
        return out ? 0 : 101;
    }
    if (mode == "no-dumps" && argc == 3) {
        const bool before = platform::IsDumpable();
        const bool forbidden = platform::ForbidCoreDumps();
        std::ofstream(argv[2]) << "before=" << before << " forbidden=" << forbidden
                               << " dumpable=" << platform::IsDumpable()
                               << " core=" << platform::CoreFileLimit() << '\n';
        return 0;
    }
    if (mode == "shm-write" && argc == 5) {
        platform::SharedMemoryBlock block;
        if (!block.Open(argv[2], std::stoul(argv[3]))) {
            return 102;
        }
        auto view = block.Map();
        const std::size_t length = std::strlen(argv[4]);
        if (!view.IsValid() || length >= view.Bytes().size()) {
            return 103;
        }
        std::memcpy(view.Bytes().data(), argv[4], length);
        return 0;
    }
    if (mode == "signal" && argc == 3) {
        platform::NamedEvent event;
        return event.Open(argv[2]) && event.Signal() ? 0 : 104;
    }
    if (mode == "wait" && argc == 4) {
        platform::NamedEvent event;
        if (!event.Open(argv[2]) || event.Wait(-1) != platform::NamedEvent::WaitResult::Signalled) {
            return 105;
        }
        return std::stoi(argv[3]);
    }
    if (mode == "count" && argc == 3) {
        platform::ProcessCounter counter(argv[2]);
        return counter.IsValid() ? counter.Value() : 106;
    }
    if (mode == "count-vanish" && argc == 3) {
        static platform::ProcessCounter counter(argv[2]);
        platform::TerminateCurrentProcess(counter.IsValid() ? 0 : 106);
    }
    if (mode == "create-exit" && argc == 4) {
        platform::SharedMemoryBlock block;
        platform::NamedEvent event;
        if (!block.Create(argv[2], 64) || !event.Create(argv[3])) {
            return 107;
        }
        std::exit(0);
    }
    if (mode == "terminate" && argc == 4) {
        marker.path = argv[2];
        platform::TerminateCurrentProcess(static_cast<std::uint32_t>(std::stoul(argv[3])));
    }
    return 100;
}
