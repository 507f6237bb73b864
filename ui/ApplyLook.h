#pragma once
// Turns the plain looks read from the description files into Qt colours and fonts, and hands them to the
// skinned controls: labels, buttons, check boxes, edits and the language list. Also the fixed colours
// that stand for the Windows system colours, so that every control draws the same on every desktop.

#include "ui/Language.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

class QLineEdit;

namespace xml {
class CXMLDoc;
}

namespace ui {

class CSkinLabel;
class CGradientButton;
class CItemColorCombo;
class CXCheckBox;

// Text held as UTF-16 in the client's own strings, as Qt text.
inline QString FromWide(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A Windows colour value (red in the lowest byte) as a Qt colour, and back.
QColor ToQColor(Colour colour);
Colour FromQColor(const QColor& colour);

// The classic system colours the controls draw with, fixed here rather than taken from the desktop theme.
namespace system_colour {
inline const QColor kShadow{160, 160, 160};
inline const QColor kDarkShadow{105, 105, 105};
inline const QColor kFace{240, 240, 240};
inline const QColor kLight{227, 227, 227};
inline const QColor kHighlight{255, 255, 255}; // the 3-D highlight
inline const QColor kButtonText{0, 0, 0};
inline const QColor kGreyText{109, 109, 109};
inline const QColor kMagenta{255, 0, 255};
} // namespace system_colour

// Vertical pixels per inch of the primary screen (its logical resolution); 96 without a screen.
int ScreenPixelsPerInch();
// Windows font height of a size in points on the primary screen: −MulDiv(points, ppi, 72).
std::int32_t PointHeight(std::int32_t points);

// A font from the fields of a Windows font description: a negative height is the character height in
// pixels, a positive one the cell height, 0 the default size; weight 0 is normal. The face comes first and
// the project's fonts follow, so that a face missing on this machine (or Chinese text in a Latin face)
// still renders.
QFont MakeFont(std::u16string_view face, std::int32_t height, std::int32_t weight, bool italic = false,
               bool underline = false);
// The system's default GUI font: 8 points of the project's sans-serif face.
QFont DefaultGuiFont();

// --- applying looks
// -----------------------------------------------------------------------------------------

void ApplyLabelLook(CSkinLabel& label, const TextLook& look, bool bold);
// Colour and font of the caption and the shaded faces of `kind` (2 or 5) toward the look's background.
void ApplyButtonLook(CGradientButton& button, const TextLook& look, int kind);
void ApplyCheckBoxLook(CXCheckBox& box, const TextLook& look);
// An edit keeps its own font description and takes only the face and the height.
void ApplyEditLook(QLineEdit& edit, const EditLook& look);
// Font and colours of the language list; the colours go to the items added afterwards.
void ApplyListLook(CItemColorCombo& list, const ListLook& look);
// Refills the language list with the display names, each carrying its id, and selects as `choices` says.
void FillLanguageList(CItemColorCombo& list, const LanguageChoices& choices);

// --- the login dialog's looks and texts
// ---------------------------------------------------------------------

// Everything the login dialog and its retry dialog read from the two login description files for one
// language id (element paths localised with that id).
struct LoginSkin {
    Colour background = 0;
    std::u16string logo;
    TextLook userLabel, passwordLabel, languageLabel, codeLabel;
    bool userBold = false, passwordBold = false, languageBold = false;
    TextLook registerLink, confirm, cancel, homepage, agreementLink, checkBox, agreementClose;
    ListLook languageList;
    EditLook userEdit, passwordEdit, codeEdit;

    std::u16string title, userText, passwordText, languageText, confirmText, cancelText, registerText,
        agreementText, acceptText, codeText, tryAgainText, tryAgainButton, closeButton;
};
LoginSkin ReadLoginSkin(xml::CXMLDoc& looks, xml::CXMLDoc& texts, std::int32_t languageId);
// The login dialog's logo file alone, as ReadLoginSkin gives it.
std::u16string ReadLoginLogo(xml::CXMLDoc& looks, std::int32_t languageId);

// The kind of shading of the login, agreement and web page dialogs' buttons, and of the bonus dialog's.
inline constexpr int kShadeLogin = 2;
inline constexpr int kShadeBonus = 5;

} // namespace ui
