#pragma once
// The installation's feature switches from res\xml\set.xml: each reader looks at the "value" attribute of
// one element under "root".

#include "xml/XmlDoc.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace app {

class CSetXml {
public:
    // Loads ModulePath("res\\xml\\set.xml") (a scrambled description file).
    bool Load();

    // The game-system flags the agent server reported at logon; until one is given, 0.
    void SetGameSystemFlags(std::function<std::uint32_t()> flags);

    std::u16string HiddenIp();
    std::int32_t DealerLimit();
    bool Registration();
    bool Marquee();
    bool ClientHistory();
    bool ChangePwd();
    bool Cashier();
    bool Help();
    bool Integration();
    bool GameSwitcher();
    bool PowerBy();
    bool GameSystem();
    bool FullScreenGameSwitcher();
    bool Agreement();
    bool DoubleChar();
    bool NoBonus();
    bool BonusLoadingDisplay();
    bool BonusCongratsDisplay();
    bool P2PLobby();
    bool LcLobby();

    xml::CXMLDoc& Document() { return doc_; }

private:
    bool Switch(std::u16string_view element);
    std::uint32_t GameSystemFlags() const;
    xml::CXMLDoc doc_;
    std::function<std::uint32_t()> gameSystemFlags_;
};

} // namespace app
