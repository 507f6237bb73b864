// Plug-ins in a program's own folder: a real image format plug-in for PNG, planted under every name and
// route a local account or an update could use, next to a copy of a real client program that draws a
// PNG picture.

#include "platform/QtPlugins.h"

#include "platform/FileSystem.h"
#include "tests/platform/ScratchFolder.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

const fs::path kBin = VESTIBAR_TEST_BIN_DIR;
const fs::path kPlugin = kBin / "libnotes_image_plugin.so";
const fs::path kThemePlugin = kBin / "libnotes_theme_plugin.so";

class QtPluginsTest : public ::testing::Test {
protected:
    // program/ holds `program`, the image plug-in as imageformats/notes.txt, imageformats/libqnotes.so and
    // platforms/libqnotes.so, the theme plug-in (loaded while the application object is made) as
    // platformthemes/libqnotestheme.so, and a qt.conf that sends Qt to elsewhere/, which holds both as well.
    void Plant(const std::string& program) {
        ASSERT_TRUE(fs::exists(kPlugin)) << kPlugin;
        fs::create_directories(folder_ / "imageformats");
        fs::create_directories(folder_ / "platforms");
        fs::create_directories(elsewhere_ / "imageformats");
        fs::create_directories(folder_ / "platformthemes");
        fs::create_directories(elsewhere_ / "platformthemes");
        fs::copy_file(kThemePlugin, folder_ / "platformthemes/libqnotestheme.so");
        fs::copy_file(kThemePlugin, elsewhere_ / "platformthemes/libqnotestheme.so");
        fs::copy_file(kBin / program, folder_ / program);
        for (const fs::path& target :
             {folder_ / "imageformats/notes.txt", folder_ / "imageformats/libqnotes.so",
              folder_ / "platforms/libqnotes.so", elsewhere_ / "imageformats/libqnotes.so"}) {
            fs::copy_file(kPlugin, target);
        }
        ASSERT_TRUE(WriteWholeFile((folder_ / "qt.conf").string(), "[Paths]\nPrefix=" + elsewhere_.string() +
                                                                       "\nPlugins=" + elsewhere_.string() +
                                                                       "\n"));
    }
    int Run(const std::string& command) {
        const std::string line = "cd '" + folder_.string() + "' && env QT_QPA_PLATFORM=offscreen" +
                                 " QT_QPA_PLATFORMTHEME=notestheme VESTIBAR_PLUGIN_MARKER='" +
                                 marker_.string() + "' QT_PLUGIN_PATH='" + elsewhere_.string() + "' " +
                                 command + " > '" + (dir_.Path() / "out.txt").string() + "' 2>&1";
        return std::system(line.c_str());
    }
    bool IsPng(const fs::path& path) {
        const std::optional<std::string> bytes = ReadWholeFile(path.string());
        return bytes && bytes->rfind("\x89PNG", 0) == 0;
    }

    ScratchFolder dir_;
    const fs::path folder_ = dir_.Path() / "program";
    const fs::path elsewhere_ = dir_.Path() / "elsewhere";
    const fs::path marker_ = dir_.Path() / "marker.txt";
};

// Without the client's precautions Qt runs the planted file: the fixture shows the fault it is there for.
TEST_F(QtPluginsTest, AProgramWithQtsDefaultsRunsAPluginPlantedInItsFolder) {
    Plant("plain_png_writer");
    fs::remove(folder_ / "qt.conf");
    Run("./plain_png_writer '" + (dir_.Path() / "shot.png").string() + "'");
    const std::string marks = ReadWholeFile(marker_.string()).value_or("");
    EXPECT_NE(marks.find("theme plugin loaded"), std::string::npos) << marks;
    EXPECT_NE(marks.find("image plugin loaded"), std::string::npos) << marks;
}

TEST_F(QtPluginsTest, TheDemoSubLobbyDrawsItsPngWithoutEverLoadingAPluginFromItsFolder) {
    Plant("demo-sublobby");
    const fs::path shot = dir_.Path() / "shot.png";
    const int status = Run("env DEMO_SUBLOBBY_GRAB='" + shot.string() +
                           "' DEMO_SUBLOBBY_PRESS=none ./demo-sublobby no-block no-event");
    EXPECT_EQ(status, 0) << ReadWholeFile((dir_.Path() / "out.txt").string()).value_or("");
    EXPECT_TRUE(IsPng(shot));
    EXPECT_FALSE(fs::exists(marker_)) << ReadWholeFile(marker_.string()).value_or("");
}

TEST(QtPluginsFolderTest, TheSystemFolderIsTheOneQtWasBuiltWith) {
    const std::string folder = SystemQtPluginFolder();
    EXPECT_TRUE(fs::is_directory(folder + "/platforms")) << folder;
    EXPECT_EQ(folder.find(VESTIBAR_TEST_BIN_DIR), std::string::npos);
}

} // namespace
} // namespace platform
