#pragma once
// The two kinds of modal question the login dialog asks: a plain OK message box with a blank caption,
// and the retry dialog (Try again / Close). Tests put their own answers in place of the real boxes.

#include <string>
#include <string_view>

class QWidget;
namespace ui {
class CRetryDialog;
}

namespace login {

class CLoginPrompts {
public:
    virtual ~CLoginPrompts() = default;
    // Returns when the player has closed the box.
    virtual void ShowMessage(QWidget& parent, std::u16string_view text);
    // True for Try again, false for Close (closing the window counts as Close).
    virtual bool AskRetry(QWidget& parent, std::u16string_view message, std::u16string_view tryAgain,
                          std::u16string_view close);

    // What the next retry dialog is named for assistive technology (its caption stays blank).
    void SetRetryName(std::u16string_view name) { retryName_ = std::u16string(name); }
    const std::u16string& RetryName() const { return retryName_; }

    // Gives a retry dialog the caption, message and button texts AskRetry shows it with.
    static void SetUpRetryDialog(ui::CRetryDialog& retry, std::u16string_view message,
                                 std::u16string_view tryAgain, std::u16string_view close);

private:
    std::u16string retryName_;
};

} // namespace login
