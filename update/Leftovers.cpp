/*
 * Names the updater's temporary files after the running process and deletes those whose process
 * has ended. PrivateTempName and VersionTempPrefix build the names, and RemoveLeftovers reads the
 * process id back with PidAfter, so both sides must keep to the same pattern. It sweeps the tree
 * below the program folder first and the temporary folder after it. Partial downloads carry no
 * process id and are left to RemovePartials.
 */
#include "update/Leftovers.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace update {

namespace fs = std::filesystem;

namespace {

// The process id in `name` when it reads "<prefix><pid>-<rest>", else nullopt.
std::optional<int> PidAfter(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    name.remove_prefix(prefix.size());
    long long pid = 0;
    std::size_t digits = 0;
    // Ten digits are enough for the highest id, 2147483647, and cannot overflow pid. An eleventh
    // digit stands where the "-" must be, so a longer number is refused below.
    // ".download-4711-0.tmp" after ".download-" gives 4711.
    while (digits < name.size() && digits < 10 && name[digits] >= '0' && name[digits] <= '9') {
        pid = pid * 10 + (name[digits] - '0');
        ++digits;
    }
    if (digits == 0 || digits >= name.size() || name[digits] != '-' || pid <= 0 || pid > 0x7fffffff) {
        return std::nullopt;
    }
    return static_cast<int>(pid);
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A process that can no longer be asked about counts as running: its file is kept.
bool Ended(int pid) {
    return pid != platform::CurrentProcessId() && platform::WaitForProcessEnd(pid, 0);
}

} // namespace

// The atomic counter gives two threads different names. RemoveLeftovers knows only the kinds
// "download" and "settings" for files and "unpack" for folders; a new kind must be added there, or
// its files stay behind after a crash.
std::string PrivateTempName(const std::string& folder, std::string_view kind) {
    static std::atomic<unsigned> counter{0};
    return folder + "/." + std::string(kind) + "-" + std::to_string(platform::CurrentProcessId()) + "-" +
           std::to_string(counter++) + ".tmp";
}

void RemovePartials(const std::string& programFolder) {
    const fs::path folder = fs::path(programFolder) / kPartialFolder;
    std::error_code ec;
    // The link itself is examined, not its target, so a symbolic link in the folder's place is
    // left alone with all it points to.
    if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) {
        return;
    }
    for (const std::string& name : platform::ListFolder(folder.string())) {
        if (EndsWith(name, ".part")) {
            fs::remove(folder / name, ec);
        }
    }
    fs::remove(folder, ec); // only when empty
}

std::string VersionTempPrefix() {
    // The closing "-" is what PidAfter needs to see where the id ends; it also keeps the prefix of
    // process 47 from matching files of process 4711.
    return "VER" + std::to_string(platform::CurrentProcessId()) + "-";
}

int RemoveLeftovers(const std::string& programFolder) {
    int removed = 0;
    std::error_code ec;
    // Paths are gathered first and deleted after the walk, because removing entries under a
    // running directory iterator could upset it.
    std::vector<fs::path> doomed;
    for (auto it = fs::recursive_directory_iterator(programFolder,
                                                    fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() != '.') {
            continue;
        }
        const fs::file_type type = it->symlink_status(ec).type();
        std::optional<int> pid;
        if (type == fs::file_type::regular && EndsWith(name, ".tmp")) {
            for (const std::string_view kind : {".download-", ".settings-"}) {
                pid = pid ? pid : PidAfter(name, kind);
            }
        } else if (type == fs::file_type::directory) {
            pid = PidAfter(name, ".unpack-");
            // No folder whose name starts with "." is entered. An unpack folder is therefore
            // listed once and removed whole, instead of its contents being judged one by one.
            it.disable_recursion_pending();
        }
        if (pid && Ended(*pid)) {
            doomed.push_back(it->path());
        }
    }
    for (const fs::path& path : doomed) {
        if (fs::remove_all(path, ec) > 0) {
            ++removed;
        }
    }
    // Only this user's own files: the temporary folder is shared, and its sticky bit keeps the files
    // of others out of reach anyway.
    const std::string temp = platform::TempFolder();
    for (const std::string& name : platform::ListFolder(temp)) {
        const std::optional<int> pid = PidAfter(name, "VER");
        const fs::path path = fs::path(temp) / name;
        if (!pid || !EndsWith(name, ".tmp") ||
            fs::symlink_status(path, ec).type() != fs::file_type::regular || !Ended(*pid)) {
            continue;
        }
        if (platform::IsOwnedByCurrentUser(path.string()) && fs::remove(path, ec)) {
            ++removed;
        }
    }
    return removed;
}

void HoldPoint(std::string_view point) {
    static const char* const setting = std::getenv("VESTIBAR_UPDATE_HOLD");
    if (setting == nullptr) {
        return;
    }
    const std::string_view text(setting);
    // The first colon splits the setting, so the marker's path may contain colons but the point's
    // name may not.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.substr(0, colon) != point) {
        return;
    }
    // The stream is a temporary object, so the marker is written and closed before the endless
    // wait begins.
    std::ofstream(std::string(text.substr(colon + 1))) << point << "\n";
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

} // namespace update
