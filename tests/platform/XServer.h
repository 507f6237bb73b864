#pragma once
// An X server of the caller's own (Xvfb), on a display number the server picks and writes to its standard
// output; it ends with this object.

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <string>

namespace platform::testing {

class XServer {
public:
    XServer() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
            problem_ = "Xvfb is not installed (./run setup installs it)";
            return;
        }
        server_.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")});
        QByteArray output;
        static const QRegularExpression number(QStringLiteral("^(\\d+)\\s*$"));
        while (server_.waitForReadyRead(15000)) {
            output += server_.readAllStandardOutput();
            const QRegularExpressionMatch match = number.match(QString::fromUtf8(output));
            if (match.hasMatch()) {
                display_ = QStringLiteral(":") + match.captured(1);
                return;
            }
        }
        problem_ =
            "Xvfb did not start: " + output.toStdString() + server_.readAllStandardError().toStdString();
    }
    ~XServer() {
        server_.kill();
        server_.waitForFinished(5000);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N", or empty when no server runs.
    const QString& Display() const { return display_; }
    // Why no server runs.
    const std::string& Problem() const { return problem_; }

private:
    QProcess server_;
    QString display_;
    std::string problem_;
};

} // namespace platform::testing
