#pragma once
// Object names that no other test run on this machine uses at the same time.

#include <atomic>
#include <random>
#include <string>
#include <string_view>

namespace platform::testing {

inline std::string UniqueName(std::string_view role) {
    static const std::string run = std::to_string(std::random_device{}());
    static std::atomic<int> sequence{0};
    return "vestibar-test-" + std::string(role) + "-" + run + "-" + std::to_string(sequence++);
}

} // namespace platform::testing
