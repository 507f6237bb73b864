// The web view module: the client's embedded web view on Qt WebEngine, loaded at run time by the dialogs
// that show web pages so that the engine stays out of processes that never show one.

#include "dialog/WebView.h"

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <utility>

namespace {

class CEngineView final : public QWebEngineView, public dialog::CWebView {
public:
    explicit CEngineView(QWidget* parent) : QWebEngineView(parent) {
        QObject::connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
            if (loadFinished_) {
                loadFinished_(ok);
            }
        });
    }

    QWidget& Widget() override { return *this; }

    void Navigate(const QString& url) override { load(QUrl(url)); }

    void ShowHtml(const QByteArray& html) override { setHtml(QString::fromUtf8(html), QUrl()); }

    void SetLoadFinished(std::function<void(bool ok)> handler) override {
        loadFinished_ = std::move(handler);
    }

    QString Url() const override { return url().toString(); }

    void ReadText(std::function<void(const QString& text)> receiver) override {
        page()->toPlainText([receiver = std::move(receiver)](const QString& text) { receiver(text); });
    }

private:
    std::function<void(bool ok)> loadFinished_;
};

} // namespace

extern "C" __attribute__((visibility("default"))) dialog::CWebView*
vestibar_create_web_view(QWidget* parent) {
    return new CEngineView(parent); // owned by `parent` through Qt's parent chain
}
