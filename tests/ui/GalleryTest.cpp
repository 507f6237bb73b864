/*
 * Renders the login controls from a made-up skin and judges the pictures by comparing them with
 * one another, not with stored images. A skin, two languages and an empty image go into
 * RenderGallery, and the test files the resulting list by name. It then checks that names are
 * unique, that a set of expected names is present and that the states of a control look different,
 * and finally saves the pictures to the gallery folder.
 */
#include "tests/ui/QtTestApp.h"
#include "ui/ControlGallery.h"

#include <gtest/gtest.h>
#include <map>

namespace {

// Fills in fixed texts, colours and fonts, so the pictures depend on no text or settings file.
ui::LoginSkin SampleSkin() {
    ui::LoginSkin skin;
    skin.background = 0x3C2B1A;
    const ui::TextLook label{0xFFFFFF, 0x3C2B1A, u"DejaVu Sans", 10};
    skin.userLabel = skin.passwordLabel = skin.languageLabel = skin.codeLabel = label;
    skin.userBold = true;
    skin.registerLink = skin.agreementLink = ui::TextLook{0x40C0F0, 0x3C2B1A, u"DejaVu Sans", 9};
    skin.homepage = ui::TextLook{0xC0C0C0, 0x3C2B1A, u"DejaVu Sans", 9};
    skin.confirm = ui::TextLook{0x000000, 0x40C0F0, u"DejaVu Sans", 10};
    skin.checkBox = ui::TextLook{0xFFFFFF, 0, u"DejaVu Sans", 9};
    skin.languageList = ui::ListLook{u"DejaVu Sans", 14, 0x000000, 0xFFFFFF};
    skin.userEdit = skin.passwordEdit = skin.codeEdit = ui::EditLook{u"DejaVu Sans", 14};
    skin.title = u"Notice: the tables open at eight";
    skin.userText = u"User name";
    skin.passwordText = u"Password";
    skin.languageText = u"Language";
    skin.codeText = u"Code";
    skin.confirmText = u"Log in";
    skin.registerText = u"Open an account";
    skin.agreementText = u"Terms and conditions";
    skin.acceptText = u"I accept the terms";
    skin.tryAgainText = u"Please check your connection and try again.";
    skin.tryAgainButton = u"Try again";
    skin.closeButton = u"Close";
    return skin;
}

TEST(GalleryTest, RendersEveryControlInEveryStateAndSavesThePictures) {
    ui_test::App();
    // The 0 behind the two languages is the position of the selected entry, not an id, so English
    // is the one selected.
    ui::GalleryInput input{SampleSkin(), ui::LanguageChoices{{{1, u"English"}, {2, u"中文"}}, 0}, QImage()};
    const std::vector<ui::GalleryPicture> pictures = ui::RenderGallery(input);
    std::map<QString, QImage> byName;
    for (const ui::GalleryPicture& picture : pictures) {
        EXPECT_FALSE(picture.image.isNull()) << picture.name.toStdString();
        // A repeated name would overwrite the earlier picture and leave the map smaller than the
        // list, which the size check below detects.
        byName[picture.name] = picture.image;
    }
    EXPECT_EQ(byName.size(), pictures.size()) << "names are unique";
    // Presence is tested with count before the lookups further down, because operator[] would
    // insert an empty image under an absent name.
    for (const char* name : {"button-kind2-normal", "button-kind5-normal", "strip-normal", "label-user",
                             "checkbox-checked", "language-list", "edits", "progress", "retry-dialog"}) {
        EXPECT_EQ(byName.count(QString::fromLatin1(name)), 1u) << name;
    }
    // Each state looks different from the normal one.
    for (const char* kind : {"button-kind2-", "button-kind5-"}) {
        const QImage normal = byName[QString::fromLatin1(kind) + QStringLiteral("normal")];
        for (const char* state : {"hover", "pressed", "disabled", "focus", "default"}) {
            EXPECT_NE(byName[QString::fromLatin1(kind) + QString::fromLatin1(state)], normal)
                << kind << state;
        }
    }
    EXPECT_NE(byName[QStringLiteral("button-kind2-normal")], byName[QStringLiteral("button-kind5-normal")]);
    EXPECT_NE(byName[QStringLiteral("strip-hover")], byName[QStringLiteral("strip-normal")]);
    EXPECT_NE(byName[QStringLiteral("strip-selected")], byName[QStringLiteral("strip-hover")]);
    EXPECT_NE(byName[QStringLiteral("checkbox-checked")], byName[QStringLiteral("checkbox-cleared")]);
    EXPECT_NE(byName[QStringLiteral("label-user")], byName[QStringLiteral("label-user-transparent")]);
    EXPECT_GT(byName[QStringLiteral("retry-dialog")].width(), 287);

    EXPECT_TRUE(ui::SaveGallery(pictures, ui_test::GalleryFolder(), QStringLiteral("controls-")));
}

} // namespace
