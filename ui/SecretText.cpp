#include "ui/SecretText.h"

#include "platform/Secrets.h"

#include <QLineEdit>
#include <QString>

namespace ui {

void WipeText(QString& text) {
    if (!text.isNull()) {
        // Written through the shared buffer on purpose: every copy of the text (the edit's own) goes with it.
        platform::SecureClear(const_cast<QChar*>(text.constData()),
                              static_cast<std::size_t>(text.capacity()) * sizeof(QChar));
    }
    text = QString();
}

void WipeEditText(QLineEdit& edit) {
    QString text = edit.text();
    WipeText(text);
    edit.setText(QString());
}

} // namespace ui
