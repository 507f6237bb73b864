#pragma once
// A stand-in for the operator's web service on 127.0.0.1: the notice line, the agreement, registration,
// help and finance pages, and the bonus service's count, offer page and confirmation documents, with
// switches that make each request type misbehave the way a real service can, and a record of what it
// was asked.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

// The request types ("ntypes=").
namespace webtype {
inline constexpr int kHelp = 5;
inline constexpr int kRegistration = 14;
inline constexpr int kFinance = 15;
inline constexpr int kAgreement = 19;
inline constexpr int kNotice = 20;
inline constexpr int kBonusCount = 30;
inline constexpr int kOfferPage = 31;
inline constexpr int kConfirmation = 32;
} // namespace webtype

// How the answers to one request type go wrong; the defaults answer correctly.
struct WebMisbehaviour {
    std::optional<int> code;             // the reply's code instead of 801, 802 or 803
    std::optional<std::string> clientId; // the clientid answered instead of the one asked for
    std::optional<std::string> bonusId;  // bonusid or popupbonusid instead of the one asked for
    std::optional<int> status;           // the status instead of the right one
    // Attributes left out ("code", "clientid", "status", "bonuscount", "bonusid", "popupbonusid", "id" of
    // the bonus elements), or "cdata" for the offer page's CDATA section.
    std::set<std::string> omit;
    int delayMs = 0;                 // waits before answering
    bool overlong = false;           // the document is padded beyond 2048 bytes
    int httpStatus = 200;            // the same body under another status
    std::optional<std::string> body; // this body instead of the document
};

class WebService {
public:
    struct Received {
        int type = 0; // 0 when the request has no readable "ntypes="
        std::string target;
        std::map<std::string, std::string> parameters;
    };

    WebService();
    ~WebService(); // stops
    WebService(const WebService&) = delete;
    WebService& operator=(const WebService&) = delete;

    // Listens on 127.0.0.1 (`port` 0: a free one); false when it cannot.
    bool Start(std::uint16_t port = 0);
    void Stop();
    std::uint16_t Port() const;
    // "http://127.0.0.1:<port>/", the base address an installation's [url] url holds.
    std::string BaseUrl() const;

    // The following may be called while the service runs.
    // A client the agent server hands out, with the bonus ids waiting for it. A bonus count for a client
    // id that was never set answers with status 1; a confirmed offer leaves the list.
    void SetBonuses(std::int32_t clientId, std::vector<std::string> bonusIds);
    std::vector<std::string> Bonuses(std::int32_t clientId) const;
    // The notice text for a language parameter; "" sets it for every language (dropping their own texts).
    void SetNotice(const std::string& language, const std::string& text);
    void Misbehave(int type, WebMisbehaviour misbehaviour);

    // Every request so far, in order of arrival.
    std::vector<Received> Requests() const;
    std::size_t RequestCount(int type) const;
    // One line per request (on the serving thread); set before Start.
    void SetLog(std::function<void(const std::string&)> log);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The bonus ids the demo hands every known client: two offers.
std::vector<std::string> DemoBonusIds(std::int32_t clientId);

} // namespace sim
