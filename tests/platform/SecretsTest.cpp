#include "platform/Secrets.h"

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "tests/platform/ScratchFolder.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace platform {
namespace {

const std::string kHelper = std::string(VESTIBAR_TEST_BIN_DIR) + "/platform_test_helper";

bool AllZero(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
}

TEST(SecretsTest, ClearingWipesTheWholeBufferOfEachKindAndKeepsItsSize) {
    std::string shortText = "pw";  // inside the object
    std::string longText(40, 'p'); // on the heap
    longText.resize(3);            // a shorter text in a longer buffer
    std::u16string wide = u"secret password, wide form";
    std::vector<std::uint8_t> bytes(52, 0x70);
    std::vector<char> chars(255, 'p');
    SecureClear(shortText);
    SecureClear(longText);
    SecureClear(wide);
    SecureClear(bytes);
    SecureClear(chars);
    EXPECT_EQ(shortText, std::string(2, '\0'));
    EXPECT_TRUE(AllZero(longText.data(), longText.capacity()));
    EXPECT_EQ(longText.size(), 3U);
    EXPECT_TRUE(AllZero(wide.data(), wide.capacity() * sizeof(char16_t)));
    EXPECT_EQ(wide.size(), 26U);
    EXPECT_TRUE(AllZero(bytes.data(), bytes.size()));
    EXPECT_TRUE(AllZero(chars.data(), chars.size()));
    SecureClear(nullptr, 10); // nothing to clear: no fault
}

// In a process of its own: once set, neither can be undone for the test program.
TEST(SecretsTest, AProcessThatForbidsCoreDumpsIsNotDumpableAndLeavesNoCore) {
    testing::ScratchFolder dir;
    const std::string report = dir / "dumps.txt";
    auto process = Process::Spawn({kHelper, "no-dumps", report});
    ASSERT_TRUE(process);
    ASSERT_TRUE(process->Wait(-1));
    EXPECT_EQ(ReadWholeFile(report), "before=1 forbidden=1 dumpable=0 core=0\n");
}

} // namespace
} // namespace platform
