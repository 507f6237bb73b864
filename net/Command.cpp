/*
 * Folds bytes into a 32-bit check value and draws command ids; the two functions share no state.
 */
#include "net/Command.h"

#include <array>
#include <mutex>
#include <random>

namespace net {

std::uint32_t XorCheck(std::span<const std::uint8_t> bytes) {
    std::uint32_t check = 0;
    std::size_t full = bytes.size() / 8 * 8;
    for (std::size_t i = 0; i < full; i += 8) {
        check ^= ReadLe32(bytes, i) ^ ReadLe32(bytes, i + 4);
    }
    if (full < bytes.size()) {
        // Trailing bytes 01 02 03 04 05 give the words 0x04030201 and 0x00000005, so the tail
        // contributes 0x04030204.
        std::array<std::uint8_t, 8> last{};
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(full), bytes.end(), last.begin());
        check ^= ReadLe32(last, 0) ^ ReadLe32(last, 4);
    }
    return check;
}

std::uint32_t NextCommandId() {
    // One engine serves all threads, so the lock covers each draw.
    static std::mutex lock;
    static std::minstd_rand engine{std::random_device{}()};
    std::lock_guard guard(lock);
    return static_cast<std::uint32_t>(engine() % 32768U);
}

} // namespace net
