// vestibar-icons: writes the program's icon as PNG files in the hicolor sizes, for the package.

#include "cli/CommandLine.h"
#include "tools/assets/ProgramIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    CLI::App cli{
        "Writes the program's icon as FOLDER/<size>x<size>/apps/vestibar.png for every hicolor size."};
    cli::Prepare(cli, "vestibar-icons");
    std::string out;
    cli.add_option("FOLDER", out, "folder of the icon theme to write")->required();
    if (const std::optional<int> exitCode = cli::Parse(cli, argc, argv)) {
        return *exitCode;
    }
    // Painting needs an application object, never a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(out));
    for (const int size : assets::kProgramIconSizes) {
        const QString apps = QStringLiteral("%1x%1/apps").arg(size);
        const QString file = folder.filePath(apps + QStringLiteral("/vestibar.png"));
        if (!folder.mkpath(apps) || !assets::ProgramIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "vestibar-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
