#pragma once
// The seams between the run sequence and the dialogs, the agent socket and the live update that are
// built elsewhere: small interfaces the run drives, and the factory through which it creates them.

#include "app/Logger.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace startup {

// The login dialog as the run sees it: it is told the language to start with, runs modally and says
// afterwards whether the player is logged on.
class ILoginStep {
public:
    virtual ~ILoginStep() = default;
    virtual void SetDefaultLanguage(std::int32_t languageId) = 0;
    virtual void DoModal() = 0;
    virtual bool IsLoggedOn() const = 0;
};

// The lobby window: the chooser shown when both sub-lobby kinds are offered, and the owner of the
// launch that starts a sub-lobby, waits for it and hands back the exit type it reported.
class ILobbyWindow {
public:
    virtual ~ILobbyWindow() = default;
    // The window's end code (359 asks for a fresh login).
    virtual std::int32_t DoModal() = 0;
    // Starts the sub-lobby of `kind` with the quoted program path `command` in `workingFolder` and
    // blocks until it ends; `exitType` is written only on success.
    virtual bool Launch(std::int32_t kind, std::u16string_view command, std::u16string_view workingFolder,
                        std::int32_t& exitType) = 0;
};

// The operator's finance page, shown modally without a parent.
class IFinancePage {
public:
    virtual ~IFinancePage() = default;
    virtual void DoModal() = 0;
};

// Plain OK message boxes whose caption is a single blank.
class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    virtual void Show(std::u16string_view text) = 0;
};

// An object that logs through a logger handed to it (the live update, the agent business layer).
class ILoggerUser {
public:
    virtual ~ILoggerUser() = default;
    virtual void SetLogger(app::CLogger* logger) = 0;
};

// The agent socket as far as start-up and shut-down touch it.
class IAgentSocket : public ILoggerUser {
public:
    // Closes the connection.
    virtual void Close() = 0;
    // Waits for each worker thread that still runs, at most `milliseconds` per thread, then forgets
    // the threads.
    virtual void WaitForThreads(int milliseconds) = 0;
};

// How the run creates its dialogs. Each call makes a fresh object; an empty function means the part
// is not available (no login: the run ends as if the login was cancelled).
struct RunFactory {
    std::function<std::unique_ptr<ILoginStep>()> createLogin;
    std::function<std::unique_ptr<ILobbyWindow>()> createLobby;
    std::function<std::unique_ptr<IFinancePage>()> createFinancePage;
    // Prepares the socket library; empty means there is nothing to prepare.
    std::function<bool()> startSockets;
    IMessageBox* messageBox = nullptr;
};

} // namespace startup
