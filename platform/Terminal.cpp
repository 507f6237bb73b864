#include "platform/Terminal.h"

#include <cerrno>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

// Reads up to the line end straight from the descriptor: a stdio buffer would keep bytes that later
// readers of standard input (the verification code) expect to find there.
std::optional<std::string> ReadLineFromDescriptor(int fd) {
    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (line.empty()) {
                return std::nullopt;
            }
            break;
        }
        if (c == '\n') {
            break;
        }
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

// Switches the echo off for its lifetime.
class CEchoOff {
public:
    explicit CEchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            quiet.c_lflag |= ECHONL;
            active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~CEchoOff() {
        if (active_) {
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        }
    }
    CEchoOff(const CEchoOff&) = delete;
    CEchoOff& operator=(const CEchoOff&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

} // namespace

bool StandardInputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool StandardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

std::optional<std::string> ReadSecretLine(std::string_view prompt) {
    if (!StandardInputIsTerminal()) {
        return ReadLineFromDescriptor(STDIN_FILENO);
    }
    CEchoOff quiet(STDIN_FILENO);
    std::fwrite(prompt.data(), 1, prompt.size(), stderr);
    std::fflush(stderr);
    return ReadLineFromDescriptor(STDIN_FILENO);
}

} // namespace platform
