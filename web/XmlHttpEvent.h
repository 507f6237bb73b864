#pragma once
// The reply sink of one dialog's web requests: an asynchronous GET whose complete reply text is handed to
// the dialog's receiver on the dialog's own thread, whatever the HTTP status.

#include "app/Logger.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QObject;

namespace web {

// One request at a time; a new Get replaces the one in flight, whose reply is then never delivered.
// Every call is made on the owner's thread. A request that fails on the network (no connection, a broken
// transfer, a reply longer than kMaxReplyBytes) delivers an empty text, as a completed request without a
// body does, so that the dialog's reply handler always runs and counts it as a failed download.
class CXMLHTTPEvent {
public:
    using Receiver = std::function<void(std::u16string_view responseText)>;

    // The most a reply may take on the wire; the bonus replies fail to load above 2048 bytes anyway, but
    // notices and pages come through the same sink.
    static constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;

    // Replies arrive on the thread of `owner` (the calling thread when null), which runs an event loop.
    // `logger` must outlive the sink.
    CXMLHTTPEvent(QObject* owner, app::CLogger& logger);
    ~CXMLHTTPEvent(); // abandons the request in flight: no receiver call, no thread left behind
    CXMLHTTPEvent(const CXMLHTTPEvent&) = delete;
    CXMLHTTPEvent& operator=(const CXMLHTTPEvent&) = delete;

    // Starts the GET. False, with a line in the log, when the request cannot be made (not an http or
    // https address, no handle): then nothing is delivered.
    bool Get(const std::string& url, Receiver receiver);
    // Drops the request in flight, if any; its reply never arrives. Quick: the transfer is woken up.
    void Abort();
    // Whether a request was started and its reply has not been delivered or dropped yet.
    bool Pending() const;

private:
    struct Request;

    void Deliver(std::uint64_t generation, std::u16string text, std::string failure);

    app::CLogger& logger_;
    // The target of the workers' hand-overs, on the owner's thread. The sink owns it, so a hand-over still
    // queued when the sink goes is dropped with it.
    std::unique_ptr<QObject> relay_;
    std::unique_ptr<Request> request_;
    Receiver receiver_;
    // Counts the requests started; a hand-over of an earlier one is dropped.
    std::uint64_t generation_ = 0;
};

} // namespace web
