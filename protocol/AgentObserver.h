#pragma once
// The single receiver of everything the agent connection reports (connection events, time-outs and every
// parsed server command), and the list records it is handed.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace protocol {

struct LogonEntry {
    std::string text;
    int number = 0;

    friend bool operator==(const LogonEntry&, const LogonEntry&) = default;
};

struct DealerEntry {
    std::int32_t dealerId = 0;
    std::array<char16_t, 52> name{}; // zero-filled after the converted name

    friend bool operator==(const DealerEntry&, const DealerEntry&) = default;
};
static_assert(sizeof(DealerEntry) == 108);

// Kept exactly as the server sent it; the client only orders entries and hands a and b back in the
// game-login request.
struct QueueEntry {
    std::int64_t a = 0;
    std::int64_t b = 0;
    std::int32_t c = 0;
    std::int32_t d = 0;

    friend bool operator==(const QueueEntry&, const QueueEntry&) = default;
};
static_assert(sizeof(QueueEntry) == 24);

// Slots 4 to 15 are called on the connection's worker thread; an implementation hands the work to its
// own thread without blocking on it (the business object holds its observer lock during the call).
// References passed in are valid for the call only.
class CAgentObserver {
public:
    virtual ~CAgentObserver() = default;
    virtual void OnTimeout(int responseCode, int cmdId) = 0;
    virtual void OnConnected(int errorCode) = 0;
    virtual void OnDisconnected(int errorCode) = 0;
    virtual void OnErrorMsg(int errorCode, std::string text) = 0;
    virtual void OnAcceptKey() = 0;
    virtual void OnCheckPic(int value, int pictureSize, const std::uint8_t* picture) = 0;
    virtual void OnLogon(int result, int value, std::string firstText, std::string secondText,
                         std::vector<LogonEntry> entries) = 0;
    virtual void OnQueueStatus(int status, const std::vector<int>& values) = 0;
    virtual void OnDealerList(int value, int gameId, const std::vector<DealerEntry>& dealers) = 0;
    virtual void OnRoad(int gameId, int dealerId, int roadId, int beginIndex, int count,
                        std::map<int, int> road) = 0;
    virtual void OnQueueList(int status, int value, int gameId, int dealerId,
                             const std::vector<QueueEntry>& entries) = 0;
    virtual void OnLoginGame(int status, int value, const std::uint8_t* command, int length) = 0;
    virtual void OnOutGame(int status) = 0;
    virtual void OnFtpServer(std::vector<std::string> servers) = 0;
    virtual void OnAmount(int status, std::int64_t amount) = 0;
};

// Every notification ignored: an observer that handles only some of them derives from this and
// overrides those.
class CAgentObserverBase : public CAgentObserver {
public:
    void OnTimeout(int, int) override {}
    void OnConnected(int) override {}
    void OnDisconnected(int) override {}
    void OnErrorMsg(int, std::string) override {}
    void OnAcceptKey() override {}
    void OnCheckPic(int, int, const std::uint8_t*) override {}
    void OnLogon(int, int, std::string, std::string, std::vector<LogonEntry>) override {}
    void OnQueueStatus(int, const std::vector<int>&) override {}
    void OnDealerList(int, int, const std::vector<DealerEntry>&) override {}
    void OnRoad(int, int, int, int, int, std::map<int, int>) override {}
    void OnQueueList(int, int, int, int, const std::vector<QueueEntry>&) override {}
    void OnLoginGame(int, int, const std::uint8_t*, int) override {}
    void OnOutGame(int) override {}
    void OnFtpServer(std::vector<std::string>) override {}
    void OnAmount(int, std::int64_t) override {}
};

// The observer in place while nobody listens.
class CNullAgentObserver final : public CAgentObserverBase {};

} // namespace protocol
