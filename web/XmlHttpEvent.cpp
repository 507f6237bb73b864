#include "web/XmlHttpEvent.h"

#include "platform/QueuedCall.h"
#include "platform/Text.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <atomic>
#include <curl/curl.h>
#include <mutex>
#include <thread>

namespace web {

namespace {

void InitCurlOnce() {
    // curl_global_init is not thread-safe itself; the first request does it for the process.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Why `url` cannot be requested, empty when it can: only http and https addresses that libcurl can split.
std::string CheckAddress(const std::string& url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return "out of memory";
    }
    std::string problem;
    // With no flags set, libcurl does not guess a missing scheme, so such an address already fails
    // here. A scheme libcurl knows but this class does not accept, such as ftp, is caught by the
    // comparison below.
    const CURLUcode set = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    if (set != CURLUE_OK) {
        problem = curl_url_strerror(set);
    } else {
        char* scheme = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
            problem = "no scheme";
        } else if (std::string_view(scheme) != "http" && std::string_view(scheme) != "https") {
            problem = std::string("unsupported scheme ") + scheme;
        }
        curl_free(scheme);
    }
    curl_url_cleanup(parsed);
    return problem;
}

} // namespace

// Owns everything one transfer needs: both curl handles, the worker and the buffers libcurl writes
// into. Copying is disabled because libcurl and the worker keep its address; moving the unique_ptr
// that holds it leaves that address unchanged.
struct CXMLHTTPEvent::Request {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    bool added = false;
    std::atomic<bool> cancelled{false};
    std::thread worker;
    std::string body;
    bool tooLong = false;
    char error[CURL_ERROR_SIZE] = {};

    Request() = default;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Blocks until the worker has ended, and only then frees the handles it uses. The flag is set
    // before the wake-up, so the worker finds it when the poll returns. The easy handle has to
    // leave the multi handle before either is cleaned up.
    ~Request() {
        cancelled = true;
        if (worker.joinable()) {
            curl_multi_wakeup(multi);
            worker.join();
        }
        if (added) {
            curl_multi_remove_handle(multi, easy);
        }
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
    }

    static std::size_t OnData(char* data, std::size_t size, std::size_t count, void* self) {
        auto& request = *static_cast<Request*>(self);
        const std::size_t bytes = size * count;
        // A body of exactly kMaxReplyBytes is still accepted. The check comes before the append,
        // so the buffer never grows past the limit.
        if (request.cancelled.load() || request.body.size() + bytes > kMaxReplyBytes) {
            // Records why the transfer was stopped, because libcurl itself reports just a write
            // error; Run uses it to choose the message.
            request.tooLong = !request.cancelled.load();
            return 0; // ends the transfer with a write error
        }
        request.body.append(data, bytes);
        return bytes;
    }

    // The transfer on the worker thread; the result, unless cancelled, is handed to `deliver`.
    template <typename Deliver> void Run(Deliver deliver) {
        std::string failure;
        int running = 1;
        while (!cancelled.load()) {
            // Does what is possible without waiting; running drops to 0 once the transfer has
            // finished, whether well or badly.
            CURLMcode step = curl_multi_perform(multi, &running);
            if (step == CURLM_OK && running == 0) {
                int left = 0;
                while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                    // A reply with an HTTP error status also counts as CURLE_OK, since
                    // CURLOPT_FAILONERROR is not set, and its body is delivered like any other.
                    if (message->msg == CURLMSG_DONE && message->data.result != CURLE_OK) {
                        failure = tooLong ? "reply longer than " + std::to_string(kMaxReplyBytes) + " bytes"
                                  : error[0] != '\0' ? std::string(error)
                                                     : std::string(curl_easy_strerror(message->data.result));
                    }
                }
                break;
            }
            if (step == CURLM_OK) {
                // Sleeps until the socket has something or Abort wakes it up; the time-out only bounds
                // how long libcurl's own timers wait.
                step = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            }
            // Catches a failure of either the perform or the poll step.
            if (step != CURLM_OK) {
                failure = curl_multi_strerror(step);
                break;
            }
        }
        // Leaves without posting after a cancel. A cancel that comes later than this test is
        // caught by the generation check in Deliver.
        if (cancelled.load()) {
            return;
        }
        std::u16string text;
        if (failure.empty()) {
            text = platform::Utf8ToWide(body);
            // A leading byte order mark is dropped, so the receiver's text starts with the
            // content.
            if (!text.empty() && text.front() == u'\xFEFF') {
                text.erase(0, 1);
            }
        }
        deliver(std::move(text), std::move(failure));
    }
};

CXMLHTTPEvent::CXMLHTTPEvent(QObject* owner, app::CLogger& logger)
    : logger_(logger), relay_(std::make_unique<QObject>()) {
    // The relay starts on the constructing thread and moves to the owner's, so that queued calls
    // run there; without an owner it stays where it is.
    if (owner != nullptr && owner->thread() != relay_->thread()) {
        relay_->moveToThread(owner->thread());
    }
}

CXMLHTTPEvent::~CXMLHTTPEvent() {
    // The worker is stopped first, so that nothing is handed to the relay while it goes.
    request_.reset();
    relay_.reset();
}

bool CXMLHTTPEvent::Get(const std::string& url, Receiver receiver) {
    Abort();
    InitCurlOnce();
    const std::string problem = CheckAddress(url);
    if (!problem.empty()) {
        logger_.Log("CXMLHTTPEvent setInterfaceParameter com_err.ErrorMessage() = %s", problem.c_str());
        return false;
    }
    auto request = std::make_unique<Request>();
    request->multi = curl_multi_init();
    request->easy = curl_easy_init();
    if (request->multi == nullptr || request->easy == nullptr) {
        logger_.Log("CXMLHTTPEvent setInterfaceParameter com_err.ErrorMessage() = %s", "no request handle");
        return false;
    }
    CURL* h = request->easy;
    bool set = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    set = set && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    set = set && curl_easy_setopt(h, CURLOPT_USERAGENT, "Lobby") == CURLE_OK;
    // A direct connection, whatever the environment's proxy variables say, as the update downloads make.
    set = set && curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK;
    // The operator names the address; a redirect could lead anywhere.
    set = set && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    set = set && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // A request dropped during its name lookup lets the lookup thread finish on its own (it frees what it
    // holds) instead of waiting for it: the resolver may take seconds, and the drop is on the window's
    // thread.
    set = set && curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
    set = set && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, request->error) == CURLE_OK;
    set = set && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Request::OnData) == CURLE_OK;
    set = set && curl_easy_setopt(h, CURLOPT_WRITEDATA, request.get()) == CURLE_OK;
    set = set && curl_multi_add_handle(request->multi, h) == CURLM_OK;
    if (!set) {
        logger_.Log("CXMLHTTPEvent setInterfaceParameter com_err.ErrorMessage() = %s", "request refused");
        return false;
    }
    request->added = true;

    const std::uint64_t generation = ++generation_;
    QObject* relay = relay_.get();
    Request* running = request.get();
    request->worker = std::thread([this, relay, running, generation] {
        running->Run([this, relay, generation](std::u16string text, std::string failure) {
            platform::PostQueued(
                relay, [this, generation, text = std::move(text), failure = std::move(failure)]() mutable {
                    Deliver(generation, std::move(text), std::move(failure));
                });
        });
    });
    request_ = std::move(request);
    receiver_ = std::move(receiver);
    return true;
}

void CXMLHTTPEvent::Abort() {
    // Raised even when nothing is running, which also invalidates a result that is already queued
    // but not yet delivered.
    ++generation_;
    request_.reset();
    receiver_ = nullptr;
}

bool CXMLHTTPEvent::Pending() const {
    return request_ != nullptr;
}

void CXMLHTTPEvent::Deliver(std::uint64_t generation, std::u16string text, std::string failure) {
    // Must not run on the worker thread, because the reset below joins that thread.
    if (generation != generation_ || !request_) {
        return;
    }
    // The worker handed this over as its last step, so the join is immediate.
    request_.reset();
    // Moved to a local and cleared before the call, because a receiver that calls Get replaces
    // receiver_ while it is still running.
    Receiver receiver = std::move(receiver_);
    receiver_ = nullptr;
    if (!failure.empty()) {
        logger_.Log("CXMLHTTPEvent OnReadyStateChange com_err.ErrorMessage() = %s", failure.c_str());
    }
    // A failed request also reaches the receiver, with empty text; the reason goes only to the
    // log.
    if (receiver) {
        // The receiver may start the next request on this sink.
        receiver(text);
    }
}

} // namespace web
