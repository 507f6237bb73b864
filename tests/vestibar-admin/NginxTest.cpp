// A signed update tree served by nginx (Debian's web server) on 127.0.0.1, over http and over https with
// a certificate from a test authority the installation names in its update-ca.pem: the update, a
// continued download and a repair all work against a server nobody here wrote.

#include "app/Settings.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/platform/RefusingPort.h"
#include "tests/vestibar-admin/AdminTestSupport.h"
#include "update/SignedVersionFile.h"
#include "update/TreeSigning.h"
#include "update/UpdateErrors.h"
#include "update/Updater.h"

#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using admintest::AdminRun;
using admintest::ReadText;
using admintest::RunAdmin;
using admintest::WriteText;
using platform::testing::ScratchFolder;

constexpr const char* kNginx = "/usr/sbin/nginx";
// Two mebibytes, 2,097,152 bytes. The continued-download test seeds exactly half of it, 1,048,576
// bytes, and works out the expected traffic from the rest.
constexpr std::size_t kBigBytes = 2U << 20;

// Succeeds only when the program starts, ends within 60 seconds and exits with 0. A failed spawn,
// a timeout and a non-zero exit all come back as the same false, so the caller's ASSERT_TRUE
// covers all three.
bool RunQuietly(const std::vector<std::string>& argv) {
    std::optional<platform::Process> process = platform::Process::Spawn(argv);
    return process && process->Wait(60'000) && process->ExitCode() == 0;
}

std::string Big() {
    return admintest::PatternText(kBigBytes, 0, 11, 253);
}

class Nginx : public ::testing::Test {
protected:
    // Order matters here. The certificate has to exist before nginx starts, because its
    // configuration names server.pem and server.key, and the tree is signed only after every
    // served file is written, because the signature covers their digests. The tree lists a.txt and
    // big.bin at 1 while the installation's [hall] is empty, so both have to be fetched.
    void SetUp() override {
        if (!fs::exists(kNginx)) {
            GTEST_SKIP() << "nginx is not installed";
        }
        MakeAuthority();
        const auto pair = update::GenerateKeyPair();
        ASSERT_TRUE(pair);
        key_ = *pair;
        WriteText(Served() / "up" / "version.ini", "[version]\nini=1\n[hall]\na.txt=1\nbig.bin=1\n");
        WriteText(Served() / "up" / "a.txt", "published a");
        WriteText(Served() / "up" / "big.bin", big_);
        ASSERT_TRUE(update::SignTree((Served() / "up").string(), key_.privateKey, update::NowSeconds() + 3600)
                        .problems.empty());
        // dir=up is what leads the client into the served folder "up": the addresses given to
        // Update carry no path, yet the requests arrive as /up/..., as BytesServed shows.
        WriteText(Install() / "system.ini",
                  "[update]\ndir=up\n[version]\nini=1\n[defaultlang]\nlang=1\n[language]\n1=One\n[hall]\n");
        ASSERT_TRUE(StartNginx());
    }
    // Also runs after a skipped or failed SetUp, when nginx_ is still empty. Waiting after the
    // kill makes sure the server has ended before dir_, which holds its logs and configuration, is
    // destroyed.
    void TearDown() override {
        if (nginx_) {
            nginx_->Kill();
            nginx_->Wait(10'000);
        }
    }

    fs::path Dir() const { return dir_.Path(); }
    fs::path Install() const { return Dir() / "install"; }
    fs::path Served() const { return Dir() / "served"; }
    std::string HttpUrl() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }
    std::string HttpsUrl() const { return "https://127.0.0.1:" + std::to_string(httpsPort_); }

    // A test authority and a certificate for 127.0.0.1 signed by it.
    void MakeAuthority() {
        const std::string ca = (Dir() / "ca").string();
        const std::string server = (Dir() / "server").string();
        // -nodes leaves the private key unencrypted; a pass phrase prompt would stall a run that
        // nobody is watching. The server key below needs the same so that nginx can load it.
        ASSERT_TRUE(
            RunQuietly({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=Vestibar test authority", "-keyout", ca + ".key", "-out", ca + ".pem"}));
        ASSERT_TRUE(RunQuietly({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                                "-keyout", server + ".key", "-out", server + ".csr"}));
        WriteText(Dir() / "san.ext", "subjectAltName=IP:127.0.0.1\n");
        ASSERT_TRUE(RunQuietly({"openssl", "x509", "-req", "-in", server + ".csr", "-CA", ca + ".pem",
                                "-CAkey", ca + ".key", "-CAcreateserial", "-days", "2", "-extfile",
                                (Dir() / "san.ext").string(), "-out", server + ".pem"}));
    }

    // nginx with a prefix, configuration, pid file and logs of its own, in the foreground as this user.
    bool StartNginx() {
        // Another process can take a port between its release below and nginx binding it. Each
        // attempt therefore picks two new ports and rewrites the configuration, and five failures
        // in a row give up.
        for (int attempt = 0; attempt < 5; ++attempt) {
            {
                // Both objects live at the same time so that the two ports differ, and the block
                // closes before nginx starts so that neither is still held when nginx binds them.
                const platform::testing::RefusingPort first;
                const platform::testing::RefusingPort second;
                httpPort_ = first.Port();
                httpsPort_ = second.Port();
            }
            const fs::path prefix = Dir() / "nginx";
            fs::create_directories(prefix / "logs");
            const std::string p = prefix.string();
            // With daemon and master process off, the spawned process is the server itself, so
            // killing nginx_ leaves no worker behind. The temp paths stay under the prefix because
            // the built-in ones may not be writable for an ordinary user. BytesServed relies on
            // the log format having exactly three fields separated by blanks.
            WriteText(prefix / "nginx.conf",
                      "daemon off;\nmaster_process off;\npid " + p + "/nginx.pid;\nerror_log " + p +
                          "/logs/error.log;\nevents { worker_connections 64; }\nhttp {\n"
                          "  log_format served '$request_uri $status $body_bytes_sent';\n"
                          "  access_log " +
                          p +
                          "/logs/access.log served;\n"
                          "  client_body_temp_path " +
                          p + "/body;\n  proxy_temp_path " + p + "/proxy;\n  fastcgi_temp_path " + p +
                          "/fastcgi;\n  uwsgi_temp_path " + p + "/uwsgi;\n  scgi_temp_path " + p +
                          "/scgi;\n"
                          "  default_type application/octet-stream;\n"
                          "  server {\n    listen 127.0.0.1:" +
                          std::to_string(httpPort_) +
                          ";\n    listen 127.0.0.1:" + std::to_string(httpsPort_) +
                          " ssl;\n    ssl_certificate " + (Dir() / "server.pem").string() +
                          ";\n    ssl_certificate_key " + (Dir() / "server.key").string() + ";\n    root " +
                          Served().string() + ";\n  }\n}\n");
            nginx_ = platform::Process::Spawn(
                {kNginx, "-p", p, "-c", (prefix / "nginx.conf").string(), "-e", p + "/logs/error.log"});
            if (!nginx_) {
                return false;
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Wait returns true once nginx has ended, for example because a port was taken, which
            // leaves the loop long before the 20 seconds are over. nginx writes its pid file after
            // opening its listening sockets, so the file's presence means that connections are
            // accepted.
            while (std::chrono::steady_clock::now() < deadline && !nginx_->Wait(20)) {
                if (fs::exists(prefix / "nginx.pid")) {
                    return true;
                }
            }
            nginx_->Kill();
            nginx_->Wait(10'000);
            nginx_.reset();
        }
        return false;
    }

    // The bytes nginx sent for `uri` in all, from its access log.
    std::uintmax_t BytesServed(const std::string& uri) const {
        // Sums every logged request for exactly this path, so a repeated download would raise the
        // figure. $body_bytes_sent leaves out the response headers, which lets the sum be compared
        // with file sizes directly.
        std::istringstream log(ReadText(Dir() / "nginx" / "logs" / "access.log"));
        std::uintmax_t bytes = 0;
        std::string logged;
        int status = 0;
        std::uintmax_t sent = 0;
        while (log >> logged >> status >> sent) {
            if (logged == uri) {
                bytes += sent;
            }
        }
        return bytes;
    }

    // Runs one whole update in this process and returns its last error, 0 for success. LastError
    // is read only after WaitForUpdates, when the outcome is settled. A failed start is an EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    int Update(const std::string& server) {
        update::UpdaterOptions options;
        options.settingsPath = platform::Utf8ToWide((Install() / "system.ini").string());
        options.programName = "start";
        options.trustedKeys = {key_.publicKey};
        options.stateFolder = (Dir() / "state").string();
        update::CUpdater updater(std::move(options));
        updater.AddServer(server);
        EXPECT_TRUE(updater.StartMainUpdate());
        updater.WaitForUpdates();
        return updater.LastError();
    }

    void TrustTheTestAuthority() { fs::copy_file(Dir() / "ca.pem", Install() / "update-ca.pem"); }

    ScratchFolder dir_;
    update::KeyPair key_;
    const std::string big_ = Big();
    std::optional<platform::Process> nginx_;
    std::uint16_t httpPort_ = 0;
    std::uint16_t httpsPort_ = 0;
};

TEST_F(Nginx, UpdatesOverHttp) {
    EXPECT_EQ(Update(HttpUrl()), 0);
    EXPECT_EQ(ReadText(Install() / "a.txt"), "published a");
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 2 MiB strings.
    EXPECT_TRUE(ReadText(Install() / "big.bin") == big_);
}

TEST_F(Nginx, UpdatesOverHttpsWithTheAuthorityTheInstallationNames) {
    TrustTheTestAuthority();
    EXPECT_EQ(Update(HttpsUrl()), 0);
    EXPECT_TRUE(ReadText(Install() / "big.bin") == big_);
}

// Same server and same signed tree as in the test before, but without update-ca.pem in the
// installation. The valid tree signature does not make up for the unknown certificate authority.
TEST_F(Nginx, RefusesHttpsWhoseAuthorityNobodyTrusts) {
    EXPECT_NE(Update(HttpsUrl()), 0);
    EXPECT_FALSE(fs::exists(Install() / "big.bin"));
}

TEST_F(Nginx, ContinuesAPartialDownloadWithARangeRequest) {
    TrustTheTestAuthority();
    fs::create_directories(Install() / ".partial");
    fs::permissions(Install() / ".partial", fs::perms::owner_all);
    // A partial file is named after the digest of the complete content, not after the file's own
    // name, so the client can tell which download these first 1,048,576 bytes belong to.
    WriteText(Install() / ".partial" / (update::BytesDigest(big_) + ".part"),
              std::string_view(big_).substr(0, kBigBytes / 2));

    EXPECT_EQ(Update(HttpsUrl()), 0);

    EXPECT_TRUE(ReadText(Install() / "big.bin") == big_);
    // 2,097,152 - 1,048,576 leaves 1,048,576 bytes for the server to send. A client that ignored
    // the part would still install the right file, but the log would show the full 2,097,152.
    EXPECT_EQ(BytesServed("/up/big.bin"), kBigBytes - kBigBytes / 2);
    EXPECT_FALSE(fs::exists(Install() / ".partial"));
}

TEST_F(Nginx, RepairsAChangedAndAMissingFile) {
    TrustTheTestAuthority();
    ASSERT_EQ(Update(HttpsUrl()), 0);
    WriteText(Install() / "a.txt", "changed by hand");
    fs::remove(Install() / "big.bin");

    // The key pair was generated in SetUp, so the program has to be told its public half. One
    // repair run has to cope with both kinds of damage, altered content and an absent file.
    const AdminRun run = RunAdmin(Dir(), {"verify", Install().string(), "--server", HttpsUrl(), "--trust",
                                          update::ToHex(key_.publicKey), "--repair"});

    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(ReadText(Install() / "a.txt"), "published a");
    EXPECT_TRUE(ReadText(Install() / "big.bin") == big_);
}

} // namespace
