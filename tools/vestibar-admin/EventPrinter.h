#pragma once
// The event lines of the tools that report as they go (probe, update): each event as a line of text or as
// one JSON object, written and flushed at once, errors on the error stream.

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace admin {

using Value = std::variant<long long, std::string>;
using Fields = std::vector<std::pair<std::string, Value>>;

class CEventPrinter {
public:
    CEventPrinter(std::ostream& out, std::ostream& err, bool json);

    // One event: in JSON the object {nameKey: name, fields...}; as text `text`, or "name key=value ..."
    // when `text` is empty ("result name ..." for results). An error goes to the error stream. Safe to
    // call from several threads; a line is never split.
    void Line(const std::string& nameKey, const std::string& name, const Fields& fields,
              std::string_view text = {}, bool error = false);
    // Text written as it stands to the output, without a line end (a progress bar redrawn with "\r");
    // the next line first ends it.
    void Partial(std::string_view text);
    bool Json() const { return json_; }

private:
    std::ostream& out_;
    std::ostream& err_;
    const bool json_;
    std::mutex mutex_;
    bool partialOpen_ = false;
};

} // namespace admin
