#include "ui/Desktop.h"

#include "platform/FontConfiguration.h"
#include "platform/QtPlugins.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ui {

namespace {

constexpr const char* kFallback = "offscreen";

bool IsHeadless(const QString& platform) {
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") ||
           platform == QLatin1String("minimalegl") || platform == QLatin1String("vnc");
}

// An unset variable and an empty one give the same result, so the callers treat both as no
// display.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Qt's own lines about the platforms it could not open: the program says it in its own words.
QtMessageHandler g_previousHandler = nullptr;
// Installed only while the application object is being constructed; messages of other categories
// go on to the handler that was there before.
void QuietPlatformMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category != nullptr && QLatin1String(context.category).startsWith(QLatin1String("qt.qpa"))) {
        return;
    }
    if (g_previousHandler != nullptr) {
        g_previousHandler(type, context, message);
    }
}

} // namespace

CDesktop::CDesktop(int& argc, char** argv) {
    const bool chosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!chosen && Variable("DISPLAY").empty() && Variable("WAYLAND_DISPLAY").empty()) {
        // Nothing to try: said without making an application at all.
        hasDisplay_ = false;
        visible_ = false;
        problem_ = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
        return;
    }
    if (!chosen) {
        qputenv("QT_QPA_PLATFORM", QByteArray("xcb;wayland;") + kFallback);
    }
    // Connecting to a display server is mostly waiting for it. Meanwhile a second thread reads the
    // desktop's font configuration, which the first text a window lays out would otherwise wait for (a
    // few milliseconds). A headless platform has no such wait to fill.
    std::thread fonts;
    if (!chosen || !IsHeadless(qEnvironmentVariable("QT_QPA_PLATFORM"))) {
        fonts = std::thread(platform::LoadFontConfiguration);
    }
    g_previousHandler = qInstallMessageHandler(QuietPlatformMessages);
    platform::KeepQtPluginsBeforeApplication();
    app_ = std::make_unique<QApplication>(argc, argv);
    platform::KeepQtPluginsAfterApplication();
    qInstallMessageHandler(g_previousHandler);
    if (fonts.joinable()) {
        fonts.join();
    }
    if (!chosen) {
        // Programs started from here see the environment as it was.
        qunsetenv("QT_QPA_PLATFORM");
    }
    const QString platform = QGuiApplication::platformName();
    visible_ = !IsHeadless(platform);
    if (visible_) {
        // The accessibility bridge connects to the session bus when the first window is shown, and the
        // window waits for it before it is put on the screen (without a session bus, while libdbus tries
        // to start one). Connected here on a second thread, that wait overlaps the rest of the start-up;
        // the bridge then takes the same connection.
        sessionBus_ = std::thread([] { QDBusConnection::sessionBus(); });
    }
    hasDisplay_ = chosen || platform != QLatin1String(kFallback);
    if (!hasDisplay_) {
        const std::string x = Variable("DISPLAY");
        problem_ = "the display " + (x.empty() ? Variable("WAYLAND_DISPLAY") : x) + " cannot be opened";
    }
}

CDesktop::~CDesktop() {
    if (sessionBus_.joinable()) {
        sessionBus_.join();
    }
}

void ShowMessageBox(std::string_view title, std::string_view text) {
    QMessageBox box(QMessageBox::NoIcon,
                    QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Ok);
    box.exec();
}

void ShowNotice(std::string_view title, std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    std::unique_ptr<CDesktop> desktop;
    bool visible = false;
    if (QCoreApplication::instance() == nullptr) {
        // Without a display to name, or with a headless platform chosen, nobody would see a box.
        const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM");
        if ((Variable("DISPLAY").empty() && Variable("WAYLAND_DISPLAY").empty()) ||
            (!chosen.isEmpty() && IsHeadless(chosen))) {
            return;
        }
        static std::string name;
        name.assign(title);
        static char* argv[] = {name.data(), nullptr};
        static int argc = 1;
        desktop = std::make_unique<CDesktop>(argc, argv);
        visible = desktop->Visible();
    } else {
        // A program with a bare QCoreApplication cannot open widgets, so its notice stays on
        // standard error.
        visible = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
                  !IsHeadless(QGuiApplication::platformName());
    }
    if (visible) {
        ShowMessageBox(title, text);
    }
}

} // namespace ui
