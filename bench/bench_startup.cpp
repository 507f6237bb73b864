// Start-up: from process start to the login dialog shown and painted, for `start` on a copy of the demo
// installation against the agent server simulator, beside the smallest Qt Widgets program that shows a
// plain dialog of the same size; both as whole processes, alternately. Counters: ratio (median time, ours
// / minimal), rss_ratio (median peak resident memory, ours / minimal) and webengine_loaded (1 when any run
// of ours had a web-engine library mapped when its dialog had painted).
// A third program, the minimal one with a single line of text in its dialog, shows what drawing any text
// at all costs (the font configuration is read for the first text): one_label_ratio is its median time
// over the minimal one's.
// Each is measured twice: on an X server of the benchmark's own (Xvfb), as on a player's desktop, and on
// Qt's offscreen platform. The two differ where it matters here: on an X server every program reads the
// font configuration and a program that asks for shared OpenGL contexts loads the graphics driver; on the
// offscreen platform a program without text does neither.

#include "platform/ProfileIni.h"
#include "platform/Text.h"
#include "tests/platform/XServer.h"

#include <QCoreApplication>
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
BENCHMARK_CAPTURE(BM_StartupToPaintedLoginDialog, x11, Platform::X11)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartupToPaintedLoginDialog, offscreen, Platform::Offscreen)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
