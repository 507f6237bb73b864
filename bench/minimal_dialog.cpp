// The yardstick of the start-up benchmark: the smallest Qt Widgets program that shows a plain dialog and
// ends when it has painted. The size is that of the login dialog as it first shows ("WIDTH HEIGHT" on the
// command line; the full login size without). With "--label" first, the dialog also shows one line of
// text in the desktop's default font: the least any login dialog has to draw, and with it the reading of
// the desktop's font configuration that a dialog without text never needs.

#include "ui/FirstPaintProbe.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ui::InstallFirstPaintProbe(application);
    QStringList arguments = QCoreApplication::arguments();
    const bool label = arguments.size() > 1 && arguments[1] == QStringLiteral("--label");
    if (label) {
        arguments.removeAt(1);
    }
    QDialog dialog;
    if (arguments.size() == 3) {
        dialog.resize(arguments[1].toInt(), arguments[2].toInt());
    } else {
        dialog.resize(314, 394);
    }
    if (label) {
        auto* text = new QLabel(QStringLiteral("User name:"), &dialog); // owned by the dialog
        text->move(10, 10);
    }
    dialog.show();
    return dialog.exec();
}
