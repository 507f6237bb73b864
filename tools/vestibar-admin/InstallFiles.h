#pragma once
// The looks at an installation folder that several sub-commands share.

#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "xml/XmlDoc.h"

#include <optional>
#include <string>
#include <string_view>

namespace admin {

inline bool IsFolder(std::string_view folder) {
    const std::optional<platform::FileAttributes> attributes = platform::GetFileAttributes(folder);
    return attributes && attributes->isDirectory;
}

// Loads the installed description file `relative` (below the module folder) into `doc`. Nothing when it
// loads; otherwise what is wrong with it, in the words an operator needs to fix it.
inline std::optional<std::string> LoadDescriptionFile(xml::CXMLDoc& doc, std::u16string_view relative) {
    const std::string shown = platform::NativePath(platform::WideToUtf8(relative));
    if (!app::FileExists(app::ModulePath(relative))) {
        return shown + " is missing";
    }
    if (!doc.LoadFile(app::ModulePath(relative))) {
        return shown + " cannot be loaded (not a scrambled, well-formed XML file)";
    }
    return std::nullopt;
}

} // namespace admin
