#include "tools/sim/WebService.h"

#include "net/Base64.h"
#include "tools/sim/HttpServer.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>

namespace sim {

namespace {

constexpr std::string_view kXmlType = "text/xml; charset=utf-8";
constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
// Beyond the 2048 bytes a client reads of a reply document.
constexpr std::size_t kOverlongPadding = 2100;

// The result fits both element text and quoted attribute values. Other bytes pass through
// unchanged, so UTF-8 text survives.
std::string Escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// The whole text must be one decimal number that fits 32 bits: "", "+5", " 5", "12x" and
// "3000000000" all give nullopt.
std::optional<std::int32_t> ParseInt(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Only the title is escaped. The body goes in as markup, so callers must escape any request text
// in it first, as Paragraph does.
std::string Page(std::string_view title, std::string_view body) {
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>";
    html += Escape(title);
    html += "</title></head><body "
            "style=\"font-family:Arial,sans-serif;margin:16px;background:#f4f1e8;color:#222\">";
    html += "<h2>" + Escape(title) + "</h2>" + std::string(body) + "</body></html>";
    return html;
}

std::string Paragraph(std::string_view text) {
    return "<p>" + Escape(text) + "</p>";
}

} // namespace

std::vector<std::string> DemoBonusIds(std::int32_t clientId) {
    // The digits are appended as text, not added: client 1001 gets "100101" and "100102".
    return {std::to_string(clientId) + "01", std::to_string(clientId) + "02"};
}

struct WebService::Impl {
    mutable std::mutex mutex;
    std::map<std::int32_t, std::vector<std::string>> bonuses;
    std::map<std::string, std::string> notices{{"", "Welcome to the tables of the demo."},
                                               {"zh", "\xE6\xAC\xA2\xE8\xBF\x8E\xE5\x85\x89\xE4\xB8\xB4"}};
    std::map<int, WebMisbehaviour> misbehaviours;
    std::vector<Received> requests;
    std::function<void(const std::string&)> log;
    // Declared last, so it is destroyed first, while the mutex and maps its handler uses still
    // exist.
    HttpServer http{
        [this](const HttpRequest& request, HttpConnection& connection) { Serve(request, connection); },
        HttpServer::Serving::Concurrent};

    // An attribute unless the switches leave it out.
    static std::string Attr(const WebMisbehaviour& rule, std::string_view name, std::string_view value) {
        // The leading space belongs to the attribute, so an omitted one leaves no gap and the
        // calls can simply be chained after the element name.
        if (rule.omit.count(std::string(name)) != 0) {
            return {};
        }
        return " " + std::string(name) + "=\"" + Escape(value) + "\"";
    }

    static std::string Code(const WebMisbehaviour& rule, int code) {
        return Attr(rule, "code", std::to_string(rule.code.value_or(code)));
    }

    // `head` + `tail`, with a comment between them that carries the document beyond 2048 bytes when asked.
    static std::string Padded(const WebMisbehaviour& rule, std::string head, std::string_view tail) {
        // The comment stands before the closing tag, so the document stays well-formed, but its
        // end lies past byte 2100 and a reader that stops at 2048 bytes never sees it.
        if (rule.overlong) {
            head += "<!--" + std::string(kOverlongPadding, 'x') + "-->";
        }
        return head += tail;
    }

    static std::string Document(const WebMisbehaviour& rule, std::string_view inner) {
        return Padded(rule, "<?xml version=\"1.0\" encoding=\"utf-8\"?><req>" + std::string(inner), "</req>");
    }

    void Serve(const HttpRequest& request, HttpConnection& connection) {
        Received received;
        received.target = request.target;
        received.parameters = QueryParameters(request.query);
        const auto types = received.parameters.find("ntypes");
        if (types != received.parameters.end()) {
            // A missing or unreadable type becomes 0, which no case in Answer handles, so such a
            // request ends in the 404 below.
            received.type = ParseInt(types->second).value_or(0);
        }
        WebMisbehaviour rule;
        std::function<void(const std::string&)> logLine;
        {
            // The rule and the log function are copied out under the lock and used after it is
            // released. A delayed answer or a slow log therefore holds up neither other requests
            // nor the setters.
            const std::lock_guard lock(mutex);
            // Recorded before the delay, so a test can see a request that is still waiting for its
            // answer.
            requests.push_back(received);
            const auto it = misbehaviours.find(received.type);
            if (it != misbehaviours.end()) {
                rule = it->second;
            }
            logLine = log;
        }
        if (logLine) {
            logLine("web: " + request.target);
        }
        // When Pause returns false, the request ends here without an answer and without touching
        // the bonuses.
        if (rule.delayMs > 0 && !http.Pause(std::chrono::milliseconds(rule.delayMs))) {
            return;
        }
        std::string contentType(kXmlType);
        // Runs even when the rule replaces the body, so a confirmation still takes the bonus off
        // the list. The replacement keeps the content type chosen here.
        std::optional<std::string> body = Answer(received, rule, contentType);
        if (!body) {
            // An unknown type gets 404 whatever body or HTTP status its rule asks for.
            connection.Answer(404, "text/plain", "no such request type\n");
            return;
        }
        if (rule.body) {
            body = rule.body;
        }
        connection.Answer(rule.httpStatus, contentType, *body);
    }

    std::string Parameter(const Received& received, const std::string& name) const {
        const auto it = received.parameters.find(name);
        return it == received.parameters.end() ? std::string() : it->second;
    }

    // `contentType` comes in as the XML type and is changed only by the HTML page cases. An
    // unknown type gives nullopt.
    std::optional<std::string> Answer(const Received& received, const WebMisbehaviour& rule,
                                      std::string& contentType) {
        const std::string language = Parameter(received, "nlanguage");
        const std::string clientText = Parameter(received, "client_id");
        const std::string bonusId = Parameter(received, "bonus_id");
        // The answer repeats the client id as the text that was sent, even when it is not a
        // number; the parsed value serves only to look up the bonuses.
        const std::string answeredClient = rule.clientId.value_or(clientText);
        const std::string answeredBonus = rule.bonusId.value_or(bonusId);
        const std::optional<std::int32_t> client = ParseInt(clientText);
        switch (received.type) {
        case webtype::kNotice: {
            std::string text;
            {
                const std::lock_guard lock(mutex);
                const auto it = notices.find(language);
                text = it != notices.end() ? it->second : notices[""];
            }
            return Padded(rule, "<?xml version=\"1.0\" encoding=\"utf-8\"?><content>" + Escape(text),
                          "</content>");
        }
        case webtype::kBonusCount: {
            std::vector<std::string> ids;
            int status = 1;
            {
                const std::lock_guard lock(mutex);
                // A client id that is not a number is treated like an unknown client.
                const auto it = client ? bonuses.find(*client) : bonuses.end();
                if (it != bonuses.end()) {
                    ids = it->second;
                    // Being in the map decides the status, not having bonuses: a known client with
                    // an empty list answers status 0 with count 0, an unknown one status 1.
                    status = 0;
                }
            }
            std::string inner = "<msg" + Code(rule, 801) + "><prop" + Attr(rule, "clientid", answeredClient) +
                                Attr(rule, "status", std::to_string(rule.status.value_or(status))) +
                                Attr(rule, "bonuscount", std::to_string(ids.size())) + "/>";
            for (const std::string& id : ids) {
                inner += "<bonus" + Attr(rule, "id", id) + "/>";
            }
            return Document(rule, inner + "</msg>");
        }
        case webtype::kOfferPage: {
            // Looking at an offer does not use it up; only a confirmation removes it. Status 0
            // means the bonus is still waiting, 2 that it is not, and the page is sent in both
            // cases.
            const bool waiting = Waiting(client, bonusId);
            std::string cdata;
            if (rule.omit.count("cdata") == 0) {
                // Base64 has no ']' in its alphabet, so the encoded page can never end the CDATA
                // section early.
                cdata = "<![CDATA[" + net::CBase64::Encode(OfferPage(bonusId, language)) + "]]>";
            }
            const std::string inner =
                "<msg" + Code(rule, 802) + "><prop" + Attr(rule, "clientid", answeredClient) +
                Attr(rule, "bonusid", answeredBonus) +
                Attr(rule, "status", std::to_string(rule.status.value_or(waiting ? 0 : 2))) + ">" + cdata +
                "</prop></msg>";
            return Document(rule, inner);
        }
        case webtype::kConfirmation: {
            bool confirmed = false;
            {
                const std::lock_guard lock(mutex);
                const auto it = client ? bonuses.find(*client) : bonuses.end();
                if (it != bonuses.end()) {
                    // The search and the removal share one lock, so of two simultaneous
                    // confirmations of a bonus listed once, one gets status 0 and the other 2.
                    const auto id = std::find(it->second.begin(), it->second.end(), bonusId);
                    if (id != it->second.end()) {
                        it->second.erase(id);
                        confirmed = true;
                    }
                }
            }
            const std::string inner =
                "<msg" + Code(rule, 803) + "><prop" + Attr(rule, "clientid", answeredClient) +
                Attr(rule, "popupbonusid", answeredBonus) +
                Attr(rule, "status", std::to_string(rule.status.value_or(confirmed ? 0 : 2))) + "/></msg>";
            return Document(rule, inner);
        }
        case webtype::kAgreement:
            // The four HTML pages ignore the rule's code, ids, status, omissions and padding; for
            // them only the delay, the HTTP status and the replaced body take effect.
            contentType = kHtmlType;
            return Page("Terms of play",
                        Paragraph("These are the demo terms of play (nstatus=" +
                                  Parameter(received, "nstatus") + ", nlanguage=" + language + ").") +
                            Paragraph("Play responsibly. Close this window to go back to the logon."));
        case webtype::kRegistration:
            contentType = kHtmlType;
            return Page("Open an account",
                        Paragraph("Registration is not open in the demo (nlanguage=" + language + ")."));
        case webtype::kHelp:
            contentType = kHtmlType;
            return Page("Help", Paragraph("The program folder must be writable for the client to update "
                                          "itself (nlanguage=" +
                                          language + ")."));
        case webtype::kFinance:
            contentType = kHtmlType;
            return Page("Cashier", Paragraph("Deposits and withdrawals are not open in the demo (nlanguage=" +
                                             language + ")."));
        default:
            return std::nullopt;
        }
    }

    // Takes the lock itself, so the caller must not hold it.
    bool Waiting(std::optional<std::int32_t> client, const std::string& bonusId) const {
        const std::lock_guard lock(mutex);
        const auto it = client ? bonuses.find(*client) : bonuses.end();
        return it != bonuses.end() &&
               std::find(it->second.begin(), it->second.end(), bonusId) != it->second.end();
    }

    static std::string OfferPage(const std::string& bonusId, const std::string& language) {
        return "<html><head><meta charset=\"utf-8\"></head><body style=\"font-family:Arial,sans-serif;"
               "text-align:center;background:#12325a;color:#fff\"><h2>Bonus chips</h2><p>Offer " +
               Escape(bonusId) + ": 100 chips for your next table (" + Escape(language) +
               ").</p><p>Tick the box and press OK to take it.</p></body></html>";
    }
};

WebService::WebService() : impl_(std::make_unique<Impl>()) {}

WebService::~WebService() {
    // Stops the server while impl_ is still whole, before its members are destroyed.
    Stop();
}

bool WebService::Start(std::uint16_t port) {
    return impl_->http.Start(port);
}

void WebService::Stop() {
    impl_->http.Stop();
}

std::uint16_t WebService::Port() const {
    return impl_->http.Port();
}

std::string WebService::BaseUrl() const {
    return impl_->http.BaseUrl() + "/";
}

void WebService::SetBonuses(std::int32_t clientId, std::vector<std::string> bonusIds) {
    const std::lock_guard lock(impl_->mutex);
    // Replaces the client's whole list. An empty list still makes the client known, which changes
    // the status of its bonus count.
    impl_->bonuses[clientId] = std::move(bonusIds);
}

std::vector<std::string> WebService::Bonuses(std::int32_t clientId) const {
    const std::lock_guard lock(impl_->mutex);
    const auto it = impl_->bonuses.find(clientId);
    // An unknown client and one without bonuses look the same here, although the service answers
    // their counts differently.
    return it == impl_->bonuses.end() ? std::vector<std::string>{} : it->second;
}

void WebService::SetNotice(const std::string& language, const std::string& text) {
    const std::lock_guard lock(impl_->mutex);
    if (language.empty()) {
        // Dropping every text, then storing the new one under "", makes all languages fall back to
        // it and keeps the fallback entry in place.
        impl_->notices.clear();
    }
    impl_->notices[language] = text;
}

void WebService::Misbehave(int type, WebMisbehaviour misbehaviour) {
    const std::lock_guard lock(impl_->mutex);
    // Replaces the whole rule of the type rather than merging, so a default WebMisbehaviour brings
    // back correct answers.
    impl_->misbehaviours[type] = std::move(misbehaviour);
}

std::vector<WebService::Received> WebService::Requests() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t WebService::RequestCount(int type) const {
    const std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(),
                                                  [type](const Received& r) { return r.type == type; }));
}

void WebService::SetLog(std::function<void(const std::string&)> log) {
    const std::lock_guard lock(impl_->mutex);
    impl_->log = std::move(log);
}

} // namespace sim
