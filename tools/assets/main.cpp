// vestibar-assets: writes the demo installation's pictures into a folder.

#include "cli/CommandLine.h"
#include "tools/assets/DemoPictures.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>
#include <optional>
#include <string>

// Builds the pictures in memory before touching the folder, so a picture that cannot be encoded
// leaves nothing written. Failures after the command line is parsed end with exit code 1.
int main(int argc, char** argv) {
    CLI::App cli{"Writes the demo installation's pictures into a folder, which is made when missing."};
    cli::Prepare(cli, "vestibar-assets");
    std::string out;
    cli.add_option("FOLDER", out, "folder for the pictures")->required();
    if (const std::optional<int> exitCode = cli::Parse(cli, argc, argv)) {
        return *exitCode;
    }
    // Fonts and painting need an application object, never a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    std::vector<assets::DemoPicture> pictures;
    std::string error;
    if (!assets::BuildDemoPictures(pictures, error)) {
        std::fprintf(stderr, "vestibar-assets: %s\n", error.c_str());
        return 1;
    }
    const QDir folder(QString::fromLocal8Bit(out));
    // mkpath(".") makes the folder itself, with its missing parents, and succeeds when it is
    // already there.
    if (!folder.mkpath(".")) {
        std::fprintf(stderr, "vestibar-assets: cannot create %s\n", out.c_str());
        return 1;
    }
    for (const assets::DemoPicture& picture : pictures) {
        QFile file(folder.filePath(QString::fromStdString(picture.fileName)));
        const auto size = static_cast<qint64>(picture.bytes.size());
        // An existing file is overwritten. A short write counts as a failure just like a failed
        // open; the run stops there, and pictures written before it stay in the folder.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(picture.bytes.data()), size) != size) {
            std::fprintf(stderr, "vestibar-assets: cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
