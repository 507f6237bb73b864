// vestibar-icons: writes the program's icon as PNG files in the hicolor sizes, for the package.

#include "tools/assets/ProgramIcon.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
    // Painting needs an application object, never a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationVersion(QStringLiteral(VESTIBAR_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes the program's icon as OUT/<size>x<size>/apps/vestibar.png for every hicolor size."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("folder of the icon theme to write"));
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "vestibar-icons: %s\n%s", qPrintable(parser.errorText()),
                     qPrintable(parser.helpText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("vestibar-icons %s\n", VESTIBAR_VERSION);
        return 0;
    }
    if (parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "vestibar-icons: name one output folder\n%s", qPrintable(parser.helpText()));
        return 2;
    }
    const QDir out(parser.positionalArguments().first());
    for (const int size : assets::kProgramIconSizes) {
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        const QString file = out.filePath(folder + QStringLiteral("/vestibar.png"));
        if (!out.mkpath(folder) || !assets::ProgramIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "vestibar-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
