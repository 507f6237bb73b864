// An update run of many small files on loopback: the updater's main update of 1,000 files of 4 KiB,
// against the curl command-line program fetching the same 1,000 addresses in one process (which keeps
// its connection from one file to the next), in the same run; once as fast as loopback goes and once
// with every reply held 2 ms, as a distant server's round trip would.

#include "bench/TakingTurns.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tools/sim/UpdateServer.h"
#include "update/Updater.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Setup writes the served tree and its version.ini once, then gives each round an empty
// installation with fresh settings, an empty curl folder and a curl config that points into it.
// The two lambdas read the current paths from Setup when they are called, so FreshInstall has to
// run before each round of TakingTurns. Each lambda returns its seconds or -1.0, and the gathered
// seconds become the mean times and the ratio. The whole benchmark runs once for each reply delay.
constexpr int kFiles = 1000;
constexpr std::size_t kFileBytes = 4096;

std::string FileName(int i) {
    return "tree/f" + std::to_string(i) + ".bin";
}

struct Setup {
    fs::path root;
    fs::path served;
    fs::path install;
    fs::path curlOut;
    fs::path curlConfig;
    std::string settings;

    Setup() {
        root = fs::temp_directory_path() /
               ("vestibar-bench-tree-" + std::to_string(platform::CurrentProcessId()));
        served = root / "served";
        install = root / "install";
        curlOut = root / "curl";
        curlConfig = root / "curl.config";
        fs::create_directories(served / "up" / "tree");
        std::string version = "[version]\nini=1\n[hall]\n";
        std::string block(kFileBytes, '\0');
        for (int i = 0; i < kFiles; ++i) {
            for (std::size_t b = 0; b < block.size(); ++b) {
                // The file number shifts the pattern, so neighbouring files differ: byte 1 is 31
                // in file 0 and 32 in file 1. Only eight bits are kept, so file 256 equals file 0.
                block[b] = static_cast<char>(b * 31 + static_cast<std::size_t>(i));
            }
            std::ofstream(served / "up" / FileName(i), std::ios::binary) << block;
            // These entries must name the same files as FileName, here with a backslash and
            // without the "up" folder. The settings written below leave [hall] empty, so a fresh
            // installation records none of them.
            version += "tree\\f" + std::to_string(i) + ".bin=1\n";
        }
        std::ofstream(served / "up" / "version.ini") << version;
        settings =
            "[update]\ndir=up\n[version]\nini=1\n[defaultlang]\nlang=1\n[language]\n1=English\n[hall]\n";
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A new installation and curl folder for each round: files deleted just before would make the file
    // system's inode allocation slower for both sides, which no real update sees.
    void FreshInstall(int round, const std::string& base) {
        // Both paths must be set before WriteCurlConfig runs, because the config holds full output
        // paths built from curlOut.
        install = root / ("install-" + std::to_string(round));
        curlOut = root / ("curl-" + std::to_string(round));
        fs::create_directories(install);
        // curl does not create missing folders for its output files unless told to, so "tree" has
        // to exist beforehand.
        fs::create_directories(curlOut / "tree");
        std::ofstream(install / "system.ini") << settings;
        WriteCurlConfig(base);
    }

    // Opening the stream truncates the config of the round before. Each url line is paired with an
    // output line, and version.ini comes first, so curl fetches 1,001 files in all.
    void WriteCurlConfig(const std::string& base) const {
        std::ofstream config(curlConfig);
        for (const std::string& name : {std::string("version.ini")}) {
            config << "url = \"" << base << "/up/" << name << "\"\noutput = \"" << (curlOut / name).string()
                   << "\"\n";
        }
        for (int i = 0; i < kFiles; ++i) {
            config << "url = \"" << base << "/up/" << FileName(i) << "\"\noutput = \""
                   << (curlOut / FileName(i)).string() << "\"\n";
        }
    }
};

void BM_UpdateTreeAgainstCurl(benchmark::State& state) {
    const int replyDelayMs = static_cast<int>(state.range(0));
    Setup setup;
    sim::UpdateServer server(setup.served.string());
    server.SetReplyDelay(replyDelayMs);
    if (!server.Start()) {
        state.SkipWithError("update server did not start");
        return;
    }

    const auto runOurs = [&] {
        // The settings path changes with each round, so each run needs its own updater. It is
        // built before the clock starts, which leaves its construction out of the measured time.
        update::UpdaterOptions options;
        options.settingsPath = platform::Utf8ToWide((setup.install / "system.ini").string());
        options.programName = "start";
        update::CUpdater updater(std::move(options));
        updater.AddServer(server.BaseUrl());
        const auto start = std::chrono::steady_clock::now();
        const bool ok = updater.StartMainUpdate() && updater.WaitForUpdates();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The last file, tree/f999.bin, must also be there, so a run that reports success without
        // having fetched it counts as failed. The check comes after the clock was read.
        return ok && fs::exists(setup.install / FileName(kFiles - 1)) ? seconds : -1.0;
    };
    const auto runCurl = [&] {
        const auto start = std::chrono::steady_clock::now();
        // With -f an HTTP error counts as a failed transfer; without it curl would save the error
        // page as if it were the file.
        auto curl = platform::Process::Spawn({"curl", "-s", "-f", "-K", setup.curlConfig.string()});
        const bool ok = curl && curl->Wait(-1) && curl->ExitCode() == 0;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return ok && fs::exists(setup.curlOut / FileName(kFiles - 1)) ? seconds : -1.0;
    };
    bench::TakingTurns turns;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The number restarts at 0 for each reply delay, yet no folder is met twice, since the
        // Setup of the run before removed the whole root.
        setup.FreshInstall(round++, server.BaseUrl());
        state.ResumeTiming();
        if (!turns.Run(state, runOurs, runCurl, "an update or a curl run failed")) {
            return;
        }
    }
    state.counters["files"] = kFiles;
    // The seconds are summed over the rounds, so 2.0 s in 4 iterations shows as 500 ms.
    state.counters["ours_ms"] = turns.OursSeconds() * 1000.0 / static_cast<double>(state.iterations());
    state.counters["curl_ms"] = turns.CurlSeconds() * 1000.0 / static_cast<double>(state.iterations());
    state.counters["ratio"] = turns.OursSeconds() > 0 ? turns.CurlSeconds() / turns.OursSeconds() : 0;
}

BENCHMARK(BM_UpdateTreeAgainstCurl)
    ->ArgName("reply_delay_ms")
    ->Arg(0)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

} // namespace

BENCHMARK_MAIN();
