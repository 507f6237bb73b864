// Download throughput on loopback: a 200 MB file from the update server through the updater's
// download, against the curl command-line program fetching the same file in the same run.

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

// Setup builds a scratch tree under the temporary folder, with the served file in one folder and
// the target of both downloads in another. Each round hands TakingTurns two lambdas, one per
// downloader, that return the seconds taken or -1.0 on failure; a round reported as failed ends
// the benchmark. The seconds gathered for each side become the ratio counter, where a value above
// 1 means the updater was faster.
constexpr std::size_t kFileBytes = 200U * 1024U * 1024U;

struct Setup {
    std::filesystem::path root;
    std::filesystem::path served;
    std::filesystem::path install;
    Setup() {
        root = std::filesystem::temp_directory_path() /
               ("vestibar-bench-update-" + std::to_string(platform::CurrentProcessId()));
        served = root / "served";
        install = root / "install";
        std::filesystem::create_directories(served);
        std::filesystem::create_directories(install);
        std::ofstream out(served / "big.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        // Only the low eight bits are kept: index 0 gives 7, index 8 gives 255 and index 9 wraps
        // from 286 to 30.
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>(i * 31 + 7);
        }
        // 200 blocks of 1 MiB make the exact size; a size that is no multiple of the block would
        // overshoot, and the byte count reported below would be wrong.
        for (std::size_t written = 0; written < kFileBytes; written += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    ~Setup() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

void BM_DownloadAgainstCurl(benchmark::State& state) {
    // Declared before the server, so the server is destroyed first and its folder is removed after
    // it.
    Setup setup;
    sim::UpdateServer server(setup.served.string());
    if (!server.Start()) {
        state.SkipWithError("update server did not start");
        return;
    }
    update::UpdaterOptions options;
    options.settingsPath = platform::Utf8ToWide((setup.install / "system.ini").string());
    update::CUpdater updater(std::move(options));
    updater.AddServer(server.BaseUrl());
    const std::string ours = (setup.install / "ours.bin").string();
    const std::string theirs = (setup.install / "curl.bin").string();

    const auto runOurs = [&] {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = updater.DownloadFile("big.bin", ours, true);
        return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1.0;
    };
    const auto runCurl = [&] {
        // The clock starts before the spawn, so curl's time includes starting its process.
        const auto start = std::chrono::steady_clock::now();
        auto curl = platform::Process::Spawn({"curl", "-s", "-o", theirs, server.BaseUrl() + "/big.bin"});
        const bool ok = curl && curl->Wait(-1) && curl->ExitCode() == 0;
        return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1.0;
    };
    bench::TakingTurns turns;
    for (auto _ : state) {
        if (!turns.Run(state, runOurs, runCurl, "a download failed")) {
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kFileBytes));
    // Same bytes both ways, so the throughput ratio is the inverse ratio of the times.
    state.counters["ratio"] = turns.OursSeconds() > 0 ? turns.CurlSeconds() / turns.OursSeconds() : 0;
}

// Manual time replaces the library's own clock, which would span both downloads.
BENCHMARK(BM_DownloadAgainstCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

BENCHMARK_MAIN();
