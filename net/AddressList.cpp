/*
 * Turns configured server names into a list of distinct IPv4 records and tries them one by one
 * until a connect succeeds. BuildAddressList resolves the names in order, and its records are what
 * CAddressWalk::Start takes. The walk is driven from outside: after each Connecting step the
 * outcome must be passed to OnConnected, which either ends the walk or drops the front record and
 * starts the next.
 */
#include "net/AddressList.h"

#include "app/SetXml.h"
#include "app/Settings.h"
#include "platform/Text.h"

#include <algorithm>

namespace net {

AgentServerNames ReadAgentServerNames(app::CSetXml& setXml) {
    AgentServerNames names;
    names.host = platform::WideToUtf8(app::SystemIni::AgentHost());
    names.host2 = platform::WideToUtf8(app::SystemIni::AgentHost2());
    names.port = app::SystemIni::AgentPort();
    names.hidden = platform::WideToUtf8(setXml.HiddenIp());
    return names;
}

std::vector<AddressEntry> MakeAddressEntries(const AgentServerNames& names) {
    std::vector<AddressEntry> entries{{names.host, names.port}};
    if (!names.host2.empty()) {
        entries.push_back({names.host2, names.port});
    }
    if (!names.hidden.empty()) {
        entries.push_back({names.hidden, names.port});
    }
    return entries;
}

AddressListResult BuildAddressList(const AgentServerNames& names, const ResolveFunction& resolve) {
    AddressListResult result;
    if (names.port < 1 || names.port > 65535) {
        result.error = AddressListError::BadPort;
        result.errorCode = kErrBadServerPort;
        result.message = "agent server port " + std::to_string(names.port) + " is outside 1 to 65535";
        return result;
    }
    // The temporary vector lives until the loop ends, so `entry` stays valid throughout.
    for (const AddressEntry& entry : MakeAddressEntries(names)) {
        if (entry.host.empty()) {
            continue;
        }
        platform::ResolveResult answer = resolve(entry.host);
        // A failed lookup is only noted; the whole list fails only if no name yields a record.
        if (!answer.Ok()) {
            result.unresolved.push_back(entry.host + ": " + answer.message);
            continue;
        }
        for (std::uint32_t address : answer.addresses) {
            AddressRecord record{address, entry.port};
            if (std::find(result.records.begin(), result.records.end(), record) != result.records.end()) {
                result.duplicates.push_back(entry.host + ": " + record.Dotted());
                continue;
            }
            result.records.push_back(record);
        }
    }
    if (result.records.empty()) {
        result.error = AddressListError::NoAddress;
        result.errorCode = kErrNoServerAddress;
        result.message = "no agent server name gave an IPv4 address";
    }
    return result;
}

CAddressWalk::CAddressWalk(CConnectTarget& target, std::int32_t connectTimeoutSeconds)
    : m_target(target), m_timeout(connectTimeoutSeconds) {}

CAddressWalk::Step CAddressWalk::Start(std::vector<AddressRecord> records) {
    m_records = std::move(records);
    return ConnectHead();
}

CAddressWalk::Step CAddressWalk::OnConnected(int errorCode) {
    // Comes before any new connect, because ConnectHead arms the next attempt under the same key
    // and id.
    m_target.Disarm(kConnectTimeoutKey, 0);
    if (m_records.empty()) {
        return Step::Exhausted;
    }
    if (errorCode == 0) {
        return Step::Connected;
    }
    m_target.Close();
    m_records.erase(m_records.begin());
    return ConnectHead();
}

// The front record is always the one being tried. Each started connect gets the full time-out
// again, so three silent addresses at 10 seconds take about 30.
CAddressWalk::Step CAddressWalk::ConnectHead() {
    while (!m_records.empty()) {
        if (!m_target.Create()) {
            // The front record stays in the list, since the address itself was not tried.
            return Step::NoSocket;
        }
        const AddressRecord& head = m_records.front();
        if (m_target.ConnectTo(head.Dotted(), head.port)) {
            // Armed once the connect runs, so a connect that could not start leaves no time-out behind.
            m_target.Arm(kConnectTimeoutKey, 0, m_timeout);
            return Step::Connecting;
        }
        m_records.erase(m_records.begin());
    }
    return Step::Exhausted;
}

} // namespace net
