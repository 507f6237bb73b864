#include "tools/vestibar-admin/Probe.h"

#include "app/AgentKeys.h"
#include "app/SetXml.h"
#include "app/Settings.h"
#include "dialog/ErrorCatalogue.h"
#include "net/AddressList.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/QueuedCall.h"
#include "platform/Terminal.h"
#include "protocol/AgentObserver.h"
#include "protocol/AgentSocket.h"
#include "tools/vestibar-admin/CodeTexts.h"
#include "tools/vestibar-admin/EventPrinter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdarg>
#include <iostream>
#include <limits>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace admin {

namespace {

// The observer: every notification is copied and handed to the probe's thread, where the run goes on.
class CProbeObserver final : public protocol::CAgentObserver {
public:
    using Handler = std::function<void(std::string, Fields)>;
    // `context` is kept by reference and decides which thread the handler runs in, so it must
    // outlive the observer.
    CProbeObserver(QObject& context, Handler handler) : m_context(context), m_handler(std::move(handler)) {}

    void OnTimeout(int responseCode, int cmdId) override {
        Post("OnTimeout", {{"responseCode", responseCode}, {"cmdId", cmdId}});
    }
    void OnConnected(int errorCode) override { Post("OnConnected", {{"errorCode", errorCode}}); }
    void OnDisconnected(int errorCode) override { Post("OnDisconnected", {{"errorCode", errorCode}}); }
    void OnErrorMsg(int errorCode, std::string text) override {
        Post("OnErrorMsg", {{"errorCode", errorCode}, {"text", std::move(text)}});
    }
    void OnAcceptKey() override { Post("OnAcceptKey", {}); }
    // The picture's bytes are left out on purpose: the handler runs later, and only the size is
    // needed to tell whether a picture came.
    void OnCheckPic(int value, int pictureSize, const std::uint8_t*) override {
        Post("OnCheckPic", {{"value", value}, {"pictureSize", pictureSize}});
    }
    void OnLogon(int result, int value, std::string firstText, std::string secondText,
                 std::vector<protocol::LogonEntry> entries) override {
        // The certificate is a secret: only its length is shown.
        Fields fields{{"result", result},
                      {"value", value},
                      {"updateAddress", std::move(firstText)},
                      {"certificateLength", static_cast<long long>(secondText.size())},
                      {"servers", static_cast<long long>(entries.size())}};
        // Servers are numbered from 1, so a first entry with text "a" and number 80 is reported as
        // server1="a:80".
        for (std::size_t i = 0; i < entries.size(); ++i) {
            fields.emplace_back("server" + std::to_string(i + 1),
                                entries[i].text + ":" + std::to_string(entries[i].number));
        }
        Post("OnLogon", std::move(fields));
    }
    void OnQueueStatus(int status, const std::vector<int>& values) override {
        Post("OnQueueStatus", {{"status", status}, {"count", static_cast<long long>(values.size())}});
    }
    void OnDealerList(int value, int gameId, const std::vector<protocol::DealerEntry>& dealers) override {
        Post("OnDealerList",
             {{"value", value}, {"gameId", gameId}, {"count", static_cast<long long>(dealers.size())}});
    }
    void OnRoad(int gameId, int dealerId, int roadId, int beginIndex, int count,
                std::map<int, int>) override {
        Post("OnRoad", {{"gameId", gameId},
                        {"dealerId", dealerId},
                        {"roadId", roadId},
                        {"beginIndex", beginIndex},
                        {"count", count}});
    }
    void OnQueueList(int status, int value, int gameId, int dealerId,
                     const std::vector<protocol::QueueEntry>& entries) override {
        Post("OnQueueList", {{"status", status},
                             {"value", value},
                             {"gameId", gameId},
                             {"dealerId", dealerId},
                             {"count", static_cast<long long>(entries.size())}});
    }
    void OnLoginGame(int status, int value, const std::uint8_t*, int length) override {
        Post("OnLoginGame", {{"status", status}, {"value", value}, {"length", length}});
    }
    void OnOutGame(int status) override { Post("OnOutGame", {{"status", status}}); }
    void OnFtpServer(std::vector<std::string> servers) override {
        Post("OnFtpServer", {{"count", static_cast<long long>(servers.size())}});
    }
    void OnAmount(int status, std::int64_t amount) override {
        Post("OnAmount", {{"status", status}, {"amount", static_cast<long long>(amount)}});
    }

    // An event of the probe's own, handed over like the connection's.
    void Report(std::string name, Fields fields) { Post(std::move(name), std::move(fields)); }

private:
    // The handler is copied into the queued call and the name and fields are moved into it, so the
    // call refers to nothing inside this observer. The lambda is mutable because the strings are
    // moved on again when it runs.
    void Post(std::string name, Fields fields) {
        platform::PostQueued(
            &m_context, [handler = m_handler, name = std::move(name), fields = std::move(fields)]() mutable {
                handler(std::move(name), std::move(fields));
            });
    }

    QObject& m_context;
    Handler m_handler;
};

// The connection's error channel: a refused packet (the bytes did not decode) is worth an event, since
// otherwise it only shows later as a timed-out key exchange or request.
class CInvalidDataLog final : public app::CLogger {
public:
    explicit CInvalidDataLog(std::function<void(long long)> report) : m_report(std::move(report)) {}
    void Log(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
        // The format must be compared before the arguments are touched: reading an int is only
        // valid because this text has a single %d. If the wording at the logging side changes, the
        // event silently stops coming.
        if (std::string_view(format) != "Invalid Packet %d bytes") {
            return;
        }
        va_list args;
        va_start(args, format);
        const int bytes = va_arg(args, int);
        va_end(args);
        m_report(bytes);
    }

private:
    std::function<void(long long)> m_report;
};

// The prompt goes to the error stream, apart from the event lines. An empty line counts as an
// empty code; nullopt means that the input ended before a line could be read.
std::optional<std::string> AskOnStandardInput() {
    if (platform::StandardInputIsTerminal()) {
        std::cerr << "verification code: " << std::flush;
    }
    std::string code;
    if (!std::getline(std::cin, code)) {
        return std::nullopt;
    }
    // Input with Windows line ends leaves a carriage return behind, which would otherwise be sent
    // as part of the code.
    if (!code.empty() && code.back() == '\r') {
        code.pop_back();
    }
    return code;
}

// The password from the file, standard input or the terminal, as the options say; nullopt with the reason
// on `err` when the source named cannot give one.
std::optional<std::string> ReadPassword(const ProbeOptions& options, std::ostream& err) {
    // The sources are tried in a fixed order: the file, "-" for standard input, the password as
    // given, then a question on the terminal. A password file therefore wins over a password given
    // as well.
    if (options.passwordFile) {
        const std::optional<std::string> text = platform::ReadWholeFile(*options.passwordFile);
        if (!text) {
            err << "probe: cannot read the password file " << platform::NativePath(*options.passwordFile)
                << "\n";
            return std::nullopt;
        }
        // Without a newline find gives npos and substr takes the whole text. A file holding "abc",
        // a Windows line end and "def" gives "abc"; an empty file gives an empty password and is
        // not an error.
        std::string line = text->substr(0, text->find('\n'));
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return line;
    }
    if (options.password && *options.password == "-") {
        std::optional<std::string> line = platform::ReadSecretLine("password: ");
        if (!line) {
            err << "probe: --password - found no line on standard input\n";
        }
        return line;
    }
    if (options.password) {
        return *options.password;
    }
    if (options.user && platform::StandardInputIsTerminal()) {
        std::optional<std::string> line = platform::ReadSecretLine("password for " + *options.user + ": ");
        if (!line) {
            err << "probe: no password was typed\n";
        }
        return line;
    }
    // Reached without a user, where no logon is sent and the password goes unused, or with a user
    // but no terminal to ask on, where the logon is sent with an empty password.
    return std::string();
}

} // namespace

int RunProbe(const ProbeOptions& options, std::ostream& out, std::ostream& err) {
    std::unique_ptr<QCoreApplication> ownApp;
    static int argc = 1;
    static char name[] = "vestibar-admin";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        ownApp = std::make_unique<QCoreApplication>(argc, argv);
    }

    app::ScopedModuleFolder folder(options.folder);
    const std::optional<std::string> password = ReadPassword(options, err);
    if (!password) {
        return 2;
    }
    const app::AgentKeysResult keys = app::ReadInstalledAgentKeys();
    if (!keys.Ok()) {
        err << "probe: " << keys.message << "\n";
        return 2;
    }
    app::CSetXml setXml;
    if (!setXml.Load()) {
        err << "probe: res/xml/set.xml cannot be loaded\n";
        return 2;
    }
    const net::AddressListResult addresses = net::BuildAddressList(net::ReadAgentServerNames(setXml));
    if (!addresses.Ok()) {
        err << "probe: " << addresses.message << "\n";
        return 2;
    }
    const std::int32_t connectTimeout = app::SystemIni::TimeoutConnect();
    const std::int32_t validationTimeout = app::SystemIni::TimeoutValidation();
    const std::int32_t pictureTimeout = app::SystemIni::TimeoutVerifyCode();
    const std::int32_t logonTimeout = app::SystemIni::TimeoutLogin();

    CEventPrinter printer(out, err, options.json);
    CCodeTexts texts;
    // A code with its catalogue name and, when the installation has one, the player's message.
    auto Coded = [&](Fields fields, const std::string& key, std::int32_t code) {
        fields.emplace_back(key, code);
        fields.emplace_back("name", CCodeTexts::Name(code));
        if (const std::string text = texts.Text(code); !text.empty()) {
            fields.emplace_back("text", text);
        }
        return fields;
    };
    protocol::AgentSocket socket(protocol::ToKeyMaterial(keys.keys));
    net::CAddressWalk walk(socket, connectTimeout);
    QObject context;
    QEventLoop loop;
    int exitCode = 1;
    bool finished = false;

    auto finish = [&](int code, const std::string& outcome, Fields fields) {
        if (finished) {
            return;
        }
        finished = true;
        exitCode = code;
        fields.emplace_back("exitCode", code);
        printer.Line("result", outcome, fields);
        loop.quit();
    };

    CProbeObserver observer(context, [&](std::string event, Fields fields) {
        if (finished) {
            return;
        }
        printer.Line("event", event, fields);
        auto field = [&](const std::string& key) -> long long {
            for (const auto& [k, v] : fields) {
                if (k == key && std::holds_alternative<long long>(v)) {
                    return std::get<long long>(v);
                }
            }
            return 0;
        };
        if (event == "OnConnected") {
            const auto step = walk.OnConnected(static_cast<int>(field("errorCode")));
            if (step == net::CAddressWalk::Step::Connected) {
                socket.Arm(protocol::kKeyExchangeTimeoutKey, 0, validationTimeout);
                if (!socket.StartKeyExchange()) {
                    finish(1, "send-failed", {{"step", "key exchange"}});
                }
            } else if (step != net::CAddressWalk::Step::Connecting) {
                finish(1, "connect-failed", Coded({}, "errorCode", net::kErrConnectFailed));
            }
        } else if (event == "OnAcceptKey") {
            socket.Disarm(protocol::kKeyExchangeTimeoutKey, 0);
            socket.SetRequestTimeout(pictureTimeout);
            if (!socket.requestCheckPic()) {
                finish(1, "send-failed", {{"step", "picture request"}});
            }
        } else if (event == "OnCheckPic") {
            if (!options.user) {
                finish(field("pictureSize") > 0 ? 0 : 1, "picture", {{"pictureSize", field("pictureSize")}});
                return;
            }
            const std::optional<std::string> code =
                options.code ? options.code : (options.askCode ? options.askCode() : AskOnStandardInput());
            if (!code) {
                err << "probe: no verification code was given (--code, or a line on standard input)\n";
                finish(1, "no-code", {});
                return;
            }
            socket.SetRequestTimeout(logonTimeout);
            if (!socket.requestLogon(*options.user, *password, *code, 0, 0)) {
                finish(1, "send-failed", {{"step", "logon request"}});
            }
        } else if (event == "OnLogon") {
            if (field("result") == 0) {
                finish(0, "accepted",
                       {{"clientId", socket.getClientId()},
                        {"systemId", socket.getSystemId()},
                        {"lobbyFlags", socket.getLobbyFlags()}});
            } else {
                finish(1, "refused", Coded({}, "errorCode", static_cast<std::int32_t>(field("value"))));
            }
        } else if (event == "OnErrorMsg") {
            finish(1, "server-error", Coded({}, "errorCode", static_cast<std::int32_t>(field("errorCode"))));
        } else if (event == "OnTimeout") {
            const auto responseCode = static_cast<std::uint32_t>(field("responseCode"));
            Fields result{{"responseCode", static_cast<long long>(responseCode)}};
            if (const std::string text = texts.TimeoutText(responseCode); !text.empty()) {
                result.emplace_back("text", text);
            }
            finish(1, "timed-out", std::move(result));
        } else if (event == "OnDisconnected") {
            // The system's error code of the connection; the player is told the connection was closed.
            Fields result{{"errorCode", field("errorCode")},
                          {"name", CCodeTexts::Name(dialog::error_code::kAL103)}};
            if (const std::string text = texts.Text(dialog::error_code::kAL103); !text.empty()) {
                result.emplace_back("text", text);
            }
            finish(1, "disconnected", std::move(result));
        } else if (event == "InvalidData") {
            finish(1, "invalid-data", {{"bytes", field("bytes")}, {"text", "invalid data from the server"}});
        }
    });
    socket.setObserver(&observer);
    CInvalidDataLog invalidData([&](long long bytes) { observer.Report("InvalidData", {{"bytes", bytes}}); });
    socket.setErrorLog(&invalidData);

    for (const std::string& left : addresses.unresolved) {
        err << "probe: " << left << "\n";
    }
    // The socket's own time-outs end every wait; this only guards against a peer that keeps the
    // connection busy with keep-alives forever.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &context, [&] {
        finish(1, "timed-out", {{"responseCode", 0}});
    });
    const std::int64_t perAddress =
        std::int64_t{connectTimeout} + validationTimeout + pictureTimeout + logonTimeout + 5;
    const std::int64_t limitMs = perAddress * 1000 * static_cast<std::int64_t>(addresses.records.size() + 1);
    guard.start(static_cast<int>(std::min<std::int64_t>(limitMs, std::numeric_limits<int>::max())));

    const auto step = walk.Start(addresses.records);
    if (step != net::CAddressWalk::Step::Connecting) {
        finish(1, "connect-failed", Coded({}, "errorCode", net::kErrConnectFailed));
    } else {
        loop.exec();
    }
    socket.resetObserver();
    socket.Close();
    socket.WaitForWorkers(3000);
    return exitCode;
}

} // namespace admin
