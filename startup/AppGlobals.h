#pragma once
// The process-wide objects of `start`, in their order of construction. main owns the one instance;
// it outlives the run and is destroyed in reverse order after it.

#include "app/SetXml.h"
#include "app/SharedMem.h"
#include "startup/RunParts.h"
#include "xml/XmlDoc.h"

#include <memory>
#include <string>

namespace startup {

struct AppGlobals {
    // The live update and the agent socket; empty until those parts are plugged in.
    std::unique_ptr<ILoggerUser> updater;
    std::unique_ptr<IAgentSocket> agentSocket;

    // The description documents: the login pair is loaded at start-up, the lobby pair after the logon.
    xml::CXMLDoc loginText;
    xml::CXMLDoc loginAttribution;
    xml::CXMLDoc lobbyText;
    xml::CXMLDoc lobbyAttribution;

    app::CSetXml setXml;

    // The current language code, set by the logon.
    std::u16string languageCode;

    // Names of the shared block, the shared event and the LC shared block, handed to each sub-lobby.
    std::string sharedMemName;
    std::string sharedEventName;
    std::string lcSharedMemName;

    app::CSharedMemMap sharedMem;
    app::CSharedMemMap lcSharedMem;
    app::CSharedEvent sharedEvent;
};

} // namespace startup
