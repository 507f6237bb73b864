#include "dialog/WebView.h"

#include "app/Logger.h"
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"

#include <QPalette>
#include <QWidget>
#include <QtGlobal>
#include <cstdio>
#include <string>

namespace dialog {

namespace {

using CreateFunction = CWebView*(QWidget* parent);

struct ModuleState {
    WebViewFactory factory;
    platform::DynamicLibrary library;
    CreateFunction* create = nullptr;
    bool tried = false;
};

// Dialogs live on the one user-interface thread, so the state needs no lock. The module stays loaded until
// the process ends: the engine cannot be started twice in one process.
ModuleState& State() {
    static ModuleState* state = new ModuleState; // never destroyed: views may outlive static destruction
    return *state;
}

void Report(app::CLogger* logger, const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    if (logger != nullptr) {
        logger->Log("%s", line.c_str());
    }
}

CreateFunction* LoadModule(app::CLogger* logger) {
    ModuleState& state = State();
    if (state.tried) {
        return state.create;
    }
    state.tried = true;
    const std::string folder = platform::ExecutableFolder();
    const std::string path = folder + kWebViewModule;
    if (platform::IsSuperUser() && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        // The engine's renderer sandbox refuses to run for the superuser; every other user keeps it.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    if (!state.library.Load(path)) {
        Report(logger, "CreateWebView cannot load " + path + ": " + state.library.LastError());
        return nullptr;
    }
    state.create = state.library.Function<CreateFunction>(kWebViewFactorySymbol);
    if (state.create == nullptr) {
        Report(logger, "CreateWebView " + path + " exports no " + kWebViewFactorySymbol);
    }
    return state.create;
}

} // namespace

CWebView* CreateWebView(QWidget& parent, app::CLogger* logger) {
    ModuleState& state = State();
    if (state.factory) {
        return state.factory(parent);
    }
    CreateFunction* create = LoadModule(logger);
    if (create == nullptr) {
        return nullptr;
    }
    CWebView* view = create(&parent);
    if (view == nullptr) {
        Report(logger, "CreateWebView the web view module made no view");
    }
    return view;
}

void SetWebViewFactory(WebViewFactory factory) {
    State().factory = std::move(factory);
}

PlacedWebView MakeWebView(QWidget& parent, app::CLogger* logger) {
    PlacedWebView placed;
    placed.view = CreateWebView(parent, logger);
    if (placed.view != nullptr) {
        placed.widget = &placed.view->Widget();
        return placed;
    }
    placed.widget = new QWidget(&parent); // owned by `parent`
    QPalette palette = placed.widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    placed.widget->setPalette(palette);
    placed.widget->setAutoFillBackground(true);
    return placed;
}

bool WebViewModuleLoaded() {
    return State().library.IsLoaded();
}

} // namespace dialog
