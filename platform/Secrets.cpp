#include "platform/Secrets.h"

#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace platform {

void SecureClear(void* data, std::size_t size) {
    if (data != nullptr && size > 0) {
        ::explicit_bzero(data, size);
    }
}

void SecureClear(std::string& text) {
    SecureClear(text.data(), text.capacity());
}

void SecureClear(std::u16string& text) {
    SecureClear(text.data(), text.capacity() * sizeof(char16_t));
}

void SecureClear(std::vector<std::uint8_t>& bytes) {
    SecureClear(bytes.data(), bytes.capacity());
}

void SecureClear(std::vector<char>& bytes) {
    SecureClear(bytes.data(), bytes.capacity());
}

bool ForbidCoreDumps() {
    const rlimit none{0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    const bool hidden = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return limited && hidden;
}

bool IsDumpable() {
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0;
}

std::uint64_t CoreFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

} // namespace platform
