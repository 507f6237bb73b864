#include "platform/Paths.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform {

std::string NativePath(std::string_view path) {
    std::string result(path);
    for (char& c : result) {
        if (c == '\\') {
            c = '/';
        }
    }
    return result;
}

std::string ExecutablePath() {
    // readlink does not say whether it cut the target, so grow until the result leaves room.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        // A result that fills the buffer may be cut, so only a shorter one is accepted: a 256-byte
        // target is refused at 256 and read whole at 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        if (buffer.size() >= 65536) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ExecutableFolder() {
    std::string path = ExecutablePath();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // Keeps the slash: "/opt/app/run" has it at 8 and is cut to the 9 characters "/opt/app/".
    path.resize(slash + 1);
    return path;
}

std::string TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0') {
        return tmp;
    }
    return "/tmp";
}

namespace {

// An XDG base folder: the variable when it holds an absolute path, else `fallback` below $HOME.
std::string BaseFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        std::string folder(value);
        return folder.back() == '/' ? folder : folder + "/";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        return {};
    }
    std::string folder(home);
    if (folder.back() != '/') {
        folder.push_back('/');
    }
    return folder + fallback;
}

} // namespace

std::string UserStateFolder() {
    return BaseFolder("XDG_STATE_HOME", ".local/state/");
}

std::string UserDataFolder() {
    return BaseFolder("XDG_DATA_HOME", ".local/share/");
}

} // namespace platform
