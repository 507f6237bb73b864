/*
 * Checks that registry values and class registrations are kept in one file and found again
 * whatever the case of the key, the value name or the program id. The fixture gives each test a
 * temporary folder of its own, so no test sees values another one wrote. Writes go through the
 * fixture's registry, and one test reads them back through a second object on the same file. The
 * last test leaves the fixture aside and moves the store folder that a default-made registry takes
 * its file from.
 */
#include "platform/ComponentRegistry.h"

#include "tests/update/TempFolder.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using updatetest::TempFolder;

class ComponentRegistryTest : public ::testing::Test {
protected:
    // Declared before registry_, whose initializer already builds its path from this folder.
    TempFolder folder_;
    // One level below the folder, so that the first write must make the store's folder.
    ComponentRegistry registry_{folder_ / "store/registry.ini"};
};

TEST_F(ComponentRegistryTest, ValuesLiveInTheFileAndMatchWithoutCase) {
    EXPECT_FALSE(registry_.KeyExists(RegistryRoot::LocalMachine, "Software\\Maker\\Key"));
    ASSERT_TRUE(registry_.SetValue(RegistryRoot::LocalMachine, "Software\\Maker\\Key", "6.0", "a"));
    ASSERT_TRUE(registry_.SetValue(RegistryRoot::LocalMachine, "Software\\Maker\\Key", "empty", ""));

    // A second registry on the same file shares nothing with the first one but that file, so what
    // it finds must have been written out by SetValue.
    const ComponentRegistry other(registry_.File());
    EXPECT_TRUE(other.KeyExists(RegistryRoot::LocalMachine, "SOFTWARE\\maker\\key"));
    EXPECT_EQ(other.GetValue(RegistryRoot::LocalMachine, "software\\MAKER\\Key", "6.0"), "a");
    EXPECT_EQ(other.GetValue(RegistryRoot::LocalMachine, "Software\\Maker\\Key", "EMPTY"), "");
    EXPECT_EQ(other.GetValue(RegistryRoot::LocalMachine, "Software\\Maker\\Key", "7.0"), std::nullopt);
    // The same path under another root is another key.
    EXPECT_FALSE(other.KeyExists(RegistryRoot::CurrentUser, "Software\\Maker\\Key"));
    EXPECT_EQ(other.GetValue(RegistryRoot::CurrentUser, "Software\\Maker\\Key", "6.0"), std::nullopt);
}

TEST_F(ComponentRegistryTest, DeletingTellsWhetherThereWasAValue) {
    ASSERT_TRUE(registry_.SetValue(RegistryRoot::LocalMachine, "K", "one", "1"));
    ASSERT_TRUE(registry_.SetValue(RegistryRoot::LocalMachine, "K", "two", "2"));
    EXPECT_TRUE(registry_.DeleteValue(RegistryRoot::LocalMachine, "K", "ONE"));
    EXPECT_FALSE(registry_.DeleteValue(RegistryRoot::LocalMachine, "K", "one"));
    EXPECT_EQ(registry_.GetValue(RegistryRoot::LocalMachine, "K", "two"), "2");
    EXPECT_TRUE(registry_.DeleteValue(RegistryRoot::LocalMachine, "K", "two"));
    // A key exists only as long as it holds a value: deleting its last one takes the key away too.
    EXPECT_FALSE(registry_.KeyExists(RegistryRoot::LocalMachine, "K"));
    EXPECT_FALSE(registry_.DeleteValue(RegistryRoot::LocalMachine, "Missing", "two"));
}

TEST_F(ComponentRegistryTest, ClassesMapProgramIdsToLibraries) {
    EXPECT_EQ(registry_.ClassLibrary("Maker.Control"), std::nullopt);
    ASSERT_TRUE(registry_.RegisterClass("Maker.Control", "/opt/a/libcontrol.so"));
    // The ids differ only in case, so this replaces the first registration and the later library
    // wins.
    ASSERT_TRUE(registry_.RegisterClass("maker.control", "/opt/b/libcontrol.so"));
    EXPECT_EQ(registry_.ClassLibrary("MAKER.CONTROL"), "/opt/b/libcontrol.so");
    EXPECT_EQ(registry_.ClassLibrary("Maker.Other"), std::nullopt);
    EXPECT_TRUE(registry_.UnregisterClass("Maker.Control"));
    EXPECT_EQ(registry_.ClassLibrary("Maker.Control"), std::nullopt);
}

TEST_F(ComponentRegistryTest, NamesTheFileCannotHoldAreRefused) {
    // Brackets, line breaks and equals signs have a meaning of their own in an ini file, so such
    // names must be turned down, not written.
    const struct {
        const char* key;
        const char* name;
    } cases[] = {{"", "v"}, {"K", ""}, {"K[1]", "v"}, {"K\nL", "v"}, {"K", "a=b"}};
    for (const auto& c : cases) {
        EXPECT_FALSE(registry_.SetValue(RegistryRoot::LocalMachine, c.key, c.name, "x")) << c.key << c.name;
    }
    EXPECT_FALSE(registry_.RegisterClass("", "/lib.so"));
}

TEST(ComponentStoreTest, TheOverrideMovesTheRegistryAndTheSystemFolder) {
    SetComponentStoreFolder("/srv/store");
    EXPECT_EQ(ComponentStoreFolder(), "/srv/store/");
    EXPECT_EQ(SystemFolder(), "/srv/store/system");
    EXPECT_EQ(ComponentRegistry().File(), "/srv/store/registry.ini");
    // The folder is a setting of the whole process, so it must not stay in place for the tests
    // that run after this one.
    SetComponentStoreFolder("");
    EXPECT_NE(ComponentStoreFolder(), "/srv/store/");
}

} // namespace
} // namespace platform
