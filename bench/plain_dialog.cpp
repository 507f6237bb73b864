// The yardstick of the start-up benchmark on an X server: the least a Qt Widgets program costs that shows
// a plain dialog, a 314 x 420 QDialog run with exec(). The benchmark watches for its first pixels from
// outside and ends it.

#include <QApplication>
#include <QDialog>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.resize(314, 420);
    return dialog.exec();
}
