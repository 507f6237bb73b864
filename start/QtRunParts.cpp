/*
 * Shows a run message in a modal box and blocks until it is closed, after writing it to stderr.
 */
#include "start/QtRunParts.h"

#include "platform/Text.h"
#include "ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QString>
#include <iostream>

namespace start {

void QtMessageBox::Show(std::u16string_view text) {
    std::cerr << "start: " << platform::WideToUtf8(text) << "\n";
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
        return;
    }
    // The length is passed along because a string view need not end in a zero.
    const QString message = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral(" "), message, QMessageBox::Ok);
    ui::CentreWhenShown(box, nullptr);
    box.exec();
}

} // namespace start
