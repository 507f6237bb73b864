// Extraction speed of a large stored RAR archive through the extraction library, against bsdtar on the
// same archive in the same run. Counter "ratio" = our throughput / bsdtar's.

#include "app/Settings.h"
#include "tests/update/rar/RarWriter.h"
#include "update/RarExtractor.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The int count times the size_t entry size is computed as size_t, 50 * 4194304 = 209715200 bytes,
// which is the figure the throughput at the end is based on.
constexpr int kEntries = 50;
constexpr std::size_t kEntrySize = 4 << 20; // 50 x 4 MiB = 200 MiB

// Builds the archive in a temp folder named after the steady clock, and removes the folder again
// when destroyed. Copying is deleted because the destructor deletes the folder, so a copy going
// away would take the archive from the one still in use.
struct Fixture {
    fs::path folder;
    std::string archive;

    Fixture() {
        folder = fs::temp_directory_path() /
                 ("vestibar-bench-unrar-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(folder);
        archive = (folder / "big.rar").string();
        std::string data(kEntrySize, '\0');
        for (std::size_t i = 0; i < data.size(); ++i) {
            // A cheap fixed pattern instead of zeros: the low byte of the shifted product is kept.
            // For i = 1 that is 2654435761 >> 13 = 324027, whose low byte is 187.
            data[i] = static_cast<char>((i * 2654435761U) >> 13);
        }
        rartest::RarWriter writer(archive, rartest::RarFormat::Rar4);
        writer.AddFolder("data");
        for (int i = 0; i < kEntries; ++i) {
            data[0] = static_cast<char>(i); // every entry differs
            writer.AddFile("data/part" + std::to_string(i) + ".bin", data);
        }
        writer.Finish();
    }
    ~Fixture() {
        // The error_code overload reports a failed removal in ec instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
};

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_ExtractStoredArchive(benchmark::State& state) {
    // Static, so the archive is written once, before timing starts, and further calls of this
    // function reuse it.
    static Fixture fixture;
    app::ScopedModuleFolder programFolder(VESTIBAR_BIN_DIR);
    const fs::path ours = fixture.folder / "ours";
    const fs::path theirs = fixture.folder / "bsdtar";
    const std::string bsdtar = "bsdtar -xf '" + fixture.archive + "' -C '" + theirs.string() + "'";
    double oursTotal = 0;
    double theirsTotal = 0;
    int round = 0;
    for (auto _ : state) {
        // Both outputs are cleared before either clock starts, so neither side is timed deleting
        // or overwriting old files. Only bsdtar's folder is created here, because its -C option
        // needs an existing one.
        fs::remove_all(ours);
        fs::remove_all(theirs);
        fs::create_directories(theirs);

        // Alternate who goes first, so neither always meets the other's write-back.
        bool ok = true;
        int status = 0;
        double oursTime = 0;
        double theirsTime = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = std::chrono::steady_clock::now();
            // In round 0 the test is true on turn 0, so our extraction goes first; in round 1 it
            // is false on turn 0 and bsdtar goes first. Each side still runs exactly once per
            // round.
            if ((turn == 0) == (round % 2 == 0)) {
                ok = update::RarExtractor::Extract(fixture.archive, ours.string() + "\\");
                oursTime = Seconds(std::chrono::steady_clock::now() - start);
            } else {
                status = std::system(bsdtar.c_str());
                theirsTime = Seconds(std::chrono::steady_clock::now() - start);
            }
        }
        if (!ok || status != 0) {
            // Leaving the loop with break rather than return lets the output folders still be
            // removed below.
            state.SkipWithError("extraction failed");
            break;
        }
        oursTotal += oursTime;
        theirsTotal += theirsTime;
        // Only our time becomes the reported time; bsdtar's enters through the ratio alone.
        state.SetIterationTime(oursTime);
        ++round;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kEntries * kEntrySize));
    // Both sides unpack the same bytes, so the throughput ratio is the inverse of the times: 3 s
    // for bsdtar against 2 s for ours gives 1.5. The test avoids dividing by zero when the first
    // round failed.
    state.counters["ratio"] = oursTotal > 0 ? theirsTotal / oursTotal : 0;
    fs::remove_all(ours);
    fs::remove_all(theirs);
}
BENCHMARK(BM_ExtractStoredArchive)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
