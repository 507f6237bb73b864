#pragma once
// What the tests of the web page dialogs share: an installation whose web service is the simulator on
// loopback, the process-wide objects with the demo's description files, a recording trace logger, and a
// stand-in web view that records what it was asked to show (the real engine has tests of its own).

#include "dialog/ClientObjects.h"
#include "dialog/WebView.h"
#include "platform/Text.h"
#include "tests/platform/QtEventLoop.h"
#include "tests/startup/Installation.h"
#include "tests/ui/QtTestApp.h"
#include "tests/web/RecordingLogger.h"
#include "tools/sim/WebService.h"
#include "ui/Language.h"
#include "web/BonusIds.h"

#include <QDir>
#include <QWidget>
#include <algorithm>
#include <array>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace webdialog_test {

using web::testing::RecordingLogger;

inline bool HasLine(const RecordingLogger& log, const std::string& line) {
    const std::vector<std::string> lines = log.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A plain widget in place of the engine's view: the addresses and pages it was given.
class CRecordingView final : public QWidget, public dialog::CWebView {
public:
    explicit CRecordingView(QWidget* parent) : QWidget(parent) {}
    QWidget& Widget() override { return *this; }
    void Navigate(const QString& url) override {
        if (policy_ && !policy_(url, dialog::NavigationKind::Requested, false)) {
            refused.push_back(url.toStdString());
            return;
        }
        url_ = url;
        navigations.push_back(url.toStdString());
        if (loadFinished_) {
            loadFinished_(true);
        }
    }
    void ShowHtml(const QByteArray& html) override {
        pages.push_back(html.toStdString());
        if (loadFinished_) {
            loadFinished_(true);
        }
    }
    void SetLoadFinished(std::function<void(bool ok)> handler) override {
        loadFinished_ = std::move(handler);
    }
    void SetNavigationPolicy(dialog::NavigationPolicy policy) override { policy_ = std::move(policy); }
    QString Url() const override { return url_; }
    void ReadText(std::function<void(const QString& text)> receiver) override { receiver(QString()); }

    std::vector<std::string> navigations;
    std::vector<std::string> refused; // addresses the policy kept out
    std::vector<std::string> pages;

private:
    dialog::NavigationPolicy policy_;
    QString url_;
    std::function<void(bool ok)> loadFinished_;
};

inline std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(VESTIBAR_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RigOptions {
    // The web service's base address in system.ini; the simulator's when empty. "{base}" is replaced by
    // the simulator's address.
    std::string url;
    std::string blueChipTimeout = "2";
    bool noBonus = false;
    bool withLobbyFiles = true;
    // Whether the stand-in view takes the real engine's place.
    bool recordingView = true;
};

class WebDialogRig {
public:
    explicit WebDialogRig(RigOptions options = {}) {
        ui_test::App();
        service.Start();
        std::string url = options.url.empty() ? service.BaseUrl() : options.url;
        if (const std::size_t at = url.find("{base}"); at != std::string::npos) {
            url.replace(at, 6, service.BaseUrl());
        }
        install_.Write("system.ini", "[language]\n1 = en-us\n2 = chs\n[languageparam]\n1 = en\n2 = zh\n"
                                     "[defaultlang]\nlang = 1\n[as_timeout]\ntimeout_bluechip = " +
                                         options.blueChipTimeout + "\n[url]\nurl = " + url + "\n");
        std::string set = ReadSource("demo/res/xml/set.xml");
        if (options.noBonus) {
            const std::string from = "<nobonus value=\"0\"";
            const std::size_t at = set.find(from);
            EXPECT_NE(at, std::string::npos);
            set.replace(at, from.size(), "<nobonus value=\"1\"");
        }
        install_.WriteScrambled("res/xml/set.xml", set);
        std::vector<std::string> files = {"login_text.xml", "login_attribution.xml"};
        if (options.withLobbyFiles) {
            for (const char* name : {"lobby_text_en-us.xml", "lobby_attribution_en-us.xml",
                                     "lobby_text_chs.xml", "lobby_attribution_chs.xml"}) {
                files.emplace_back(name);
            }
        }
        for (const std::string& file : files) {
            install_.WriteScrambled("res/xml/" + file, ReadSource("demo/res/xml/" + file));
        }
        objects.setXml.Load();
        objects.loginText.LoadFile(app::ModulePath(u"res\\xml\\login_text.xml"));
        objects.loginAttribution.LoadFile(app::ModulePath(u"res\\xml\\login_attribution.xml"));
        objects.lobbyText.LoadFile(app::ModulePath(ui::LobbyTextFile(u"en-us")));
        objects.lobbyAttribution.LoadFile(app::ModulePath(ui::LobbyAttributionFile(u"en-us")));
        ui::SetCurrentLanguage(1, u"en-us");
        DrainBonusIds();
        if (options.recordingView) {
            dialog::SetWebViewFactory([this](QWidget& parent) {
                view = new CRecordingView(&parent); // owned by the dialog
                return view;
            });
        }
    }

    ~WebDialogRig() {
        dialog::SetWebViewFactory({});
        DrainBonusIds();
    }
    WebDialogRig(const WebDialogRig&) = delete;
    WebDialogRig& operator=(const WebDialogRig&) = delete;

    static void DrainBonusIds() {
        while (web::BonusIds().PopFront()) {
        }
    }
    static std::vector<std::string> BonusIds() {
        std::vector<std::string> ids;
        for (const std::u16string& id : web::BonusIds().Snapshot()) {
            ids.push_back(platform::WideToUtf8(id));
        }
        return ids;
    }

    // The requests of one type the service received, each as its parameters.
    std::vector<std::map<std::string, std::string>> Requests(int type) const {
        std::vector<std::map<std::string, std::string>> found;
        for (const sim::WebService::Received& request : service.Requests()) {
            if (request.type == type) {
                found.push_back(request.parameters);
            }
        }
        return found;
    }

    static void SaveShot(QWidget& widget, const QString& name) {
        QDir().mkpath(ui_test::GalleryFolder());
        widget.grab().save(ui_test::GalleryFolder() + QStringLiteral("/") + name + QStringLiteral(".png"));
    }

    const testing_support::Installation& Install() const { return install_; }

    sim::WebService service;
    dialog::CClientObjects objects;
    RecordingLogger log;
    CRecordingView* view = nullptr; // the last stand-in view made, owned by its dialog

private:
    testing_support::Installation install_;
};

} // namespace webdialog_test
