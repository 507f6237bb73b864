#include "app/Settings.h"
#include "platform/ComponentRegistry.h"
#include "platform/DynamicLibrary.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"
#include "tests/update/ControlStore.h"
#include "tests/update/StandIn.h"
#include "tests/update/TempFolder.h"
#include "tools/sim/UpdateServer.h"
#include "update/FlashCtrl.h"
#include "update/FlashStep.h"
#include "update/Signature.h"
#include "update/TreeSigning.h"
#include "update/Updater.h"

#include <algorithm>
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
    // Must stay above registry_, which is made without a path and so takes its file from the store
    // folder set at that moment. In the other order the tests would work on the store that was in
    // place before.
    StoreOverride store_;
    ComponentRegistry registry_;
};

// The text is the upper 16 bits as a decimal number, followed by "0000": 0x000B0003 has 11 in the
// upper half, which gives "110000", and the 3 is dropped. The half is read without a sign, so
// 0x80000000 gives 32768 and not a negative number.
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
    // Four zeros mean that no control could be asked. A control that reports the raw version 0
    // would give five, as the test above shows.
    EXPECT_EQ(CFlashCtrl().GetFlashVersionText(), "0000");
    const struct {
        std::string library;
        const char* text;
    } cases[] = {{ControlLibrary("10"), "100000"},
                 {ControlLibrary("11"), "110000"},
                 {ControlLibrary("bare"), "0000"},
                 {store_ / "missing.so", "0000"}};
    for (const auto& c : cases) {
        // Registering again replaces the library of the round before, so the entries need no
        // clean-up between them.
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

    // Here refusals is how many registration calls in a row the control turns down. With 1, the
    // first call fails, the safe versions are removed and the second call succeeds. With 2, the
    // second call fails as well and there is no third. The values stay removed even then.
    const struct {
        int refusals;
        int calls;
        bool registered;
        bool safeVersionsGone;
    } cases[] = {{0, 1, true, false}, {1, 2, true, true}, {2, 2, false, true}};
    for (const auto& c : cases) {
        // UnregisterClass returns false when there was nothing to remove, as in the first round.
        // The second half accepts that, as long as no class is left.
        ASSERT_TRUE(registry_.UnregisterClass(kFlashProgramId) || !registry_.ClassLibrary(kFlashProgramId));
        for (const char* name : {"6.0", "7.0", "8.0", "9.0", "10.0"}) {
            ASSERT_TRUE(registry_.SetValue(RegistryRoot::LocalMachine, kSafeVersionsKey, name, "1"));
        }
        setRefusals(c.refusals);
        EXPECT_EQ(CFlashCtrl().RegisterControl(library), c.registered) << c.refusals;
        // The counts belong to one round each and do not add up over the loop: the expected 1, 2
        // and 2 hold only because the counting starts afresh with each round.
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

// The two libraries fail at different points: the bare one is a real library without a control's
// functions, while the other file does not exist at all. Neither may leave a class entry behind.
TEST_F(FlashStoreTest, ALibraryThatIsNoControlIsNotRegistered) {
    for (const std::string& library : {ControlLibrary("bare"), store_ / "missing.so"}) {
        EXPECT_FALSE(CFlashCtrl().RegisterControl(library)) << library;
    }
    EXPECT_EQ(registry_.ClassLibrary(kFlashProgramId), std::nullopt);
}

// A major version of 11 gives 11 * 10000 = 110000, the same scale as the text of a registered
// control. This number is read by path, without any registration, and a file that has no such
// version gives no number instead of 0.
TEST(ControlFileVersionTest, TheFileVersionsMajorPartCountsInTenThousands) {
    EXPECT_EQ(ReadControlFileVersionNumber(ControlLibrary("11")), 110000);
    EXPECT_EQ(ReadControlFileVersionNumber(ControlLibrary("10")), 100000);
    EXPECT_EQ(ReadControlFileVersionNumber(ControlLibrary("bare")), std::nullopt);
    EXPECT_EQ(ReadControlFileVersionNumber("/nonexistent/control.so"), std::nullopt);
}

// Reading skips leading spaces, takes a sign and stops at the first character that is no digit, so
// "12abc" gives 12. Text without a leading number gives 0, and numbers beyond 32 bits stop at the
// nearest limit instead of wrapping round.
TEST(DecimalValueTest, NumbersAreReadTheUsualWay) {
    const struct {
        std::u16string_view text;
        std::int32_t value;
    } cases[] = {{u"110000", 110000},
                 {u"  110000 ", 110000},
                 {u"12abc", 12},
                 {u"-5", -5},
                 {u"+7", 7},
                 {u"0000", 0},
                 {u"abc", 0},
                 {u"", 0},
                 {u"99999999999", 2147483647},
                 {u"-99999999999", -2147483647 - 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(DecimalValue(c.text), c.value) << platform::WideToUtf8(c.text);
    }
}

// Gives the same answer to both ways of asking, so a test does not depend on which of them the
// code under test uses.
class FixedVersion final : public platform::OsVersionProvider {
public:
    explicit FixedVersion(platform::OsVersion version) : version_(version) {}
    std::optional<platform::OsVersion> ReadExtended() override { return version_; }
    std::optional<platform::OsVersion> ReadBasic() override { return version_; }

private:
    platform::OsVersion version_;
};

// Only 6.0 and 6.1 lead to "runas"; the versions on either side, 5.1 and 6.2, use "open". The last
// case has the number 6.1 but false in its first field, which shows that the number alone does not
// decide.
TEST(PluvaneLaunchTest, ElevationIsAskedForOnlyOnVistaAndSeven) {
    // The path of pluvane is built from this folder, while the control's path is passed on as
    // given. Both are quoted, so a space in a folder name would not split them.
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
        const PluvaneLaunch launch = BuildPluvaneLaunch("/opt/vestibar/flash11.ocx");
        EXPECT_EQ(launch.verb, c.verb) << c.version.major << "." << c.version.minor;
        EXPECT_EQ(launch.program, "\"/opt/vestibar/pluvane\"");
        EXPECT_EQ(launch.parameters, "\"--lobby\" \"/opt/vestibar/flash11.ocx\"");
    }
    // The provider is shared by the whole process, so the made-up version must not stay in place
    // for later tests.
    platform::SetOsVersionProvider(nullptr);
}

class FlashInstallTest : public FlashStoreTest {
protected:
    // The members below are initialized before this body runs, in the order of their declaration,
    // so program_ and control_ can be used here. That order must stay: control_ is built from
    // program_, and program_ from folder_.
    FlashInstallTest() {
        fs::create_directories(program_);
        updatetest::InstallStandIn(program_, "pluvane");
        updatetest::WriteFile(control_, "control bytes");
    }

    TempFolder folder_;
    fs::path program_ = folder_.Path() / "program";
    std::string control_ = (program_ / "flash11.ocx").string();
    app::ScopedModuleFolder moduleFolder_{program_.string()};
};

TEST_F(FlashInstallTest, TheInstalledNumberComesFromTheRegisteredControl) {
    EXPECT_EQ(InstalledFlashVersion(), 0);
    ASSERT_TRUE(registry_.RegisterClass(kFlashProgramId, ControlLibrary("10")));
    EXPECT_EQ(InstalledFlashVersion(), 100000);
}

TEST_F(FlashInstallTest, PluvaneGetsTheControlFileAndIsWaitedFor) {
    InstallFlashControl(control_);
    // The record exists as soon as the call returns: the wait covered pluvane's whole run.
    EXPECT_EQ(updatetest::StandInRecord(program_, "pluvane"),
              "arg:--lobby\narg:" + control_ + "\nfile:\ncontrol bytes");
    // The system folder lies inside the component store, so the directories made for the control
    // end up in the test's own folder and not in the real system.
    EXPECT_TRUE(fs::is_directory(store_.Path() / "system/Macromed/Flash"));
}

// A program that cannot be started must neither throw out of the install nor cost the control
// file, which is still there afterwards.
TEST_F(FlashInstallTest, AMissingPluvaneEndsTheInstallAsIfItHadRun) {
    fs::remove(program_ / "pluvane");
    InstallFlashControl(control_);
    EXPECT_TRUE(fs::exists(control_));
    EXPECT_EQ(updatetest::StandInRecord(program_, "pluvane"), "");
}

// The Flash step of a whole main update, with this host plugged into the updater.
class RecordingObserver final : public CUpdateObserver {
public:
    void Started() override {}
    void CheckDone() override {}
    void Progress(std::uint32_t, std::uint32_t) override {}
    void Finished(bool, std::int32_t) override {}
    void FileStarted(std::u16string_view file) override {
        events += "started " + platform::WideToUtf8(file) + ";";
    }
    void Error(std::u16string_view file, std::int32_t code) override {
        events += "error " + platform::WideToUtf8(file) + " " + std::to_string(code) + ";";
    }
    void FileFinished() override { events += "finished;"; }
    // One string for all events, so that a single comparison checks their order, their number and
    // that no error came between them.
    std::string events;
};

class TestFlashUpdateHost final : public CUpdateHost {
public:
    void ShowErrorMessage(std::int32_t) override {}
};

class FlashUpdateTest : public FlashInstallTest {
protected:
    // The local file and the published version file both say ini=1, so the ini files give no
    // reason for an update and the Flash entry is all that differs.
    FlashUpdateTest() {
        updatetest::WriteFile(
            program_ / "system.ini",
            "[update]\ndir=up\n[version]\nini=1\n[defaultlang]\nlang=1\n[language]\n1=en-us\n");
        keys_ = GenerateKeyPair().value();
        // The base fixture has put a control file here. Without it, the file that pluvane records
        // must have come from the server.
        fs::remove(control_);
    }

    // Publishes a control file and a signed version file asking for `ocx`.
    void Publish(const std::string& ocx) {
        updatetest::WriteFile(server_ / "up/version.ini", "[version]\nini=1\n[Flash]\nocx=" + ocx + "\n");
        updatetest::WriteFile(server_ / "up/flash11.ocx", updatetest::ReadFile(ControlLibrary("11")));
        SignTree(server_.Path().string(), keys_.privateKey, NowSeconds() + 3600);
    }

    bool RunUpdate() {
        sim::UpdateServer server(server_.Path().string());
        if (!server.Start()) {
            return false;
        }
        UpdaterOptions options;
        options.settingsPath = platform::Utf8ToWide((program_ / "system.ini").string());
        options.programName = "start";
        options.trustedKeys = {keys_.publicKey};
        options.runningCopiesIdentity = (program_ / "start").string();
        options.stateFolder = (server_.Path() / "state").string();
        options.host = &host_;
        CUpdater updater(std::move(options));
        updater.SetObserver(&observer_);
        updater.AddServer(server.BaseUrl());
        if (!updater.StartMainUpdate()) {
            return false;
        }
        const bool ok = updater.WaitForUpdates();
        updater.SetObserver(nullptr);
        requests_ = server.Requests();
        return ok;
    }

    TempFolder server_;
    KeyPair keys_;
    TestFlashUpdateHost host_;
    RecordingObserver observer_;
    std::vector<std::string> requests_;
};

// The registered control reports 100000, which is below the 110000 asked for. The record must hold
// the bytes of the version 11 library, which shows that the downloaded file reached pluvane
// unchanged.
TEST_F(FlashUpdateTest, AnOlderInstalledControlIsReplacedThroughPluvane) {
    ASSERT_TRUE(registry_.RegisterClass(kFlashProgramId, ControlLibrary("10")));
    Publish("flash11.ocx:110000");
    ASSERT_TRUE(RunUpdate());
    EXPECT_EQ(observer_.events, "started flash11.ocx;finished;");
    EXPECT_EQ(updatetest::StandInRecord(program_, "pluvane"),
              "arg:--lobby\narg:" + control_ + "\nfile:\n" + updatetest::ReadFile(ControlLibrary("11")));
}

// Installed and wanted are both 100000, so an equal number counts as new enough. The server still
// offers the version 11 library under that name: the number in the version file decides, not the
// file itself.
TEST_F(FlashUpdateTest, AControlThatIsNewEnoughIsLeftAlone) {
    ASSERT_TRUE(registry_.RegisterClass(kFlashProgramId, ControlLibrary("10")));
    Publish("flash11.ocx:100000");
    ASSERT_TRUE(RunUpdate());
    EXPECT_EQ(observer_.events, "");
    EXPECT_EQ(updatetest::StandInRecord(program_, "pluvane"), "");
    // The decision falls before the download, so the control file is not even asked for.
    EXPECT_EQ(std::count(requests_.begin(), requests_.end(), "up/flash11.ocx"), 0);
}

} // namespace
} // namespace update
