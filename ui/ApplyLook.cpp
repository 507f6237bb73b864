/*
 * Converts colour values and font descriptions into QColor and QFont, pushes them into the skinned
 * controls, and reads the whole login skin from two XML documents. Sizes in points become negative
 * pixel heights through PointHeight, and MakeFont turns such a height into a font. ReadLoginSkin
 * only collects plain values; the Apply functions later convert them while setting up a control.
 * For the language list, ApplyListLook has to run before FillLanguageList, because its colours
 * reach only items added afterwards.
 */
#include "ui/ApplyLook.h"

#include "ui/CaptionLabel.h"
#include "ui/GradientButton.h"
#include "ui/ItemColorCombo.h"
#include "ui/XCheckBox.h"
#include "xml/XmlDoc.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QStringList>
#include <cmath>

namespace ui {

// The lowest byte is red, so 0x0000FF gives pure red and 0xFF0000 pure blue. Bits above the lowest
// 24 are dropped.
QColor ToQColor(Colour colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

// Alpha is not carried over, so a translucent colour comes back from ToQColor as opaque.
Colour FromQColor(const QColor& colour) {
    return static_cast<Colour>(colour.red()) | (static_cast<Colour>(colour.green()) << 8) |
           (static_cast<Colour>(colour.blue()) << 16);
}

int ScreenPixelsPerInch() {
    if (qGuiApp == nullptr) {
        return 96;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return 96;
    }
    return static_cast<int>(std::lround(screen->logicalDotsPerInchY()));
}

// The result is negative, meaning character height: 8 points at 96 pixels per inch is 10.67,
// rounded to -11.
std::int32_t PointHeight(std::int32_t points) {
    return FontHeightFromPoints(points, ScreenPixelsPerInch());
}

QFont MakeFont(std::u16string_view face, std::int32_t height, std::int32_t weight, bool italic,
               bool underline) {
    QFont font;
    QStringList families;
    // An empty face is left out, so the first fallback family leads the list.
    if (!face.empty()) {
        families << FromWide(face);
    }
    families << QStringLiteral("DejaVu Sans") << QStringLiteral("Noto Sans CJK SC");
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    if (height < 0) {
        font.setPixelSize(-height);
    } else if (height > 0) {
        // A cell height: the character height is what remains without the font's leading.
        font.setPixelSize(height);
        // The font is first set at the full height to measure its cell, then scaled down in
        // proportion. With height 16 and a measured cell of 19, the size becomes 16 * 16 / 19 = 13
        // pixels. A font whose cell already fits keeps its size, and the lower bound of 1 is there
        // because Qt rejects a pixel size of 0.
        const int cell = QFontMetrics(font).height();
        if (cell > height) {
            font.setPixelSize(std::max(1, height * height / cell));
        }
    } else {
        font.setPixelSize(-PointHeight(8));
    }
    // Qt accepts weights from 1 to 1000, so zero and negative values become normal and larger ones
    // are capped.
    font.setWeight(static_cast<QFont::Weight>(weight <= 0 ? kWeightNormal : std::min(weight, 1000)));
    font.setItalic(italic);
    font.setUnderline(underline);
    return font;
}

QFont DefaultGuiFont() {
    return MakeFont(u"DejaVu Sans", PointHeight(8), kWeightNormal);
}

void ApplyLabelLook(CSkinLabel& label, const TextLook& look, bool bold) {
    label.SetTextColour(ToQColor(look.textColour));
    label.SetBackColour(ToQColor(look.backColour));
    label.SetFaceName(look.face);
    label.SetPointSize(look.pointSize);
    label.SetBold(bold);
}

void ApplyButtonLook(CGradientButton& button, const TextLook& look, int kind) {
    button.SetTextColour(ToQColor(look.textColour));
    button.SetCaptionFont(look.face, look.pointSize, 0, false, false);
    button.ApplyShading(kind, 10, 15, 20, ToQColor(look.backColour));
}

void ApplyCheckBoxLook(CXCheckBox& box, const TextLook& look) {
    box.SetTextColour(ToQColor(look.textColour));
    box.SetPointSize(look.pointSize);
    box.SetFaceName(look.face);
}

void ApplyEditLook(QLineEdit& edit, const EditLook& look) {
    edit.setFont(MakeFont(look.face, look.height, kWeightNormal));
}

void ApplyListLook(CItemColorCombo& list, const ListLook& look) {
    list.setFont(MakeFont(look.face, look.height, kWeightNormal));
    list.SetTextColour(ToQColor(look.textColour));
    list.SetBackColour(ToQColor(look.backColour));
}

// The old items go first, so calling this again after a change does not duplicate entries. The
// selection is a position in the items, not a language id; with none, index -1 leaves the list
// without a current item.
void FillLanguageList(CItemColorCombo& list, const LanguageChoices& choices) {
    list.RemoveAllItems();
    for (const LanguageItem& item : choices.items) {
        list.AddItem(item.name, QVariant(item.id));
    }
    list.setCurrentIndex(choices.selected ? static_cast<int>(*choices.selected) : -1);
}

// Uses the same element path as the logo in ReadLoginSkin, so the two must change together.
std::u16string ReadLoginLogo(xml::CXMLDoc& looks, std::int32_t languageId) {
    return ReadPicture(looks, LocalizePath(u"root/%Language%/login/login_logo", languageId));
}

LoginSkin ReadLoginSkin(xml::CXMLDoc& looks, xml::CXMLDoc& texts, std::int32_t languageId) {
    LoginSkin skin;
    // The language code is looked up in system.ini once for all the element paths below.
    const std::u16string prefix = LocalizePath(u"root/%Language%/", languageId);
    // Appends a tail to the localised prefix: the looks document keeps its elements under login/,
    // while the texts sit directly below the language element.
    const auto path = [&](std::u16string_view tail) {
        std::u16string full = prefix;
        full += tail;
        return full;
    };
    const auto look = [&](std::u16string_view element) { return ReadTextLook(looks, path(element)); };
    const auto text = [&](std::u16string_view element) { return ReadContent(texts, path(element)); };

    skin.background = ReadBackColour(looks, path(u"login"));
    skin.logo = ReadPicture(looks, path(u"login/login_logo"));
    skin.userLabel = look(u"login/login_userlabel");
    skin.passwordLabel = look(u"login/login_passwordlabel");
    skin.languageLabel = look(u"login/login_language");
    skin.codeLabel = look(u"login/login_authenticationcodelabel");
    // Bold flags take their path from BoldFlagPath, which is given the element name but not the
    // language id. The code label has no flag in the skin.
    skin.userBold = ReadBold(looks, BoldFlagPath(u"login_userlabel"));
    skin.passwordBold = ReadBold(looks, BoldFlagPath(u"login_passwordlabel"));
    skin.languageBold = ReadBold(looks, BoldFlagPath(u"login_language"));
    skin.registerLink = look(u"login/login_register");
    skin.confirm = look(u"login/login_confirm");
    skin.cancel = look(u"login/login_cancel");
    skin.homepage = look(u"login/login_homepage");
    skin.agreementLink = look(u"login/login_agreement_link");
    skin.checkBox = look(u"login/login_agreement_checkbox");
    skin.agreementClose = look(u"login/login_agreement_close");
    skin.languageList = ReadListLook(looks, path(u"login/login_languagelist"));
    skin.userEdit = ReadEditLook(looks, path(u"login/login_user"));
    skin.passwordEdit = ReadEditLook(looks, path(u"login/login_password"));
    skin.codeEdit = ReadEditLook(looks, path(u"login/login_authenticationcode"));

    skin.title = text(u"title");
    skin.userText = text(u"login_user");
    skin.passwordText = text(u"login_password");
    skin.languageText = text(u"login_language");
    skin.confirmText = text(u"login_confirm");
    skin.cancelText = text(u"login_cancel");
    skin.registerText = text(u"login_register");
    skin.agreementText = text(u"login_agreement");
    skin.acceptText = text(u"login_agreement_accept");
    skin.codeText = text(u"login_authenticationcode");
    skin.tryAgainText = text(u"login_tryagain");
    skin.tryAgainButton = text(u"login_btn_tryagain");
    skin.closeButton = text(u"login_btn_close");
    return skin;
}

} // namespace ui
