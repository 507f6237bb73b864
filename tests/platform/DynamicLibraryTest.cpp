/*
 * Loads a small test library and checks lookup by name, the error texts of failed loads and who
 * owns the handle after a move. Symbol returns null on an object without a library, so the tests
 * use it together with IsLoaded to tell whether an object still holds one.
 */
#include "platform/DynamicLibrary.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace platform {
namespace {

const std::string kLibrary = std::string(VESTIBAR_TEST_BIN_DIR) + "/libvestibar_test_library.so";

TEST(DynamicLibraryTest, ExportedFunctionsAndDataAreFoundByName) {
    DynamicLibrary library;
    ASSERT_TRUE(library.Load(kLibrary)) << library.LastError();
    EXPECT_TRUE(library.IsLoaded());
    // An exported name carries no signature, so the type written here must match the library's
    // function; nothing checks it.
    auto* add = library.Function<int(int, int)>("vestibar_test_add");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(40, 2), 42);
    // For data, Symbol gives the address of the variable, so the value is read through the
    // pointer.
    auto* value = static_cast<int*>(library.Symbol("vestibar_test_value"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 42);
    EXPECT_EQ(library.Symbol("vestibar_test_missing"), nullptr);
}

TEST(DynamicLibraryTest, ProgramPathWithBackslashesLoads) {
    std::string path = kLibrary;
    std::replace(path.begin(), path.end(), '/', '\\');
    DynamicLibrary library;
    EXPECT_TRUE(library.Load(path)) << library.LastError();
}

TEST(DynamicLibraryTest, FailedLoadsSayWhy) {
    const struct {
        std::string path;
        std::string inError;
    } cases[] = {
        {std::string(VESTIBAR_TEST_BIN_DIR) + "/libmissing.so", "libmissing.so"},
        // Not a library at all.
        {std::string(VESTIBAR_SOURCE_DIR) + "/CMakeLists.txt", "CMakeLists.txt"},
        // A bare name means a file in the current folder, not a system library.
        {"libc.so.6", "libc.so.6"},
        {"", "empty"},
    };
    for (const auto& c : cases) {
        // A new object for each case, so that neither a handle nor an error text from the case
        // before can satisfy the checks.
        DynamicLibrary library;
        EXPECT_FALSE(library.Load(c.path)) << c.path;
        EXPECT_FALSE(library.IsLoaded());
        EXPECT_NE(library.LastError().find(c.inError), std::string::npos) << library.LastError();
        EXPECT_EQ(library.Symbol("vestibar_test_add"), nullptr);
    }
}

TEST(DynamicLibraryTest, UnloadAndMoveHandOverTheHandle) {
    DynamicLibrary library;
    ASSERT_TRUE(library.Load(kLibrary));
    // The handle must leave the source, or both objects would release it. The symbol is therefore
    // gone from library but still found through moved.
    DynamicLibrary moved(std::move(library));
    // The moved-from state is what is tested here.
    // NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.Symbol("vestibar_test_add"), nullptr);
    // NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_NE(moved.Symbol("vestibar_test_add"), nullptr);

    DynamicLibrary assigned;
    // Assignment has to hand the handle over just as construction does; Unload then leaves the
    // object empty, like one that never loaded.
    assigned = std::move(moved);
    EXPECT_TRUE(assigned.IsLoaded());
    assigned.Unload();
    EXPECT_FALSE(assigned.IsLoaded());
    EXPECT_EQ(assigned.Symbol("vestibar_test_add"), nullptr);
}

} // namespace
} // namespace platform
