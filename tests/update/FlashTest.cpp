#include "app/Settings.h"
#include "platform/ComponentRegistry.h"
#include "platform/DynamicLibrary.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"
#include "tests/update/ControlStore.h"
#include "tests/update/StandIn.h"
#include "tests/update/TempFolder.h"
#include "update/FlashCtrl.h"
#include "update/FlashStep.h"

#include <gtest/gtest.h>
#include <memory>

namespace update {
namespace {

namespace fs = std::filesystem;
using platform::ComponentRegistry;
using platform::RegistryRoot;
using updatetest::ControlLibrary;
using updatetest::StoreOverride;
using updatetest::TempFolder;

class FlashStoreTest : public ::testing::Test {
protected:
    StoreOverride store_;
    ComponentRegistry registry_;
};

TEST(FlashVersionTextTest, TheMajorVersionComesFromTheHighHalf) {
    const struct {
        std::int32_t raw;
        const char* text;
    } cases[] = {{0x000A0000, "100000"},
                 {0x000B0003, "110000"},
                 {0x00100000, "160000"},
                 {0x0000FFFF, "00000"},
                 {0, "00000"},
                 {0x7FFF0000, "327670000"},
                 {static_cast<std::int32_t>(0x80000000U), "327680000"}};
    for (const auto& c : cases) {
        EXPECT_EQ(CFlashCtrl::VersionTextFromRaw(c.raw), c.text) << std::hex << c.raw;
    }
}

TEST_F(FlashStoreTest, TheInstalledVersionIsAskedOfTheRegisteredControl) {
    EXPECT_EQ(CFlashCtrl().GetFlashVersionText(), "0000");
    const struct {
        std::string library;
        const char* text;
    } cases[] = {{ControlLibrary("10"), "100000"},
                 {ControlLibrary("11"), "110000"},
                 {ControlLibrary("bare"), "0000"},
                 {store_ / "missing.so", "0000"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(registry_.RegisterClass("ShockwaveFlash.ShockwaveFlash", c.library));
        EXPECT_EQ(CFlashCtrl().GetFlashVersionText(), c.text) << c.library;
    }
}

TEST_F(FlashStoreTest, ARefusedRegistrationIsRetriedOnceWithoutTheSafeVersions) {
    const std::string library = ControlLibrary("11");
    // Held loaded so that its call counter survives RegisterControl's own load and unload.
    platform::DynamicLibrary control;
    ASSERT_TRUE(control.Load(library));
    auto* setRefusals = control.Function<void(int)>("TestControlSetRefusals");
    auto* calls = control.Function<int()>("TestControlCalls");
    ASSERT_NE(setRefusals, nullptr);

    const struct {
        int refusals;
        int calls;
        bool registered;
        bool safeVersionsGone;
    } cases[] = {{0, 1, true, false}, {1, 2, true, true}, {2, 2, false, true}};
    for (const auto& c : cases) {
        ASSERT_TRUE(registry_.UnregisterClass(kFlashProgramId) || !registry_.ClassLibrary(kFlashProgramId));
        for (const char* name : {"6.0", "7.0", "8.0", "9.0", "10.0"}) {
            ASSERT_TRUE(registry_.SetValue(RegistryRoot::LocalMachine, kSafeVersionsKey, name, "1"));
        }
        setRefusals(c.refusals);
        EXPECT_EQ(CFlashCtrl().RegisterControl(library), c.registered) << c.refusals;
        EXPECT_EQ(calls(), c.calls) << c.refusals;
        EXPECT_EQ(registry_.ClassLibrary(kFlashProgramId),
                  c.registered ? std::optional<std::string>(library) : std::nullopt);
        for (const char* name : {"6.0", "7.0", "8.0", "9.0"}) {
            EXPECT_EQ(registry_.GetValue(RegistryRoot::LocalMachine, kSafeVersionsKey, name).has_value(),
                      !c.safeVersionsGone)
                << c.refusals << " " << name;
        }
        // Only the four values of older players are removed.
        EXPECT_EQ(registry_.GetValue(RegistryRoot::LocalMachine, kSafeVersionsKey, "10.0"), "1");
    }
}

TEST_F(FlashStoreTest, ALibraryThatIsNoControlIsNotRegistered) {
    for (const std::string& library : {ControlLibrary("bare"), store_ / "missing.so"}) {
        EXPECT_FALSE(CFlashCtrl().RegisterControl(library)) << library;
    }
    EXPECT_EQ(registry_.ClassLibrary(kFlashProgramId), std::nullopt);
}

TEST(ControlFileVersionTest, TheFileVersionsMajorPartCountsInTenThousands) {
    EXPECT_EQ(ReadControlFileVersionNumber(ControlLibrary("11")), 110000);
    EXPECT_EQ(ReadControlFileVersionNumber(ControlLibrary("10")), 100000);
    EXPECT_EQ(ReadControlFileVersionNumber(ControlLibrary("bare")), std::nullopt);
    EXPECT_EQ(ReadControlFileVersionNumber("/nonexistent/control.so"), std::nullopt);
}

TEST(FlashRequirementTest, FileAndNumberAreSplitAtTheFirstColon) {
    const struct {
        std::u16string_view ocx;
        std::u16string_view rawFile;
        std::u16string_view file;
        std::int32_t version;
    } cases[] = {{u"flash11.ocx:110000", u"flash11.ocx", u"flash11.ocx", 110000},
                 {u" flash11.ocx : 110000 ", u" flash11.ocx ", u"flash11.ocx", 110000},
                 {u"110000", u"", u"", 110000},
                 {u":110000", u"", u"", 110000},
                 {u"a.ocx:b:3", u"a.ocx", u"a.ocx", 0},
                 {u"a.ocx: 12abc", u"a.ocx", u"a.ocx", 12},
                 {u"a.ocx:-5", u"a.ocx", u"a.ocx", -5},
                 {u"a.ocx:99999999999", u"a.ocx", u"a.ocx", 2147483647},
                 {u"", u"", u"", 0}};
    for (const auto& c : cases) {
        const FlashRequirement requirement = ParseFlashRequirement(c.ocx);
        const std::string ocx = platform::WideToUtf8(c.ocx);
        EXPECT_EQ(requirement.rawFile, c.rawFile) << ocx;
        EXPECT_EQ(requirement.file, c.file) << ocx;
        EXPECT_EQ(requirement.version, c.version) << ocx;
    }
}

class FixedVersion final : public platform::OsVersionProvider {
public:
    explicit FixedVersion(platform::OsVersion version) : version_(version) {}
    std::optional<platform::OsVersion> ReadExtended() override { return version_; }
    std::optional<platform::OsVersion> ReadBasic() override { return version_; }

private:
    platform::OsVersion version_;
};

TEST(PluvaneLaunchTest, ElevationIsAskedForOnlyOnVistaAndSeven) {
    const app::ScopedModuleFolder folder("/opt/vestibar");
    const struct {
        platform::OsVersion version;
        const char* verb;
    } cases[] = {{{true, 6, 1}, "runas"},
                 {{true, 6, 0}, "runas"},
                 {{true, 5, 1}, "open"},
                 {{true, 6, 2}, "open"},
                 {{false, 6, 1}, "open"}};
    for (const auto& c : cases) {
        platform::SetOsVersionProvider(std::make_shared<FixedVersion>(c.version));
        const PluvaneLaunch launch = BuildPluvaneLaunch(u"flash11.ocx");
        EXPECT_EQ(launch.verb, c.verb) << c.version.major << "." << c.version.minor;
        EXPECT_EQ(launch.program, "\"/opt/vestibar/pluvane\"");
        EXPECT_EQ(launch.parameters, "\"--lobby\" \"/opt/vestibar/flash11.ocx\"");
    }
    platform::SetOsVersionProvider(nullptr);
}

// The update's side of the step: what it was asked to do, in order.
class RecordingHost final : public IFlashStepHost {
public:
    void FileStarted(std::u16string_view file) override {
        events += "started " + platform::WideToUtf8(file) + ";";
    }
    void Error(std::u16string_view file, std::uint32_t code) override {
        events += "error " + platform::WideToUtf8(file) + " " + std::to_string(code) + ";";
    }
    void FileFinished() override { events += "finished;"; }
    bool DownloadCheckedFile(std::u16string_view remote, std::u16string_view local) override {
        events += "download " + platform::WideToUtf8(remote) + ";";
        if (!downloadSucceeds) {
            return false;
        }
        updatetest::WriteFile(platform::WideToUtf8(local), "control bytes");
        return true;
    }
    std::uint32_t LastError() override { return 9900005; }

    bool downloadSucceeds = true;
    std::string events;
};

class FlashStepTest : public FlashStoreTest {
protected:
    FlashStepTest() {
        fs::create_directories(program_);
        updatetest::InstallStandIn(program_, "pluvane");
    }

    void Run(const std::string& versionFileText) {
        updatetest::WriteFile(program_ / "version.ini", versionFileText);
        app::CIniFile versionFile;
        versionFile.SetFile(platform::Utf8ToWide((program_ / "version.ini").string()));
        RunFlashStep(versionFile, host_);
    }

    TempFolder folder_;
    fs::path program_ = folder_.Path() / "program";
    app::ScopedModuleFolder moduleFolder_{program_.string()};
    RecordingHost host_;
};

TEST_F(FlashStepTest, AnOlderControlIsDownloadedAndHandedToPluvane) {
    ASSERT_TRUE(registry_.RegisterClass(kFlashProgramId, ControlLibrary("10")));
    Run("[Flash]\nocx = flash11.ocx : 110000\n");

    EXPECT_EQ(host_.events, "started flash11.ocx;download flash11.ocx;finished;");
    const std::string downloaded = (program_ / "flash11.ocx").string();
    EXPECT_EQ(updatetest::StandInRecord(program_, "pluvane"),
              "arg:--lobby\narg:" + downloaded + "\nfile:\ncontrol bytes");
    EXPECT_TRUE(fs::is_directory(store_.Path() / "system/Macromed/Flash"));
}

TEST_F(FlashStepTest, NothingHappensWithoutAFileOrWhenTheControlIsNewEnough) {
    const struct {
        const char* ocx;
        bool registered;
    } cases[] = {{"flash10.ocx:100000", true},
                 {"flash10.ocx:99999", true},
                 {"110000", true},
                 {"110000", false},
                 {"flash.ocx:0", false},
                 {"", false}};
    for (const auto& c : cases) {
        if (c.registered) {
            ASSERT_TRUE(registry_.RegisterClass(kFlashProgramId, ControlLibrary("10")));
        } else {
            registry_.UnregisterClass(kFlashProgramId);
        }
        host_.events.clear();
        Run(std::string("[Flash]\nocx=") + c.ocx + "\n");
        EXPECT_EQ(host_.events, "") << c.ocx;
        EXPECT_EQ(updatetest::StandInRecord(program_, "pluvane"), "") << c.ocx;
        EXPECT_TRUE(fs::is_directory(program_)) << c.ocx;
    }
}

TEST_F(FlashStepTest, AStaleCopyIsDeletedEvenWhenNoInstallFollows) {
    ASSERT_TRUE(registry_.RegisterClass(kFlashProgramId, ControlLibrary("11")));
    updatetest::WriteFile(program_ / "flash11.ocx", "left by an earlier update");
    Run("[Flash]\nocx=flash11.ocx:110000\n");
    EXPECT_EQ(host_.events, "");
    EXPECT_FALSE(fs::exists(program_ / "flash11.ocx"));
}

TEST_F(FlashStepTest, AFailedDownloadIsReportedAndPluvaneIsNotStarted) {
    host_.downloadSucceeds = false;
    Run("[Flash]\nocx=flash11.ocx:110000\n");
    EXPECT_EQ(host_.events, "started flash11.ocx;download flash11.ocx;error flash11.ocx 9900005;");
    EXPECT_EQ(updatetest::StandInRecord(program_, "pluvane"), "");
}

TEST_F(FlashStepTest, AMissingPluvaneEndsTheStepAsIfItHadRun) {
    fs::remove(program_ / "pluvane");
    Run("[Flash]\nocx=flash11.ocx:110000\n");
    EXPECT_EQ(host_.events, "started flash11.ocx;download flash11.ocx;finished;");
}

} // namespace
} // namespace update
