// Puts arbitrary bytes into a shared block, the way a sub-lobby could leave them, and runs the block's
// reads and writes on them. Checks that masking keeps the length and hides every certificate value the
// reading rule would find, that a reported write reads back, and that the block stays NUL-terminated.

#include "app/SharedMem.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzzing::Expect;

app::CSharedMemMap& Block() {
    static app::CSharedMemMap block;
    static const bool created = [] {
        const std::string name = "vestibar_fuzz_block_" + std::to_string(std::random_device{}());
        return block.Create(name, app::kSharedBlockSize);
    }();
    Expect(created, "the fuzzing block can be created");
    return block;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string masked = app::MaskCertificate(text);
    Expect(masked.size() == text.size(), "masking keeps the length");
    for (const auto& [key, value] : app::ParseSharedText(masked)) {
        if (key == "certificate") {
            Expect(value.find_first_not_of('*') == std::string::npos, "no certificate byte survives masking");
        }
    }

    app::CSharedMemMap& block = Block();
    // Raw bytes as another process could leave them, NUL or not.
    std::vector<char> raw(app::kSharedBlockSize, '\0');
    std::memcpy(raw.data(), data, std::min(size, raw.size()));
    const bool stored = block.setMemory(raw.data(), raw.size());
    Expect(stored == (std::memchr(raw.data(), '\0', raw.size()) != nullptr), "raw store only with a NUL");
    if (!stored) {
        block.setMemory(raw.data(), raw.size() - 1);
    }

    const std::vector<std::pair<std::string, std::string>> pairs =
        app::ParseSharedText(std::string_view(text).substr(0, std::min(text.size(), raw.size() - 1)));
    const std::string key = pairs.empty() ? std::string("exittype") : pairs[size % pairs.size()].first;
    (void)block.GetString(key);
    (void)block.GetInt(key);
    const std::string value = pairs.empty() ? std::string("5") : pairs[(size / 2) % pairs.size()].second;
    if (block.SetString(key, value)) {
        Expect(block.GetString(key) == value, "a stored value reads back");
    }
    if (block.SetInt("exittype", static_cast<std::int32_t>(size))) {
        Expect(block.GetInt("exittype") == static_cast<std::int32_t>(size), "a stored number reads back");
    }
    std::vector<char> after(app::kSharedBlockSize + 1, 'x');
    Expect(block.getMemory(after.data(), after.size()), "the block reads");
    Expect(std::memchr(after.data(), '\0', app::kSharedBlockSize) != nullptr,
           "the block stays NUL-terminated");
    return 0;
}
