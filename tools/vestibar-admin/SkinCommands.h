#pragma once
// The operators' checks and pictures of an installation's skin: whether the description files hold every
// element and attribute the client reads, in every language, and how the controls look with them.

#include <ostream>
#include <string_view>

namespace admin {

// Lists every text, look and picture the client would read as empty, unreadable or missing, per language
// of [language] in system.ini: in the two login files and in the language's two lobby files, which the
// client needs after the logon. True when nothing is missing.
bool LintSkin(std::string_view folder, std::ostream& out);

// Renders the skinned controls with the installation's looks and texts, one set of PNG files per language
// ("<code>-<control>-<state>.png") in `outFolder`. True when every language rendered and every file was
// written.
bool RenderSkin(std::string_view folder, std::string_view outFolder, std::ostream& out);

} // namespace admin
