// A Qt program as Qt makes one by default, with no say over where plug-ins come from: it writes a small
// PNG picture to the file named by its argument. The tests compare the client's programs with it.

#include <QGuiApplication>
#include <QImage>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        return 2;
    }
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    return picture.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
