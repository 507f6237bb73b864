#pragma once
// The process-wide objects the dialogs read and write: the description documents, the set.xml switches,
// the current language code and the shared blocks handed to the sub-lobbies. The program owns the one
// instance for its whole life; dialogs get it by reference.

#include "app/SetXml.h"
#include "app/SharedMem.h"
#include "xml/XmlDoc.h"

#include <string>

namespace dialog {

struct CClientObjects {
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

} // namespace dialog
