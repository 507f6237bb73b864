#pragma once
// The agent server addresses the client tries, in order: the names from system.ini and the hidden
// fallback from set.xml turned into IPv4 records, and the walk that connects to one record after the other
// until a connection is up or none is left.

#include "platform/Resolver.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app {
class CSetXml;
}

namespace net {

// Error codes of the connection set-up, as the error catalogue names them.
inline constexpr int kErrConnectTimedOut = 120114; // no answer within the connect time-out
inline constexpr int kErrNoServerAddress = 120115; // no name gave an address
inline constexpr int kErrBadServerPort = 120119;   // the port is outside 1 to 65535
inline constexpr int kErrConnectFailed = 140101;   // every address failed

// The time-out key of the TCP connect in a connection's time-out table.
inline constexpr std::uint32_t kConnectTimeoutKey = 0;

// [agent server] host, host2 and port of system.ini and the hidden address of set.xml, as narrow text.
struct AgentServerNames {
    std::string host;
    std::string host2;
    std::string hidden;
    int port = -1;
};

// Reads system.ini afresh; the hidden address comes from the loaded set.xml.
AgentServerNames ReadAgentServerNames(app::CSetXml& setXml);

struct AddressEntry {
    std::string host;
    int port = -1;
};

// The texts to resolve, in order: host (always, even empty), host2 and the hidden address when not empty.
std::vector<AddressEntry> MakeAddressEntries(const AgentServerNames& names);

struct AddressRecord {
    std::uint32_t address = 0; // IPv4, host byte order
    int port = 0;
    std::string Dotted() const { return platform::FormatDottedIpv4(address); }
    bool operator==(const AddressRecord&) const = default;
};

enum class AddressListError { None, BadPort, NoAddress };

struct AddressListResult {
    AddressListError error = AddressListError::None;
    int errorCode = 0;   // catalogue code for the error, 0 without one
    std::string message; // one sentence for the log; empty on success
    std::vector<AddressRecord> records;
    // What was left out on the way, for the log: names that gave no address (with the resolver's words)
    // and addresses that came a second time.
    std::vector<std::string> unresolved;
    std::vector<std::string> duplicates;
    bool Ok() const { return error == AddressListError::None; }
};

using ResolveFunction = std::function<platform::ResolveResult(std::string_view)>;

// Resolves the entries in order, one blocking lookup per name. A numeric text gives one record, a name one
// record per address of its answer, a failed lookup none; an address already in the list is not added
// again, since a second try at the same address in the same walk can only fail the same way.
AddressListResult BuildAddressList(const AgentServerNames& names,
                                   const ResolveFunction& resolve = platform::ResolveIpv4);

// The connection operations the walk drives; the agent socket offers them. All on the socket's thread.
class CConnectTarget {
public:
    virtual ~CConnectTarget() = default;
    // Closes any earlier socket and makes a new one.
    virtual bool Create() = 0;
    virtual void Close() = 0;
    // Starts a connect whose outcome arrives later; false when it cannot even start.
    virtual bool ConnectTo(std::string_view host, int port) = 0;
    virtual void Arm(std::uint32_t key, std::uint32_t id, std::int32_t seconds) = 0;
    virtual bool Disarm(std::uint32_t key, std::uint32_t id) = 0;
};

// One pass over the records, one connect at a time, each limited by the connect time-out.
class CAddressWalk {
public:
    enum class Step {
        Connecting, // a connect to Current() is under way; its outcome goes to OnConnected
        Connected,  // the connection is up
        Exhausted,  // every record failed: kErrConnectFailed
        NoSocket,   // the socket could not be created
    };

    CAddressWalk(CConnectTarget& target, std::int32_t connectTimeoutSeconds);

    // Starts the walk over new records with the first of them. A record whose connect cannot start is
    // passed over like a refused one.
    Step Start(std::vector<AddressRecord> records);
    // Every connect outcome, the connect time-out's kErrConnectTimedOut included. 0: connected; any other
    // code closes the socket and moves to the next record.
    Step OnConnected(int errorCode);

    // The record being tried; only while Connecting or Connected.
    const AddressRecord* Current() const { return m_records.empty() ? nullptr : &m_records.front(); }
    std::size_t Remaining() const { return m_records.size(); }

private:
    Step ConnectHead();

    CConnectTarget& m_target;
    std::int32_t m_timeout;
    std::vector<AddressRecord> m_records;
};

} // namespace net
