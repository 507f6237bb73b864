#pragma once
// A modal message with a question icon and two buttons, laid out from the size of its text; the login
// dialog asks with it whether to try the connection again.

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <string_view>

namespace ui {

class CRetryDialog : public QDialog {
public:
    explicit CRetryDialog(QWidget* parent = nullptr);

    static constexpr int kFirstButton = 4113;
    static constexpr int kSecondButton = 4114;

    void SetMessage(std::u16string_view text);
    void SetCaption(std::u16string_view text);
    void SetFirstButtonText(std::u16string_view text);
    void SetSecondButtonText(std::u16string_view text);

    // Lays the dialog out and runs it: kFirstButton or kSecondButton. Closing the window counts as the
    // second button.
    int ShowModal();
    // Creates and places every control from the message's size; ShowModal does it first.
    void Prepare();

    struct Layout {
        QSize client;
        QRect message;
        QRect icon;
        QRect first;
        QRect second;
    };
    static Layout ComputeLayout(QSize text);
    // The message's size in the dialog font, line breaks honoured, no word wrap.
    static QSize MeasureMessage(const QString& text);
    static QFont DialogFont();

    QLabel* MessageLabel() const { return message_; }
    QPushButton* FirstButton() const { return first_; }
    QPushButton* SecondButton() const { return second_; }

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString message_text_;
    QString first_text_;
    QString second_text_;
    QLabel* message_ = nullptr; // the controls are owned by the dialog through Qt's parent chain
    QLabel* icon_ = nullptr;
    QPushButton* first_ = nullptr;
    QPushButton* second_ = nullptr;
};

} // namespace ui
