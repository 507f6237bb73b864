/*
 * Answers questions about the installation's features from one loaded XML document. Most readers
 * hand an element name to Switch, which reads the "value" attribute of that element under "root"
 * as a boolean; the others read it as text or as a number. The two sub-lobby readers consult a
 * callback instead while the game system is switched on. Load has to run before the readers can
 * see the file's settings.
 */
#include "app/SetXml.h"

#include "app/Settings.h"

namespace app {

namespace {

constexpr std::u16string_view kValue = u"value";

// "help" becomes "root/help", the path form the document's attribute readers are given here.
std::u16string ElementPath(std::u16string_view element) {
    std::u16string path = u"root/";
    path.append(element);
    return path;
}

} // namespace

bool CSetXml::Load() {
    return doc_.LoadFile(ModulePath(u"res\\xml\\set.xml"));
}

void CSetXml::SetGameSystemFlags(std::function<std::uint32_t()> flags) {
    // The function is kept, not its result, so each query sees the flags as they are at that
    // moment.
    gameSystemFlags_ = std::move(flags);
}

bool CSetXml::Switch(std::u16string_view element) {
    return doc_.GetAttributeBool(ElementPath(element), kValue);
}

std::u16string CSetXml::HiddenIp() {
    return doc_.GetAttribute(ElementPath(u"hiddenip"), kValue);
}
std::int32_t CSetXml::DealerLimit() {
    return doc_.GetAttributeInt(ElementPath(u"dealerlimit"), kValue);
}
bool CSetXml::Registration() {
    return Switch(u"registration");
}
bool CSetXml::Marquee() {
    return Switch(u"marquee");
}
bool CSetXml::ClientHistory() {
    return Switch(u"clienthistory");
}
bool CSetXml::ChangePwd() {
    return Switch(u"changepwd");
}
bool CSetXml::Cashier() {
    return Switch(u"cashier");
}
bool CSetXml::Help() {
    return Switch(u"help");
}
bool CSetXml::Integration() {
    return Switch(u"integration");
}
bool CSetXml::GameSwitcher() {
    return Switch(u"gameswitcher");
}
bool CSetXml::PowerBy() {
    return Switch(u"powerby");
}
bool CSetXml::GameSystem() {
    return Switch(u"gamesystem");
}
bool CSetXml::FullScreenGameSwitcher() {
    return Switch(u"fullscreengameswitcher");
}
bool CSetXml::Agreement() {
    return Switch(u"agreement");
}
bool CSetXml::DoubleChar() {
    return Switch(u"doublechar");
}
bool CSetXml::NoBonus() {
    return Switch(u"nobonus");
}
bool CSetXml::BonusLoadingDisplay() {
    return Switch(u"bonusloadingdisplay");
}
bool CSetXml::BonusCongratsDisplay() {
    return Switch(u"bonuscongratsdisplay");
}

// With the game system on, the server decides which sub-lobbies exist; the file's own switches only
// count for installations without it.
bool CSetXml::P2PLobby() {
    if (GameSystem()) {
        // Bit 1 stands for this lobby and bit 0 for the one below: flags of 2 turn this one on and
        // the other off, flags of 3 turn on both.
        return (GameSystemFlags() & 0x2u) != 0;
    }
    return Switch(u"p2plobby");
}

bool CSetXml::LcLobby() {
    if (GameSystem()) {
        return (GameSystemFlags() & 0x1u) != 0;
    }
    return Switch(u"lclobby");
}

std::uint32_t CSetXml::GameSystemFlags() const {
    // Calling an empty std::function would throw; 0 instead leaves both sub-lobbies off while the
    // game system is on.
    return gameSystemFlags_ ? gameSystemFlags_() : 0;
}

} // namespace app
