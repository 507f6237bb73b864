// A real image format plug-in for PNG pictures, the kind Qt asks first for every PNG it reads or writes.
// Loading it runs code: it writes the file named by VESTIBAR_PLUGIN_MARKER, so a test can tell that a
// program loaded it.

#include "tests/platform/PluginMarker.h"

#include <QImageIOPlugin>

namespace {

using plugintest::Mark;

struct MarkOnLoad {
    MarkOnLoad() { Mark("image plugin loaded"); }
} markOnLoad;

} // namespace

class NotesImagePlugin final : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "NotesImagePlugin.json")

public:
    Capabilities capabilities(QIODevice*, const QByteArray& format) const override {
        Mark("asked");
        return format == "png" ? Capabilities(CanRead | CanWrite) : Capabilities();
    }
    QImageIOHandler* create(QIODevice*, const QByteArray& = QByteArray()) const override {
        Mark("created");
        return nullptr;
    }
};

#include "NotesImagePlugin.moc"
