// vestibar-admin update continuing a partial download on a disk that fills (a 4 MiB tmpfs in a mount
// namespace of its own): the update ends with the local-file error, the installed file stays as it was
// and the partial file is dropped.

#include "tests/vestibar-admin/AdminTestSupport.h"
#include "tools/sim/UpdateServer.h"
#include "update/SignedVersionFile.h"
#include "update/TreeSigning.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using admintest::kAdmin;
using admintest::ReadText;
using admintest::WriteText;
using platform::testing::ScratchFolder;

constexpr std::size_t kBytes = 2621440; // 2.5 MiB

std::string Pattern(char seed) {
    return admintest::PatternText(kBytes, seed, 3, 241);
}

bool MountNamespacesWork() {
    std::optional<platform::Process> probe =
        platform::Process::Spawn({"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/true"});
    return probe && probe->Wait(30'000) && probe->ExitCode() == 0;
}

TEST(DiskFull, ContinuingADownloadOnAFullDiskKeepsTheInstalledFileAndDropsThePart) {
    if (!MountNamespacesWork()) {
        GTEST_SKIP() << "no user and mount namespaces for a small file system of the test's own";
    }
    ScratchFolder dir;
    const auto pair = update::GenerateKeyPair();
    ASSERT_TRUE(pair);
    const std::string published = Pattern('n');
    const std::string installed = Pattern('o');
    const fs::path served = dir.Path() / "served";
    WriteText(served / "up" / "version.ini", "[version]\nini=1\n[hall]\nbig.bin=2\n");
    WriteText(served / "up" / "big.bin", published);
    ASSERT_TRUE(update::SignTree((served / "up").string(), pair->privateKey, update::NowSeconds() + 3600)
                    .problems.empty());
    const fs::path seed = dir.Path() / "seed";
    WriteText(
        seed / "system.ini",
        "[update]\ndir=up\n[version]\nini=1\n[defaultlang]\nlang=1\n[language]\n1=One\n[hall]\nbig.bin=1\n");
    WriteText(seed / "big.bin", installed);
    WriteText(seed / ".partial" / (update::BytesDigest(published) + ".part"),
              std::string_view(published).substr(0, kBytes / 2));
    fs::permissions(seed / ".partial", fs::perms::owner_all);
    sim::UpdateServer server(served.string());
    ASSERT_TRUE(server.Start());
    const fs::path mount = dir.Path() / "disk";
    const fs::path after = dir.Path() / "after";
    fs::create_directories(mount);
    fs::create_directories(after);

    // The installation on the small file system: the installed file and the part leave less room than
    // the rest of the file needs. What the update left is copied out before the namespace ends.
    std::optional<platform::Process> run = platform::Process::Spawn(
        {"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
         "mount -t tmpfs -o size=4M tmpfs \"$1\" && cp -a \"$2/.\" \"$1\" || exit 99; "
         "XDG_STATE_HOME=\"$7\" \"$3\" update \"$1\" --server \"$4\" --trust \"$5\" >/dev/null 2>&1; rc=$?; "
         "cp -a \"$1/.\" \"$6\"; exit $rc",
         "sh", mount.string(), seed.string(), kAdmin, server.BaseUrl(), update::ToHex(pair->publicKey),
         after.string(), (dir.Path() / "state").string()});
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->Wait(120'000));

    EXPECT_EQ(run->ExitCode(), 1U);
    EXPECT_TRUE(ReadText(after / "big.bin") == installed);
    EXPECT_FALSE(fs::exists(after / ".partial" / (update::BytesDigest(published) + ".part")));
    for (const auto& entry : fs::recursive_directory_iterator(after)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".download-", 0), std::string::npos) << entry.path();
    }
}

} // namespace
