#include "dialog/WebView.h"

#include "app/Logger.h"
#include "dialog/WebPagePolicy.h"
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QPalette>
#include <QSurfaceFormat>
#include <QWidget>
#include <QtGlobal>
#include <QtGui/private/qopenglcontext_p.h>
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

// Qt's web engine draws in OpenGL contexts that share their resources with one context of the whole
// application, and fails without that context. Programs usually have Qt make it while the application
// object is made (Qt::AA_ShareOpenGLContexts), which on an X11 desktop loads the graphics driver before
// the first window, whether or not a web page is ever shown: under Xvfb it more than doubled the time to
// the painted login dialog and its memory. The context is made here instead, when the engine is loaded
// with the first web page, the way Qt makes it; the windows made later share with it.
void MakeSharedOpenGlContext() {
    if (qt_gl_global_share_context() != nullptr) {
        return;
    }
    auto* context = new QOpenGLContext(QCoreApplication::instance()); // owned by the application object
    context->setFormat(QSurfaceFormat::defaultFormat());
    // Where the platform has no OpenGL (offscreen) the context stays invalid, and the engine draws without.
    context->create();
    qt_gl_set_global_share_context(context);
    QObject::connect(context, &QObject::destroyed, [] { qt_gl_set_global_share_context(nullptr); });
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
    MakeSharedOpenGlContext();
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
    CWebView* view = nullptr;
    if (state.factory) {
        view = state.factory(parent);
    } else if (CreateFunction* create = LoadModule(logger)) {
        view = create(&parent);
        if (view == nullptr) {
            Report(logger, "CreateWebView the web view module made no view");
        }
    }
    if (view != nullptr) {
        view->SetNavigationPolicy(WebServicePolicy(logger));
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
