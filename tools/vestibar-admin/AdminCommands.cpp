#include "tools/vestibar-admin/AdminCommands.h"

#include "app/AgentKeys.h"
#include "app/SetXml.h"
#include "app/Settings.h"
#include "app/run/AppController.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "xml/XmlDoc.h"

#include <optional>
#include <string>

namespace admin {

namespace {

// What is wrong with system.ini, in the words an operator needs to fix it.
std::string SettingsProblem(std::int32_t code) {
    using namespace app::settings_check;
    switch (code) {
    case kNoSystemIni:
        return "system.ini is missing";
    case kNoDefaultLanguage:
        return "[defaultlang] lang is missing or negative";
    case kNoLanguages:
        return "[language] lists no language";
    case kNoAgentHost:
        return "[agent server] has neither host nor host2";
    case kBadAgentPort:
        return "[agent server] port is missing or not between 1 and 65535";
    default:
        return "system.ini check gave the unknown code " + std::to_string(code);
    }
}

bool CheckDescriptionFile(std::u16string_view relative, std::ostream& out) {
    const std::string shown = platform::WideToUtf8(relative);
    xml::CXMLDoc doc;
    if (!app::FileExists(app::ModulePath(relative))) {
        out << "problem: " << shown << " is missing\n";
        return false;
    }
    if (!doc.LoadFile(app::ModulePath(relative))) {
        out << "problem: " << shown << " cannot be loaded (not a scrambled, well-formed XML file)\n";
        return false;
    }
    out << "ok: " << shown << " loads\n";
    return true;
}

} // namespace

bool ScrambleFile(std::string_view in, std::string_view out, std::ostream& err) {
    std::optional<std::string> bytes = platform::ReadWholeFile(in);
    if (!bytes) {
        err << "cannot read " << in << "\n";
        return false;
    }
    xml::ScrambleInPlace(*bytes);
    if (!platform::WriteWholeFile(out, *bytes)) {
        err << "cannot write " << out << "\n";
        return false;
    }
    return true;
}

bool CheckInstall(std::string_view folder, std::ostream& out) {
    const std::optional<platform::FileAttributes> attributes = platform::GetFileAttributes(folder);
    if (!attributes || !attributes->isDirectory) {
        out << "problem: " << folder << " is not a folder\n";
        out << "this installation would not start\n";
        return false;
    }
    const app::ScopedModuleFolder scope{std::string(folder)};
    bool good = true;

    std::int32_t language = -1;
    const std::int32_t code = app::CheckSystemIni(&language);
    if (code == app::settings_check::kOk) {
        out << "ok: system.ini is usable (agent server "
            << platform::WideToUtf8(app::SystemIni::AgentHost().empty() ? app::SystemIni::AgentHost2()
                                                                        : app::SystemIni::AgentHost())
            << " port " << app::SystemIni::AgentPort() << ", default language " << language << " "
            << platform::WideToUtf8(app::SystemIni::LanguageCode(language)) << ")\n";
    } else {
        out << "problem: " << SettingsProblem(code) << "; start would show \""
            << platform::WideToUtf8(app::SettingsCheckText(code)) << "\"\n";
        good = false;
    }

    app::CSetXml setXml;
    if (setXml.Load()) {
        out << "ok: res\\xml\\set.xml loads (LC lobby " << (setXml.LcLobby() ? "on" : "off") << ", P2P lobby "
            << (setXml.P2PLobby() ? "on" : "off") << ")\n";
    } else {
        out << "problem: res\\xml\\set.xml cannot be loaded; start would show \"Invalid Settting! "
               "set.xml\"\n";
        good = false;
    }
    good = CheckDescriptionFile(u"res\\xml\\login_text.xml", out) && good;
    good = CheckDescriptionFile(u"res\\xml\\login_attribution.xml", out) && good;

    const app::AgentKeysResult keys = app::ReadInstalledAgentKeys();
    if (keys.Ok()) {
        out << "ok: agent.ini holds all keys and challenge numbers\n";
    } else {
        out << "problem: " << keys.message << "\n";
        good = false;
    }

    out << (good ? "this installation would start\n" : "this installation would not start\n");
    return good;
}

} // namespace admin
