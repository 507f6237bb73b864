/*
 * Builds commands from little-endian pieces and runs them through a real CAgentBusiness with both
 * of its ends captured. Incoming bytes go from Command() through Fixture::Dispatch to OnCommand,
 * and what comes out is recorded by the observer and the two loggers. Requests take the other way
 * and end in the overridden SendCmd, which stores them in `sent`. The helpers here clear nothing
 * by themselves, so records pile up for as long as a Fixture lives, and a test that needs a clean
 * start has to clear them or make a new Fixture.
 */
#pragma once
// Hand-built commands, a business object whose send only records, and recording observer and logger.

#include "app/Logger.h"
#include "protocol/AgentBusiness.h"
#include "tests/app/RecordingLogger.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace protocoltest {

using Bytes = std::vector<std::uint8_t>;

// Little-endian literals written out byte by byte, independent of the code under test.
inline Bytes Le16(std::uint16_t v) {
    // Each cast keeps the low eight bits, so 0x1234 gives 34 12.
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
// Takes an unsigned value, so tests write negative numbers as their bit pattern, such as
// 0xFFFFFFFF for -1. 0x01020304 gives 04 03 02 01.
inline Bytes Le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
inline Bytes Le64(std::uint64_t v) {
    Bytes out;
    for (int i = 0; i < 8; ++i) {
        // Byte i is the value shifted right by 8 * i bits, lowest first: 0x0102030405060708 starts
        // with 08 and ends with 01.
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return out;
}
// Adds no terminating zero. In a Layout the zero fill behind the text serves as one, unless the
// text fills its field completely.
inline Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The offset counts from the start of the whole command, header included, so the first data byte
// is at 20.
struct Piece {
    std::size_t offset;
    Bytes bytes;
};

// `size` zero bytes with the pieces laid over them; what lies past `size` is cut off, which is how the
// tests build commands that end early.
inline Bytes Layout(std::size_t size, std::initializer_list<Piece> pieces) {
    Bytes out(size, 0);
    // Pieces are laid down in the order given; where two overlap, the later one wins.
    for (const Piece& p : pieces) {
        // The limit is checked per byte, so a piece can be cut in the middle: four bytes at offset
        // 20 in a size of 22 leave two. A piece that starts at or past `size` writes nothing.
        for (std::size_t i = 0; i < p.bytes.size() && p.offset + i < size; ++i) {
            out[p.offset + i] = p.bytes[i];
        }
    }
    return out;
}

// A server command: code at 4, data length at 16, then the pieces.
inline Bytes Command(std::uint32_t code, std::size_t size, std::initializer_list<Piece> pieces = {}) {
    Bytes out = Layout(size, pieces);
    const Bytes c = Le32(code);
    // Code and length are written after the pieces, so a piece can't change them.
    std::copy(c.begin(), c.end(), out.begin() + 4);
    // The length leaves out the 20 header bytes: a command of 152 bytes states 132, a bare header
    // states 0.
    const Bytes n = Le32(static_cast<std::uint32_t>(size - 20));
    std::copy(n.begin(), n.end(), out.begin() + 16);
    return out;
}

// The id ends at byte 11, so fewer than 12 bytes give 0, which can't be told apart from a real id
// of 0.
inline std::uint32_t CmdIdOf(const Bytes& command) {
    return command.size() < 12 ? 0
                               : static_cast<std::uint32_t>(command[8] | command[9] << 8 | command[10] << 16 |
                                                            command[11] << 24);
}

// Replaces only the sending step, so the requests are built by the real class and end up in
// memory.
class CRecordingBusiness : public protocol::CAgentBusiness {
public:
    bool SendCmd(std::span<std::uint8_t> command) override {
        // Copies the bytes, because the span only refers to the caller's buffer. The command is
        // recorded even when sendResult is false.
        sent.emplace_back(command.begin(), command.end());
        return sendResult;
    }
    std::vector<Bytes> sent;
    bool sendResult = true;
};

// Notes the name of each callback in `calls` and then keeps its arguments. Logons, roads and queue
// lists are collected one by one; the other callbacks overwrite the values of the call before.
class CRecordingObserver : public protocol::CAgentObserver {
public:
    struct Logon {
        int result, value;
        std::string first, second;
        std::vector<protocol::LogonEntry> entries;
    };
    struct Road {
        int gameId, dealerId, roadId, beginIndex, count;
        std::map<int, int> road;
    };
    struct QueueList {
        int status, value, gameId, dealerId;
        std::vector<protocol::QueueEntry> entries;
    };

    void OnTimeout(int code, int id) override {
        Call("OnTimeout");
        timeout = {code, id};
    }
    void OnConnected(int e) override {
        Call("OnConnected");
        connected = e;
    }
    void OnDisconnected(int e) override {
        Call("OnDisconnected");
        disconnected = e;
    }
    void OnErrorMsg(int code, std::string text) override {
        Call("OnErrorMsg");
        errorCode = code;
        errorText = std::move(text);
    }
    void OnAcceptKey() override { Call("OnAcceptKey"); }
    void OnCheckPic(int value, int size, const std::uint8_t* picture) override {
        Call("OnCheckPic");
        picValue = value;
        picture_ = Bytes(picture, picture + size); // reads every byte the observer was promised
    }
    void OnLogon(int result, int value, std::string first, std::string second,
                 std::vector<protocol::LogonEntry> entries) override {
        Call("OnLogon");
        logons.push_back({result, value, std::move(first), std::move(second), std::move(entries)});
    }
    void OnQueueStatus(int status, const std::vector<int>& values) override {
        Call("OnQueueStatus");
        queueStatus = status;
        queueValues = values;
    }
    void OnDealerList(int value, int gameId, const std::vector<protocol::DealerEntry>& list) override {
        Call("OnDealerList");
        dealerValue = value;
        dealerGame = gameId;
        dealers = list;
    }
    void OnRoad(int gameId, int dealerId, int roadId, int beginIndex, int count,
                std::map<int, int> road) override {
        Call("OnRoad");
        roads.push_back({gameId, dealerId, roadId, beginIndex, count, std::move(road)});
    }
    void OnQueueList(int status, int value, int gameId, int dealerId,
                     const std::vector<protocol::QueueEntry>& entries) override {
        Call("OnQueueList");
        queueLists.push_back({status, value, gameId, dealerId, entries});
    }
    void OnLoginGame(int status, int value, const std::uint8_t* command, int length) override {
        Call("OnLoginGame");
        loginStatus = status;
        loginValue = value;
        // Copies all `length` bytes, so the test can look at them after the callback has returned
        // and a length that is too large shows up under a memory checker.
        loginCommand = Bytes(command, command + length);
    }
    void OnOutGame(int status) override {
        Call("OnOutGame");
        outGameStatus = status;
    }
    void OnFtpServer(std::vector<std::string> servers) override {
        Call("OnFtpServer");
        ftpServers = std::move(servers);
    }
    void OnAmount(int status, std::int64_t amount) override {
        Call("OnAmount");
        amountStatus = status;
        amountValue = amount;
    }

    // The callbacks in the order they came. Since the plain fields start at 0, this list is what
    // tells a callback that delivered 0 from one that never came.
    std::vector<std::string> calls;
    std::pair<int, int> timeout{};
    int connected = 0, disconnected = 0;
    int errorCode = 0;
    std::string errorText;
    int picValue = 0;
    Bytes picture_;
    std::vector<Logon> logons;
    int queueStatus = 0;
    std::vector<int> queueValues;
    int dealerValue = 0, dealerGame = 0;
    std::vector<protocol::DealerEntry> dealers;
    std::vector<Road> roads;
    std::vector<QueueList> queueLists;
    int loginStatus = 0, loginValue = 0;
    Bytes loginCommand;
    int outGameStatus = 0;
    std::vector<std::string> ftpServers;
    int amountStatus = 0;
    std::int64_t amountValue = 0;

private:
    void Call(const char* name) { calls.emplace_back(name); }
};

// A business with recording observer and channels attached.
struct Fixture {
    // Hands the business the addresses of this object's own members, so a Fixture has to be used
    // where it was made; a copy would still report to the original's observer and loggers.
    Fixture() {
        business.setObserver(&observer);
        business.setTraceLog(&trace);
        business.setErrorLog(&error);
    }
    // Passes on the result of OnCommand, so a test can check it together with what was recorded.
    bool Dispatch(const Bytes& command) { return business.OnCommand(command); }

    CRecordingBusiness business;
    CRecordingObserver observer;
    app_test::RecordingLogger trace;
    app_test::RecordingLogger error;
};

} // namespace protocoltest
