#include "tools/vestibar-admin/EventPrinter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace admin {

CEventPrinter::CEventPrinter(std::ostream& out, std::ostream& err, bool json)
    : out_(out), err_(err), json_(json) {}

void CEventPrinter::Line(const std::string& nameKey, const std::string& name, const Fields& fields,
                         std::string_view text, bool error) {
    std::string line;
    if (json_) {
        QJsonObject object;
        object.insert(QString::fromStdString(nameKey), QString::fromStdString(name));
        for (const auto& [key, value] : fields) {
            const QString k = QString::fromStdString(key);
            if (const auto* number = std::get_if<long long>(&value)) {
                object.insert(k, static_cast<qint64>(*number));
            } else {
                object.insert(k, QString::fromUtf8(std::get<std::string>(value)));
            }
        }
        line = QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    } else if (!text.empty()) {
        line = text;
    } else {
        line = (nameKey == "result" ? "result " : "") + name;
        for (const auto& [key, value] : fields) {
            line += ' ' + key + '=';
            if (const auto* number = std::get_if<long long>(&value)) {
                line += std::to_string(*number);
            } else {
                line += '"' + std::get<std::string>(value) + '"';
            }
        }
    }
    line += '\n';
    const std::lock_guard lock(mutex_);
    if (partialOpen_) {
        out_ << '\n';
        out_.flush();
        partialOpen_ = false;
    }
    std::ostream& stream = error ? err_ : out_;
    stream << line;
    stream.flush();
}

void CEventPrinter::Partial(std::string_view text) {
    const std::lock_guard lock(mutex_);
    out_ << text;
    out_.flush();
    partialOpen_ = true;
}

} // namespace admin
