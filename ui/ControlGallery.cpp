/*
 * Draws the skinned controls off screen and collects the results as named images, which
 * SaveGallery writes out as PNG files. RenderGallery goes through the controls block by block:
 * fresh widgets are made and given their looks and texts, put into the wanted state by a setter or
 * a synthetic mouse event where one is needed, and then grabbed. The widgets live only until the
 * end of their scope, so no widget state passes from one picture to the next. A QApplication has
 * to exist before RenderGallery is called, as Qt needs one for widgets.
 */
#include "ui/ControlGallery.h"

#include "ui/ApplyLook.h"
#include "ui/CaptionLabel.h"
#include "ui/CodeEdit.h"
#include "ui/GradientButton.h"
#include "ui/ItemColorCombo.h"
#include "ui/MaskedPasswordBox.h"
#include "ui/NotifyLabel.h"
#include "ui/ProgressDisplay.h"
#include "ui/RetryDialog.h"
#include "ui/StripButton.h"
#include "ui/XCheckBox.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>

namespace ui {

namespace {

// A parent in the dialog's background colour, so that transparent controls show what they will show.
class Backdrop : public QWidget {
public:
    // WA_DontShowOnScreen lets show() polish and lay out the widgets as for a real window while
    // nothing appears on the desktop.
    Backdrop(QSize size, const QColor& colour) {
        setAttribute(Qt::WA_DontShowOnScreen);
        resize(size);
        QPalette palette;
        palette.setColor(QPalette::Window, colour);
        setPalette(palette);
        setAutoFillBackground(true);
    }
};

// Returns only after the widget has handled the event, so a grab that follows sees the new state
// and the event can live on the stack. A move is sent with no button held, which makes it a hover
// and not a drag.
void Send(QWidget& widget, QEvent::Type type, Qt::MouseButton button) {
    const QPointF at(widget.width() / 2.0, widget.height() / 2.0);
    QMouseEvent event(type, at, widget.mapToGlobal(at), button,
                      type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

// Generated strips for an input without a picture: four bands of 111 rows, 4 * 111 = 444, so the
// fills cover the whole image, whose pixels start out uninitialised. Band 2, for instance, takes
// rows 222 to 332.
QImage StripPicture() {
    QImage picture(316, 444, QImage::Format_ARGB32);
    QPainter p(&picture);
    const QColor faces[4] = {QColor(40, 90, 160), QColor(70, 130, 210), QColor(20, 50, 100),
                             QColor(128, 128, 128)};
    for (int i = 0; i < 4; ++i) {
        QLinearGradient shade(0, i * 111, 0, (i + 1) * 111);
        shade.setColorAt(0, faces[i].lighter(140));
        shade.setColorAt(1, faces[i]);
        p.fillRect(QRect(0, i * 111, 316, 111), shade);
        p.setPen(Qt::white);
        p.setFont(DefaultGuiFont());
        p.drawText(QRect(0, i * 111, 316, 111), Qt::AlignCenter, QStringLiteral("strip %1").arg(i));
    }
    return picture;
}

} // namespace

// Returns 36 pictures in the order of the blocks below: 12 of buttons, 3 of the strip button, 14
// of labels, 2 of the check box, 2 of the language list, then one each of the edits, the progress
// display and the retry dialog.
std::vector<GalleryPicture> RenderGallery(const GalleryInput& input) {
    const LoginSkin& skin = input.skin;
    const QColor background = ToQColor(skin.background);
    std::vector<GalleryPicture> pictures;
    // grab() paints the given widget and its children, so passing the control gives just its own
    // area, and passing the window includes the backdrop around or beneath it.
    const auto take = [&](const QString& name, QWidget& widget) {
        pictures.push_back({name, widget.grab().toImage()});
    };

    // Buttons of both kinds in every state.
    for (const int kind : {kShadeLogin, kShadeBonus}) {
        for (const char* state : {"normal", "hover", "pressed", "disabled", "focus", "default"}) {
            // The window is declared before its child so that the child is destroyed first and
            // leaves the parent's list; in the reverse order the parent would try to delete an
            // object on the stack.
            Backdrop window(QSize(100, 40), background);
            CGradientButton button(&window);
            button.setGeometry(0, 0, 80, 25);
            button.setText(FromWide(skin.confirmText));
            ApplyButtonLook(button, skin.confirm, kind);
            window.show();
            const QString s = QString::fromLatin1(state);
            if (s == QLatin1String("hover")) {
                Send(button, QEvent::MouseMove, Qt::NoButton);
            } else if (s == QLatin1String("pressed")) {
                Send(button, QEvent::MouseButtonPress, Qt::LeftButton);
            } else if (s == QLatin1String("disabled")) {
                button.setEnabled(false);
            } else if (s == QLatin1String("focus")) {
                window.activateWindow();
                // A widget has keyboard focus only while its window is the active one, so the
                // window is activated before setFocus.
                QApplication::setActiveWindow(&window);
                button.setFocus();
            } else if (s == QLatin1String("default")) {
                button.setDefault(true);
            }
            take(QStringLiteral("button-kind%1-%2").arg(kind).arg(s), button);
        }
    }

    // The strip button's three states.
    {
        const QImage strips = input.stripPicture.isNull() ? StripPicture() : input.stripPicture;
        for (const char* state : {"normal", "hover", "selected"}) {
            Backdrop window(QSize(strips.width(), CStripButton::StripHeight(strips.height())), background);
            CStripButton button(&window);
            button.setGeometry(0, 0, strips.width(), CStripButton::StripHeight(strips.height()));
            button.SetPicture(strips);
            window.show();
            const QString s = QString::fromLatin1(state);
            if (s == QLatin1String("hover")) {
                Send(button, QEvent::MouseMove, Qt::NoButton);
            } else if (s == QLatin1String("selected")) {
                button.setDown(true);
            }
            take(QStringLiteral("strip-%1").arg(s), window);
        }
    }

    // The labels as the login dialog shows them: right-aligned field labels, links, the notice line.
    {
        struct LabelCase {
            const char* name;
            const TextLook* look;
            const std::u16string* text;
            bool bold;
            bool underline;
            int flags;
            QSize size;
        };
        const int field = Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine;
        const LabelCase cases[] = {
            {"label-user", &skin.userLabel, &skin.userText, skin.userBold, false, field, {120, 20}},
            {"label-password",
             &skin.passwordLabel,
             &skin.passwordText,
             skin.passwordBold,
             false,
             field,
             {120, 20}},
            {"label-language",
             &skin.languageLabel,
             &skin.languageText,
             skin.languageBold,
             false,
             field,
             {120, 30}},
            {"label-code", &skin.codeLabel, &skin.codeText, false, false, field, {120, 30}},
            {"label-register",
             &skin.registerLink,
             &skin.registerText,
             false,
             true,
             Qt::AlignHCenter,
             {220, 20}},
            {"label-agreement",
             &skin.agreementLink,
             &skin.agreementText,
             false,
             true,
             Qt::AlignRight,
             {193, 20}},
            {"label-notice",
             &skin.homepage,
             &skin.title,
             false,
             false,
             Qt::AlignLeft | Qt::AlignVCenter,
             {342, 20}},
        };
        for (const LabelCase& c : cases) {
            for (const bool transparent : {false, true}) {
                // The backdrop is darker than the dialog background, so that what shows through a
                // transparent label can be told from the dialog's usual colour. darker(130)
                // divides the brightness by 1.3: 208 becomes 160.
                Backdrop window(c.size, background.darker(130));
                CCaptionLabel label(&window);
                label.setGeometry(QRect(QPoint(0, 0), c.size));
                ApplyLabelLook(label, *c.look, c.bold);
                // These calls follow ApplyLabelLook so that the case's own values stand, whatever
                // the look has set.
                label.SetUnderline(c.underline);
                label.SetDrawFlags(c.flags);
                label.SetTransparent(transparent);
                label.SetText(*c.text);
                window.show();
                take(QString::fromLatin1(c.name) + (transparent ? QStringLiteral("-transparent") : QString()),
                     window);
            }
        }
    }

    // The agreement check box, cleared and set.
    for (const bool checked : {false, true}) {
        Backdrop window(QSize(220, 20), background);
        CXCheckBox box(&window);
        box.setGeometry(0, 0, 220, 20);
        ApplyCheckBoxLook(box, skin.checkBox);
        box.SetCaption(skin.acceptText);
        box.setChecked(checked);
        window.show();
        take(checked ? QStringLiteral("checkbox-checked") : QStringLiteral("checkbox-cleared"), window);
    }

    // The language list: the closed box and every item as the open list draws it.
    {
        Backdrop window(QSize(130, 24), background);
        CItemColorCombo list(&window);
        list.setGeometry(0, 0, 130, 20);
        ApplyListLook(list, skin.languageList);
        FillLanguageList(list, input.languages);
        window.show();
        take(QStringLiteral("language-list"), window);
        // An empty list still gets one row, since an image of height 0 would be null and could not
        // be painted on. With three items and a font height of 15 the image is 130 by 51.
        const int rows = std::max(1, list.count());
        const int rowHeight = QFontMetrics(list.font()).height() + 2;
        QImage items(130, rows * rowHeight, QImage::Format_RGB32);
        items.fill(Qt::white);
        QPainter p(&items);
        for (int i = 0; i < list.count(); ++i) {
            list.DrawItem(p, QRect(0, i * rowHeight, 130, rowHeight), i, i == list.currentIndex());
        }
        p.end();
        pictures.push_back({QStringLiteral("language-list-items"), items});
    }

    // The edits: the code field and the second password box.
    {
        Backdrop window(QSize(200, 50), background);
        CCodeEdit code(&window);
        code.setGeometry(0, 0, 63, 20);
        ApplyEditLook(code, skin.codeEdit);
        // setText does not pass through the key and paste checks, but the edit's maximum length
        // still applies; four digits just fill the default of 4.
        code.setText(QStringLiteral("1234"));
        CMaskedPasswordBox password;
        password.Create(QRect(70, 0, 130, 20), window);
        ApplyEditLook(*password.VisibleEdit(), skin.passwordEdit);
        password.HiddenEdit()->setText(QStringLiteral("secret"));
        window.show();
        take(QStringLiteral("edits"), window);
    }

    // The progress display half way through a file.
    {
        Backdrop window(QSize(300, 100), background);
        CProgressDisplay display;
        display.Create(window, 300, 100);
        display.SetFileText(u"res\\img\\download.gif");
        display.SetSecondText(u"50%");
        display.SetPosition(50);
        display.Window()->show();
        window.show();
        take(QStringLiteral("progress"), *display.Window());
    }

    // The retry dialog with the texts of the login dialog.
    {
        CRetryDialog dialog;
        // This dialog has no Backdrop as its parent, so it needs the attribute itself to stay off
        // the desktop.
        dialog.setAttribute(Qt::WA_DontShowOnScreen);
        std::u16string message = u"Error [N301]!  ";
        message += skin.tryAgainText;
        dialog.SetMessage(message);
        dialog.SetCaption(u" ");
        dialog.SetFirstButtonText(skin.tryAgainButton);
        dialog.SetSecondButtonText(skin.closeButton);
        dialog.Prepare();
        // show() returns at once, where exec() would wait for someone to answer the dialog before
        // the grab.
        dialog.show();
        take(QStringLiteral("retry-dialog"), dialog);
        dialog.hide();
    }
    return pictures;
}

// A folder that already exists is fine for mkpath, and an empty list of pictures counts as saved.
bool SaveGallery(const std::vector<GalleryPicture>& pictures, const QString& folder, const QString& prefix) {
    if (!QDir().mkpath(folder)) {
        return false;
    }
    bool saved = true;
    for (const GalleryPicture& picture : pictures) {
        // save() stands left of && so that it runs for each picture even after a failure; the
        // other way round, the first failed file would keep the rest from being written.
        saved = picture.image.save(QDir(folder).filePath(prefix + picture.name + QStringLiteral(".png"))) &&
                saved;
    }
    return saved;
}

} // namespace ui
