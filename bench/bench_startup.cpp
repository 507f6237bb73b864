// Start-up: from process start to the login dialog shown and painted, for `start` on a copy of the demo
// installation against the agent server simulator, beside the smallest Qt Widgets program that shows a
// plain dialog of the same size; both as whole processes, alternately. Counters: ratio (median time, ours
// / minimal), rss_ratio (median peak resident memory, ours / minimal) and webengine_loaded (1 when any run
// of ours had a web-engine library mapped when its dialog had painted).
// A third program, the minimal one with a single line of text in its dialog, shows what drawing any text
// at all costs (the font configuration is read for the first text): one_label_ratio is its median time
// over the minimal one's.
// On an X server of the benchmark's own (Xvfb), as on a player's desktop, the times are taken from outside
// the programs: from the spawn to the map of the first top-level window and to its first pixels on the
// screen, as an X client watching the root window sees them (BM_StartupToFirstPixels); each program starts
// from a fresh HOME and XDG folders and without a D-Bus session, the two take turns going first, and the
// yardstick is the least a Qt Widgets dialog costs: a plain 314 x 420 QDialog run with exec().
// On Qt's offscreen platform nothing can be watched from outside: there the programs report their own first
// paint (BM_StartupToPaintedLoginDialog/offscreen).

#include "bench/XPaintWatch.h"
#include "platform/ProfileIni.h"
#include "platform/Text.h"
#include "tests/platform/XServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const QString kBinDir = QStringLiteral(VESTIBAR_BIN_DIR);

struct Run {
    double seconds = 0;
    double peakKiB = 0;
    bool webEngine = false;
    QString dialog;
    QStringList size; // width and height of the dialog that painted
};

// On the X server `display`, or on the offscreen platform when it is empty.
QProcessEnvironment ProbeEnvironment(const QString& display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VESTIBAR_FIRST_PAINT_PROBE"), QStringLiteral("1"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (display.isEmpty()) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), display);
    }
    return environment;
}

// Starts `program`, waits for its probe line and for its end.
std::optional<Run> RunOnce(const QString& program, const QStringList& arguments, const QString& folder,
                           const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const auto begin = std::chrono::steady_clock::now();
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        return std::nullopt;
    }
    // Other lines the program prints before it are passed over.
    static const QRegularExpression line(
        QStringLiteral("first-paint vmhwm_kib=(\\d+) webengine=(\\d) dialog=(\\S+) size=(\\d+)x(\\d+)\\n"));
    QByteArray output;
    QRegularExpressionMatch match;
    while (!match.hasMatch()) {
        if (!process.waitForReadyRead(20000)) {
            return std::nullopt;
        }
        output += process.readAllStandardOutput();
        match = line.match(QString::fromUtf8(output));
    }
    const auto end = std::chrono::steady_clock::now();
    process.waitForFinished(20000);
    return Run{std::chrono::duration<double>(end - begin).count(),
               match.captured(1).toDouble(),
               match.captured(2) == QStringLiteral("1"),
               match.captured(3),
               {match.captured(4), match.captured(5)}};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A copy of the demo installation whose agent server port is that of a simulator running for the benchmark.
class Installation {
public:
    Installation() {
        folder_ = fs::temp_directory_path() /
                  ("bench_startup." + std::to_string(QCoreApplication::applicationPid()));
        fs::remove_all(folder_);
        fs::copy(VESTIBAR_DEMO_INSTALL_DIR, folder_, fs::copy_options::recursive);
        simulator_.setProcessChannelMode(QProcess::MergedChannels);
        simulator_.start(kBinDir + QStringLiteral("/vestibar-sim"),
                         {QStringLiteral("--dir"), QString::fromStdString(folder_.string()),
                          QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")});
        static const QRegularExpression listening(QStringLiteral("agent server on [0-9.]+:(\\d+)"));
        QByteArray output;
        while (simulator_.waitForReadyRead(10000)) {
            output += simulator_.readAll();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
            if (match.hasMatch()) {
                platform::WritePrivateProfileString(u"agent server", u"port",
                                                    match.captured(1).toStdU16String(),
                                                    platform::Utf8ToWide((folder_ / "system.ini").string()));
                ready_ = true;
                break;
            }
        }
    }
    ~Installation() {
        simulator_.kill();
        simulator_.waitForFinished(5000);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    bool Ready() const { return ready_; }
    QString Folder() const { return QString::fromStdString(folder_.string()); }
    QString Program() const { return QString::fromStdString((folder_ / "start").string()); }

private:
    fs::path folder_;
    QProcess simulator_;
    bool ready_ = false;
};

enum class Platform { X11, Offscreen };

void BM_StartupToPaintedLoginDialog(benchmark::State& state, Platform platform) {
    std::optional<platform::testing::XServer> server;
    if (platform == Platform::X11) {
        server.emplace();
        if (server->Display().isEmpty()) {
            state.SkipWithError(server->Problem().c_str());
            return;
        }
    }
    const QProcessEnvironment environment = ProbeEnvironment(server ? server->Display() : QString());
    Installation installation;
    if (!installation.Ready()) {
        state.SkipWithError("the agent server simulator did not start");
        return;
    }
    std::vector<double> ours;
    std::vector<double> minimal;
    std::vector<double> oneLabel;
    std::vector<double> oursPeak;
    std::vector<double> minimalPeak;
    bool webEngine = false;
    for (auto _ : state) {
        const std::optional<Run> client =
            RunOnce(installation.Program(), {}, installation.Folder(), environment);
        if (!client || client->dialog != QStringLiteral("login::CLoginDlg")) {
            state.SkipWithError("start did not paint its login dialog");
            return;
        }
        // A plain dialog of the size the login dialog first showed at.
        const std::optional<Run> yardstick =
            RunOnce(kBinDir + QStringLiteral("/bench_minimal_dialog"), client->size, kBinDir, environment);
        if (!yardstick) {
            state.SkipWithError("the minimal program ended without painting its dialog");
            return;
        }
        QStringList labelled = client->size;
        labelled.prepend(QStringLiteral("--label"));
        const std::optional<Run> withText =
            RunOnce(kBinDir + QStringLiteral("/bench_minimal_dialog"), labelled, kBinDir, environment);
        if (!withText) {
            state.SkipWithError("the minimal program with a label ended without painting its dialog");
            return;
        }
        state.SetIterationTime(client->seconds);
        oneLabel.push_back(withText->seconds);
        ours.push_back(client->seconds);
        minimal.push_back(yardstick->seconds);
        oursPeak.push_back(client->peakKiB);
        minimalPeak.push_back(yardstick->peakKiB);
        webEngine = webEngine || client->webEngine;
    }
    state.counters["ratio"] = Median(ours) / Median(minimal);
    state.counters["rss_ratio"] = Median(oursPeak) / Median(minimalPeak);
    state.counters["webengine_loaded"] = webEngine ? 1 : 0;
    state.counters["one_label_ratio"] = Median(oneLabel) / Median(minimal);
    state.counters["ours_ms"] = Median(ours) * 1000;
    state.counters["minimal_ms"] = Median(minimal) * 1000;
    state.counters["one_label_ms"] = Median(oneLabel) * 1000;
    state.counters["ours_rss_kib"] = Median(oursPeak);
    state.counters["minimal_rss_kib"] = Median(minimalPeak);
}
BENCHMARK_CAPTURE(BM_StartupToPaintedLoginDialog, offscreen, Platform::Offscreen)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The environment of one run on the X server: a HOME and XDG folders of its own, made fresh under `home`,
// and no session bus.
QProcessEnvironment FreshEnvironment(const QString& display, const fs::path& home, bool probe) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    fs::remove_all(home);
    for (const char* sub : {"config", "cache", "data", "runtime"}) {
        fs::create_directories(home / sub);
    }
    fs::permissions(home / "runtime", fs::perms::owner_all);
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home / "config").string()));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString((home / "cache").string()));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home / "data").string()));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       QString::fromStdString((home / "runtime").string()));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("VESTIBAR_FIRST_PAINT_PROBE"));
    if (probe) {
        // The probe names the dialog that painted; it closes it a second later, after the watch.
        environment.insert(QStringLiteral("VESTIBAR_FIRST_PAINT_PROBE"), QStringLiteral("2"));
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    return environment;
}

double PeakKiBOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    static const QRegularExpression peak(QStringLiteral("VmHWM:\\s+(\\d+) kB"));
    return peak.match(QString::fromLatin1(status.readAll())).captured(1).toDouble();
}

struct Watched {
    double mapped = 0; // seconds from the spawn
    double painted = 0;
    double peakKiB = 0;
    bool webEngine = false;
    QString dialog;
};

// Spawns `program`, watches its first window to its first pixels; a program that reports through the
// probe is left to close itself, any other is ended.
std::optional<Watched> WatchOnce(bench::XPaintWatch& watch, const QString& program, const QString& folder,
                                 const QProcessEnvironment& environment, bool probe) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    watch.Drain();
    const auto begin = std::chrono::steady_clock::now();
    process.start(program, {});
    const std::optional<bench::PaintTimes> times = watch.Wait(begin + std::chrono::seconds(20));
    Watched watched;
    if (times) {
        watched.mapped = std::chrono::duration<double>(times->mapped - begin).count();
        watched.painted = std::chrono::duration<double>(times->painted - begin).count();
        watched.peakKiB = PeakKiBOf(process.processId());
    }
    if (probe) {
        static const QRegularExpression line(
            QStringLiteral("first-paint vmhwm_kib=\\d+ webengine=(\\d) dialog=(\\S+)"));
        QByteArray output;
        QRegularExpressionMatch match;
        while (!match.hasMatch() && process.waitForReadyRead(20000)) {
            output += process.readAllStandardOutput();
            match = line.match(QString::fromUtf8(output));
        }
        watched.webEngine = match.captured(1) == QStringLiteral("1");
        watched.dialog = match.captured(2);
        process.waitForFinished(20000);
    } else {
        process.kill();
        process.waitForFinished(5000);
    }
    if (!times) {
        return std::nullopt;
    }
    return watched;
}

void BM_StartupToFirstPixels(benchmark::State& state) {
    platform::testing::XServer server;
    if (server.Display().isEmpty()) {
        state.SkipWithError(server.Problem().c_str());
        return;
    }
    bench::XPaintWatch watch(server.Display().toStdString());
    if (!watch.Ok()) {
        state.SkipWithError("cannot watch the X server");
        return;
    }
    Installation installation;
    if (!installation.Ready()) {
        state.SkipWithError("the agent server simulator did not start");
        return;
    }
    const fs::path home = fs::path(installation.Folder().toStdString() + ".home");
    std::vector<double> oursPainted;
    std::vector<double> oursMapped;
    std::vector<double> plainPainted;
    std::vector<double> plainMapped;
    std::vector<double> oursPeak;
    std::vector<double> plainPeak;
    bool webEngine = false;
    int round = 0;
    for (auto _ : state) {
        std::optional<Watched> ours;
        std::optional<Watched> plain;
        const auto runOurs = [&] {
            ours = WatchOnce(watch, installation.Program(), installation.Folder(),
                             FreshEnvironment(server.Display(), home, true), true);
        };
        const auto runPlain = [&] {
            plain = WatchOnce(watch, kBinDir + QStringLiteral("/bench_plain_dialog"), kBinDir,
                              FreshEnvironment(server.Display(), home, false), false);
        };
        if (round++ % 2 == 0) {
            runOurs();
            runPlain();
        } else {
            runPlain();
            runOurs();
        }
        if (!ours || ours->dialog != QStringLiteral("login::CLoginDlg")) {
            state.SkipWithError("start did not paint its login dialog");
            return;
        }
        if (!plain) {
            state.SkipWithError("the plain dialog was never painted");
            return;
        }
        state.SetIterationTime(ours->painted);
        oursPainted.push_back(ours->painted);
        oursMapped.push_back(ours->mapped);
        plainPainted.push_back(plain->painted);
        plainMapped.push_back(plain->mapped);
        oursPeak.push_back(ours->peakKiB);
        plainPeak.push_back(plain->peakKiB);
        webEngine = webEngine || ours->webEngine;
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
    state.counters["ratio"] = Median(oursPainted) / Median(plainPainted);
    state.counters["map_ratio"] = Median(oursMapped) / Median(plainMapped);
    state.counters["rss_ratio"] = Median(oursPeak) / Median(plainPeak);
    state.counters["webengine_loaded"] = webEngine ? 1 : 0;
    state.counters["ours_painted_ms"] = Median(oursPainted) * 1000;
    state.counters["ours_mapped_ms"] = Median(oursMapped) * 1000;
    state.counters["plain_painted_ms"] = Median(plainPainted) * 1000;
    state.counters["plain_mapped_ms"] = Median(plainMapped) * 1000;
}
BENCHMARK(BM_StartupToFirstPixels)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
