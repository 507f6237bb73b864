// The cost of reading a large system.ini key by key: an unchanged file is parsed once and its parse
// reused, a changed one is read again. "AfterChange" gives the file a new modification time before
// every measured read, which is what every single read cost when each one re-read the whole file.

#include "app/Settings.h"
#include "platform/ProfileIni.h"
#include "startup/AppController.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// An installation whose system.ini carries a large update list ([hall], as the live update merges it)
// and many small sections before the keys the start-up checks read, which come last.
class LargeInstallation {
public:
    LargeInstallation() {
        folder_ = fs::temp_directory_path() / ("bench_ini." + std::to_string(::getpid()));
        fs::create_directories(folder_);
        std::ofstream out(folder_ / "system.ini", std::ios::binary);
        out << "; prepared on Windows\r\n[hall]\r\n";
        for (int i = 0; i < 200'000; ++i) {
            out << "res\\lobby\\pack" << i << ".rar = 2.3." << i % 97 << "." << i << "\r\n";
        }
        for (int i = 0; i < 20'000; ++i) {
            out << "[table" << i << "]\r\nname = Table " << i << "\r\nlimit = " << i * 10 << "\r\n";
        }
        out << "[defaultlang]\r\nlang = 1\r\n[language]\r\n1 = en-us\r\n2 = chs\r\n"
            << "[agent server]\r\nhost = 127.0.0.1 ; main\r\nport = 47001\r\n";
        out.close();
        bytes_ = fs::file_size(folder_ / "system.ini");
        Touch();
    }
    ~LargeInstallation() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    LargeInstallation(const LargeInstallation&) = delete;
    LargeInstallation& operator=(const LargeInstallation&) = delete;

    std::string Folder() const { return folder_.string(); }
    std::uintmax_t Bytes() const { return bytes_; }
    // A new modification time in the past: the file counts as changed, and as settled.
    void Touch() {
        ++touches_;
        fs::last_write_time(folder_ / "system.ini", fs::file_time_type::clock::now() - std::chrono::hours(1) +
                                                        std::chrono::seconds(touches_));
    }

private:
    fs::path folder_;
    std::uintmax_t bytes_ = 0;
    int touches_ = 0;
};

LargeInstallation& Installation() {
    static LargeInstallation installation;
    return installation;
}

void Report(benchmark::State& state, std::uint64_t readsBefore) {
    state.counters["file_MiB"] = static_cast<double>(Installation().Bytes()) / (1 << 20);
    state.counters["file_reads_per_iteration"] =
        static_cast<double>(platform::ProfileFileReads() - readsBefore) /
        static_cast<double>(state.iterations());
}

// Runs `read` once per iteration on the large installation, giving the file a new identity before each
// one when `changeEachTime`; `ready` says whether the file reads as it should.
template <class Read, class Ready>
void Measure(benchmark::State& state, bool changeEachTime, Read read, Ready ready) {
    const app::ScopedModuleFolder scope(Installation().Folder());
    if (!ready()) {
        state.SkipWithError("the large system.ini does not read as written");
        return;
    }
    const std::uint64_t readsBefore = platform::ProfileFileReads();
    for (auto _ : state) {
        if (changeEachTime) {
            state.PauseTiming();
            Installation().Touch();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(read());
    }
    Report(state, readsBefore);
}

// One key, the last of the file.
void ReadKey(benchmark::State& state, bool changeEachTime) {
    Measure(
        state, changeEachTime, [] { return app::SystemIni::AgentHost(); },
        [] { return app::SystemIni::AgentHost() == u"127.0.0.1"; });
}
void ReadKeyUnchanged(benchmark::State& state) {
    ReadKey(state, false);
}
void ReadKeyAfterChange(benchmark::State& state) {
    ReadKey(state, true);
}
BENCHMARK(ReadKeyUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadKeyAfterChange)->Unit(benchmark::kMillisecond);

// The system.ini check of start and check-install: five reads of the file.
void CheckSystemIni(benchmark::State& state, bool changeEachTime) {
    Measure(
        state, changeEachTime, [] { return startup::CheckSystemIni(); },
        [] { return startup::CheckSystemIni() == startup::settings_check::kOk; });
}
void CheckSystemIniUnchanged(benchmark::State& state) {
    CheckSystemIni(state, false);
}
void CheckSystemIniAfterChange(benchmark::State& state) {
    CheckSystemIni(state, true);
}
BENCHMARK(CheckSystemIniUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(CheckSystemIniAfterChange)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
