#pragma once
// A component store of the test's own, and the control libraries built for the tests.

#include "platform/ComponentRegistry.h"
#include "tests/update/TempFolder.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace updatetest {

// "10" and "11" for the two major versions, "bare" for the one without a control's functions.
inline std::string ControlLibrary(const std::string& variant) {
    return std::string(VESTIBAR_TEST_BIN_DIR) + "/libtest_control_" + variant + ".so";
}

// In place from its construction to its destruction, so a member declared after it already sees it.
class StoreOverride {
public:
    StoreOverride() { platform::SetComponentStoreFolder(folder_.Path().string()); }
    ~StoreOverride() { platform::SetComponentStoreFolder(""); }
    StoreOverride(const StoreOverride&) = delete;
    StoreOverride& operator=(const StoreOverride&) = delete;
    const std::filesystem::path& Path() const { return folder_.Path(); }
    std::string operator/(std::string_view name) const { return folder_ / name; }

private:
    TempFolder folder_;
};

} // namespace updatetest
