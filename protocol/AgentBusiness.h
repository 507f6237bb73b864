#pragma once
// The lobby protocol on top of the agent connection: builds every request the client sends, dispatches
// every command the server sends, keeps the logon values and lobby records, and reports arrivals to one
// observer. The connection that derives from it supplies SendCmd.

#include "app/Logger.h"
#include "protocol/AgentObserver.h"
#include "protocol/LobbyRecords.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace protocol {

enum class HeaderOnlyRequest { A, B }; // codes 0x1100005 and 0x110000A

class CAgentBusiness {
public:
    CAgentBusiness() = default;
    virtual ~CAgentBusiness() = default;
    CAgentBusiness(const CAgentBusiness&) = delete;
    CAgentBusiness& operator=(const CAgentBusiness&) = delete;

    // Sends one whole command; the buffer may be changed in place by the framing. True when it went out.
    virtual bool SendCmd(std::span<std::uint8_t> command) = 0;

    bool requestCheckPic();
    // The login name is kept as the user name whether or not the send succeeds.
    bool requestLogon(std::string_view loginName, std::string_view password,
                      std::string_view verificationCode, int hasClientId, int clientId);
    bool requestFtpServer(int serverCount);
    bool requestLogonLcLobby(int value, std::string_view text);
    bool requestQueueStatus();
    bool requestDealerList(int gameId);
    bool requestTableList(int gameId, int dealerId);
    bool requestLoginGame(int value, int gameId, int dealerId, int queueIndex);
    bool requestRoad(int gameId, int dealerId);
    bool requestOutGame();
    bool requestHeaderOnly(HeaderOnlyRequest which);
    bool requestValueText(int value, std::string_view text);

    // Dispatches one decoded command (possibly followed by its zero fill). False rejects it, which makes
    // the connection drop the bytes it has buffered.
    bool OnCommand(std::span<const std::uint8_t> command);

    std::string getUserName() const;
    int getClientId() const;
    std::string getCertificate() const;
    int getSystemId() const;
    int getLobbyFlags() const;
    std::int64_t getAmount() const;
    std::int64_t getAmount2() const;
    std::string getLcLobbyName() const;
    std::u16string getLcLobbyNameW() const;

    // Null restores the embedded null observer. Returns only once no call into the previous observer runs.
    void setObserver(CAgentObserver* observer);
    void resetObserver();
    // Null restores the embedded null channel; the logger must outlive every command handled after this.
    void setTraceLog(app::CLogger* log);
    void setErrorLog(app::CLogger* log);

    void insertDealer(int gameId, int dealerId);
    // (road id, total) of the record, (0, 0) without one.
    std::pair<int, int> _getRoadInfo(int gameId, int dealerId);
    void _insertRoad(int gameId, int dealerId, std::span<const std::uint8_t> data, int roadId, int beginIndex,
                     int count, int fieldsPerResult, int bytesPerField);
    // A copy of the record, for inspection.
    std::optional<LobbyRecord> findRecord(int gameId, int dealerId) const;

protected:
    // Every call into the observer goes through here, also the connection's own events.
    template <typename F> void WithObserver(F&& call) {
        std::lock_guard lock(m_observerLock);
        call(*m_observer);
    }
    app::CLogger& TraceLog() const { return *m_trace.load(); }
    app::CLogger& ErrorLog() const { return *m_error.load(); }

private:
    bool Send(std::span<std::uint8_t> command, std::uint32_t code, bool randomId);

    bool OnSyn(std::span<const std::uint8_t> command);
    bool OnErrorMsg(std::span<const std::uint8_t> command);
    bool OnCheckPic(std::span<const std::uint8_t> command);
    bool OnLogonReply(std::span<const std::uint8_t> command);
    bool OnOutGame(std::span<const std::uint8_t> command);
    bool OnQueueStatus(std::span<const std::uint8_t> command);
    bool OnQueueList(std::span<const std::uint8_t> command);
    bool OnAmount(std::span<const std::uint8_t> command);
    bool OnDealerList(std::span<const std::uint8_t> command);
    bool OnLoginGame(std::span<const std::uint8_t> command);
    bool OnFtpServer(std::span<const std::uint8_t> command);
    bool OnLogonLcLobby(std::span<const std::uint8_t> command);
    bool OnRoadReply(std::span<const std::uint8_t> command);

    app::CNullLogger m_nullLog;
    // Records and pending road requests are shared by the dispatcher and the sending thread.
    mutable std::mutex m_recordsLock;
    std::map<LobbyKey, LobbyRecord> m_records;
    std::deque<int> m_pendingRoads;

    // Written by the dispatcher, read by the UI thread; a later reply may arrive while the UI reads.
    mutable std::mutex m_valuesLock;
    std::array<char, 52> m_lcLobbyName{};
    std::array<char16_t, 52> m_lcLobbyNameW{};
    std::string m_userName;
    int m_clientId = 0;
    std::int64_t m_amount = 0;
    std::string m_certificate;
    int m_systemId = 0;
    int m_lobbyFlags = 0;
    std::int64_t m_amount2 = 0;

    // Recursive so that an observer may replace itself from inside a call.
    std::recursive_mutex m_observerLock;
    CNullAgentObserver m_nullObserver;
    CAgentObserver* m_observer = &m_nullObserver;
    std::atomic<app::CLogger*> m_trace{&m_nullLog};
    std::atomic<app::CLogger*> m_error{&m_nullLog};
};

} // namespace protocol
