#include "login/LoginPrompts.h"

#include "ui/ApplyLook.h"
#include "ui/RetryDialog.h"
#include "ui/WindowPlacement.h"

#include <QMessageBox>

namespace login {

void CLoginPrompts::ShowMessage(QWidget& parent, std::u16string_view text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral(" "), ui::FromWide(text), QMessageBox::Ok, &parent);
    // The caption stays blank; a screen reader names the box after the window it speaks for.
    box.setAccessibleName(parent.window()->windowTitle());
    ui::CentreWhenShown(box, &parent);
    box.exec();
}

bool CLoginPrompts::AskRetry(QWidget& parent, std::u16string_view message, std::u16string_view tryAgain,
                             std::u16string_view close) {
    ui::CRetryDialog retry(&parent);
    SetUpRetryDialog(retry, message, tryAgain, close);
    if (!retryName_.empty()) {
        retry.setAccessibleName(ui::FromWide(retryName_));
    }
    return retry.ShowModal() == ui::CRetryDialog::kFirstButton;
}

// Sets texts without showing the dialog, so AskRetry calls it before ShowModal blocks.
void CLoginPrompts::SetUpRetryDialog(ui::CRetryDialog& retry, std::u16string_view message,
                                     std::u16string_view tryAgain, std::u16string_view close) {
    retry.SetCaption(u" ");
    retry.SetMessage(message);
    retry.SetFirstButtonText(tryAgain);
    retry.SetSecondButtonText(close);
}

} // namespace login
