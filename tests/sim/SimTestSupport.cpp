#include "tests/sim/SimTestSupport.h"

#include "tools/sim/VerifyPicture.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QImage>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace simtest {

// Must return the same values on every call, since client and simulator each call it separately.
// One challenge value, 4000000000, only fits an unsigned 32-bit field.
net::AgentKeyMaterial Keys() {
    net::AgentKeyMaterial keys;
    keys.header = "SimTestHeaderKey-24chars";
    keys.seed = "sim-test-seed-text-26-char";
    keys.piece1 = "sim-test-piece-one-24chr";
    keys.piece2 = "pieceTwo";
    keys.piece3 = "piece3-16-chars!";
    keys.challenge = {{{13, 1000, 5}, {977, 65521, 11}, {3, 7, 4000000000U}, {100003, 257, 0}}};
    return keys;
}

std::shared_ptr<const sim::CSimKeys> ServerKeys() {
    // Made once and shared by all simulators. If the lambda throws, the static stays unset and the
    // next call tries again.
    static const std::shared_ptr<const sim::CSimKeys> keys = [] {
        std::string error;
        std::shared_ptr<const sim::CSimKeys> made = sim::MakeSimKeys(Keys(), error);
        if (!made) {
            throw std::runtime_error("simulator keys: " + error);
        }
        return made;
    }();
    return keys;
}

void EnsureQtApplication() {
    // A test program with widgets has made its own application already.
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    // Qt keeps references to argc and argv for as long as the application lives, so they are
    // static too.
    static int argc = 1;
    static char name[] = "sim_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

std::unique_ptr<sim::CAgentSimulator> StartSimulator(sim::SimConfig config) {
    EnsureQtApplication();
    auto simulator = std::make_unique<sim::CAgentSimulator>(std::move(config), ServerKeys());
    std::string error;
    if (!simulator->Start(0, error)) {
        throw std::runtime_error("simulator: " + error);
    }
    return simulator;
}

std::int32_t Int(std::span<const std::uint8_t> command, std::size_t offset) {
    return sim::GetInt(command, offset);
}

std::uint32_t Code(std::span<const std::uint8_t> command) {
    return net::ReadLe32(command, net::kOffCmd);
}

namespace {
int CellLeft(int cell) {
    return sim::kDigitsLeft + cell * sim::kDigitCellWidth;
}
} // namespace

std::optional<std::string> ReadPictureCode(std::span<const std::uint8_t> file) {
    QImage image;
    if (!image.loadFromData(file.data(), static_cast<int>(file.size()), "BMP")) {
        return std::nullopt;
    }
    const QRgb ink = image.color(sim::kInkIndex);
    std::string code;
    for (int cell = 0; cell < 4; ++cell) {
        int left = image.width(), top = image.height(), right = -1, bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = CellLeft(cell); x < CellLeft(cell) + sim::kDigitCellWidth; ++x) {
                if (image.pixel(x, y) == ink) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        if (right < 0) {
            return std::nullopt;
        }
        std::optional<int> match;
        for (int digit = 0; digit <= 9 && !match; ++digit) {
            const auto& glyph = sim::DigitGlyph(digit);
            // Glyphs may not fill their 5 x 7 box (the 1 has empty side columns): try every placement
            // of the box around the ink.
            for (int ox = 0; ox < 5 && !match; ++ox) {
                bool all = true;
                for (int row = 0; row < 7 && all; ++row) {
                    for (int col = 0; col < 5 && all; ++col) {
                        const bool dot = (glyph[static_cast<std::size_t>(row)] >> (4 - col) & 1) != 0;
                        for (int d = 0; d < 4 && all; ++d) {
                            const int x = left - ox * 2 + col * 2 + d % 2;
                            const int y = top + row * 2 + d / 2;
                            const bool inside = x >= CellLeft(cell) &&
                                                x < CellLeft(cell) + sim::kDigitCellWidth &&
                                                y < image.height();
                            const bool inked = inside && image.pixel(x, y) == ink;
                            all = dot == inked;
                        }
                    }
                }
                if (all) {
                    match = digit;
                }
            }
        }
        if (!match || bottom - top + 1 != 14) {
            return std::nullopt;
        }
        code.push_back(static_cast<char>('0' + *match));
    }
    return code;
}

namespace {

// Returns the cipher it was given so that it can be keyed inside the constructor's initialiser
// list. The cipher members must therefore be declared before m_codec.
net::CDes3Cipher& Keyed(net::CDes3Cipher& cipher, std::span<const std::uint8_t> key) {
    if (!cipher.SetKey(net::kKeyTypeDes3, key)) {
        throw std::runtime_error("test key refused");
    }
    return cipher;
}

Bytes BodyKey() {
    Bytes key(24);
    if (!net::DeriveBodyKey(Keys(), key)) {
        throw std::runtime_error("body key");
    }
    return key;
}

} // namespace

CTestClient::CTestClient()
    : m_codec(0, Keyed(m_header, net::AsBytes(Keys().header)), Keyed(m_body, BodyKey()), Keys().challenge) {
    EnsureQtApplication();
}

CTestClient::~CTestClient() = default;

bool CTestClient::Connect(std::uint16_t port) {
    m_socket = std::make_unique<QTcpSocket>();
    m_socket->connectToHost(QHostAddress::LocalHost, port);
    return m_socket->waitForConnected(5000);
}

bool CTestClient::KeyExchange() {
    if (!m_codec.StartKeyExchange(*this)) {
        return false;
    }
    // The wait comes first because it is what feeds the reply to the codec and moves its state.
    return WaitFor(net::CMD_SV_REP_ACCEPT_KEY2).has_value() &&
           m_codec.State() == net::CPacketCodec::kStateSecured;
}

bool CTestClient::Send(sim::Command command) {
    return m_codec.Send(command, *this);
}

bool CTestClient::SendBytes(std::span<const std::uint8_t> bytes) {
    Bytes copy(bytes.begin(), bytes.end());
    // Flips one bit in the body of a single packet. A packet with only a header passes unchanged
    // and leaves the flag set for the next one.
    if (spoilNextBody && copy.size() > net::kPacketHeaderSize) {
        copy[net::kPacketHeaderSize + 2] ^= 0x40;
        spoilNextBody = false;
    }
    const auto written =
        m_socket->write(reinterpret_cast<const char*>(copy.data()), static_cast<qint64>(copy.size()));
    return written == static_cast<qint64>(copy.size()) && m_socket->waitForBytesWritten(5000);
}

bool CTestClient::OnPacket(std::span<const std::uint8_t> command) {
    ++m_packetsThisRead;
    // Cuts off whatever follows the stated data length, and never reads past the bytes received.
    const std::size_t length = std::min<std::size_t>(
        command.size(), net::kCommandHeaderSize + net::ReadLe32(command, net::kOffDataLen));
    m_received.emplace_back(command.begin(), command.begin() + static_cast<std::ptrdiff_t>(length));
    if (echoKeepAlive && Code(command) == sim::SYS_SYN) {
        sim::Command echo(command.begin(), command.begin() + net::kCommandHeaderSize);
        net::WriteLe32(echo, net::kOffChannel, 0);
        return m_codec.Send(echo, *this);
    }
    return true;
}

bool CTestClient::ReadOnce(int limitMs) {
    if (m_closed || !m_socket) {
        return false;
    }
    // Bytes already buffered are taken first, as waitForReadyRead waits for new ones. A false
    // result means a timeout or a close, and m_closed tells which.
    if (m_socket->bytesAvailable() == 0 && !m_socket->waitForReadyRead(limitMs)) {
        m_closed = m_socket->state() != QAbstractSocket::ConnectedState;
        return false;
    }
    const QByteArray bytes = m_socket->readAll();
    ++m_reads;
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    m_packetsThisRead = 0;
    const int used = m_codec.Receive(m_buffer, *this, *this);
    if (m_packetsThisRead > 1) {
        ++m_readsWithSeveral;
    }
    if (used < 0) {
        throw std::runtime_error("the simulator sent bytes the client codec refuses");
    }
    // An incomplete packet stays for the next read: of 100 bytes with 80 used, 20 remain.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + used);
    return true;
}

// Packets passed over on the way are not looked at again: after A and B arrive, waiting for B and
// then A misses that A. Wait for codes in the order they are sent.
std::optional<Bytes> CTestClient::WaitFor(std::uint32_t code, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        for (; m_seen < m_received.size(); ++m_seen) {
            if (Code(m_received[m_seen]) == code) {
                return m_received[m_seen++];
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadOnce(static_cast<int>(left.count()))) {
            if (left.count() <= 0 || m_closed) {
                return std::nullopt;
            }
        }
    }
}

bool CTestClient::WaitForClose(int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!m_closed && std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // At least 1 ms, because a negative limit would make Qt wait without end.
        ReadOnce(static_cast<int>(std::max<std::int64_t>(1, left.count())));
    }
    return m_closed;
}

} // namespace simtest
