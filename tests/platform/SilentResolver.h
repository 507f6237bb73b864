#pragma once
// Runs a piece of a test in a child process whose name lookups never get an answer: the child has its own
// network and mount namespaces, its /etc/resolv.conf names a name server on its own loopback, and that
// server reads every query and answers none. Needs the right to make namespaces (root, in practice).

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::testing {

// What the child reported: `skipped` with the reason when the namespaces could not be made, else the
// body's own text (empty = passed).
struct SilentResolverOutcome {
    bool skipped = false;
    std::string message;
};

// The name server the child's resolver asks; `Queries` counts what it swallowed.
class SilentNameServer {
public:
    explicit SilentNameServer(int fd) : fd_(fd) {}
    // Waits up to `milliseconds` for one more query and reads it; true when one came.
    bool AwaitQuery(int milliseconds) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, milliseconds) != 1) {
            return false;
        }
        std::array<char, 1500> packet{};
        return ::recv(fd_, packet.data(), packet.size(), 0) >= 0;
    }

private:
    int fd_;
};

namespace silent_resolver_detail {

inline std::string Fail(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Everything the child needs before the body runs; a text that starts with "skip:" means no namespaces.
inline std::string Prepare(int& serverFd) {
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        return "skip: cannot make a network and mount namespace (" + std::string(std::strerror(errno)) + ")";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Fail("private mounts");
    }
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &loopback) != 0) {
        return Fail("loopback flags");
    }
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    if (::ioctl(control, SIOCSIFFLAGS, &loopback) != 0) {
        return Fail("loopback up");
    }
    ::close(control);

    serverFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(53); // the namespace is the child's own, so the fixed port is no one else's
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's address type
    if (serverFd < 0 || ::bind(serverFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return Fail("name server socket");
    }

    const char* tmp = std::getenv("TMPDIR");
    std::string conf = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/silent-resolv-XXXXXX";
    const int file = ::mkstemp(conf.data());
    // Four seconds per try, as a slow resolver that would eventually give up.
    const std::string text = "nameserver 127.0.0.1\noptions timeout:4 attempts:1\n";
    const bool written =
        file >= 0 && ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (file >= 0) {
        ::close(file);
    }
    if (!written) {
        return Fail("resolver configuration");
    }
    const bool mounted = ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    const std::string mountError = mounted ? "" : Fail("bind over /etc/resolv.conf");
    ::unlink(conf.c_str()); // the bind mount keeps the file for the child
    return mountError;
}

} // namespace silent_resolver_detail

// Runs `body` in the child and reports what it returned (empty = passed). The body must not need the
// parent's threads: only the calling thread goes on in the child.
inline SilentResolverOutcome
RunWithSilentResolver(const std::function<std::string(SilentNameServer&)>& body) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {false, silent_resolver_detail::Fail("pipe")};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return {false, silent_resolver_detail::Fail("fork")};
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        int serverFd = -1;
        std::string message = silent_resolver_detail::Prepare(serverFd);
        if (message.empty()) {
            SilentNameServer server(serverFd);
            message = body(server);
        }
        if (!message.empty()) {
            // A message that cannot be written shows as an empty one; the parent reports that too.
            if (::write(pipeFds[1], message.data(), message.size()) < 0) {
                ::_exit(1);
            }
        }
        // Straight out: the body may have left a lookup thread behind, which is what it is about.
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string message;
    std::array<char, 512> chunk{};
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], chunk.data(), chunk.size())) > 0) {
        message.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {false, "the child ended abnormally (status " + std::to_string(status) + ")"};
    }
    if (message.rfind("skip: ", 0) == 0) {
        return {true, message.substr(6)};
    }
    return {false, message};
}

} // namespace platform::testing
