#pragma once
// SHA-256 over bytes given block by block, written as file lists and signed version files write a
// digest: 64 lower-case hexadecimal digits.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Add(std::span<const unsigned char> bytes);
    void Add(std::string_view bytes);
    // The digest of all bytes added; nullopt when the crypto library failed at any step. The object is
    // spent afterwards.
    std::optional<std::string> Hex();
    // How many bytes were added.
    std::uint64_t Size() const { return size_; }

private:
    void* context_;
    bool failed_ = false;
    std::uint64_t size_ = 0;
};

} // namespace app
