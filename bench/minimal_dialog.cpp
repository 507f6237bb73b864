// The yardstick of the start-up benchmark: the smallest Qt Widgets program that shows a plain dialog of the
// login dialog's size and ends when it has painted.

#include "ui/FirstPaintProbe.h"

#include <QApplication>
#include <QDialog>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ui::InstallFirstPaintProbe(application);
    QDialog dialog;
    dialog.resize(314, 394);
    dialog.show();
    return dialog.exec();
}
