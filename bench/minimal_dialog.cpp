// The yardstick of the start-up benchmark: the smallest Qt Widgets program that shows a plain dialog and
// ends when it has painted. The size is that of the login dialog as it first shows ("WIDTH HEIGHT" on the
// command line; the full login size without).

#include "ui/FirstPaintProbe.h"

#include <QApplication>
#include <QDialog>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ui::InstallFirstPaintProbe(application);
    const QStringList arguments = QCoreApplication::arguments();
    QDialog dialog;
    if (arguments.size() == 3) {
        dialog.resize(arguments[1].toInt(), arguments[2].toInt());
    } else {
        dialog.resize(314, 394);
    }
    dialog.show();
    return dialog.exec();
}
