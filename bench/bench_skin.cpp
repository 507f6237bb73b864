// The cost of the login dialog's skin: loading its two description files, and one relayout that reads
// and applies every look and text of its controls (the work of a language change).

#include "app/Settings.h"
#include "ui/ApplyLook.h"
#include "ui/CaptionLabel.h"
#include "ui/CodeEdit.h"
#include "ui/GradientButton.h"
#include "ui/ItemColorCombo.h"
#include "ui/NotifyLabel.h"
#include "ui/RepaintEdit.h"
#include "ui/XCheckBox.h"
#include "xml/XmlDoc.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <string>

namespace {

// Times two stages of the login skin separately: parsing its XML files, then turning the parsed
// documents into control settings. The first benchmark parses both files anew in each iteration.
// The second parses them once before its timed loop, then repeatedly reads a skin for one language
// and applies it to a single set of controls, so neither parsing nor widget construction counts.
// Both keep a ScopedModuleFolder on the demo folder while they build paths with ModulePath. main
// creates the QApplication first, because the controls are widgets.
const std::string kDemo = VESTIBAR_DEMO_INSTALL_DIR;

void LoadLoginFiles(benchmark::State& state) {
    const app::ScopedModuleFolder scope{kDemo};
    for (auto _ : state) {
        // Fresh documents in each iteration, so constructing and destroying them is part of the
        // measured time.
        xml::CXMLDoc texts;
        xml::CXMLDoc looks;
        const bool loaded = texts.LoadFile(app::ModulePath(u"res\\xml\\login_text.xml")) &&
                            looks.LoadFile(app::ModulePath(u"res\\xml\\login_attribution.xml"));
        if (!loaded) {
            // Leaving the loop early is allowed here because the error has been reported first.
            state.SkipWithError("the demo installation's login files do not load");
            return;
        }
        benchmark::DoNotOptimize(texts);
    }
}
BENCHMARK(LoadLoginFiles)->Unit(benchmark::kMicrosecond);

// The login dialog's skinned controls at their places.
struct LoginControls {
    // Must stay the first member: the controls take its address as their parent, and members are
    // destroyed in reverse order, so each control detaches before the dialog would delete its
    // remaining children.
    QWidget dialog;
    ui::CCaptionLabel user{&dialog}, password{&dialog}, language{&dialog}, code{&dialog}, notice{&dialog},
        registration{&dialog};
    ui::CNotifyLabel agreement{&dialog};
    ui::CGradientButton confirm{&dialog}, cancel{&dialog};
    ui::CXCheckBox accept{&dialog};
    ui::CItemColorCombo list{&dialog};
    ui::CRepaintEdit userEdit{&dialog}, passwordEdit{&dialog};
    ui::CCodeEdit codeEdit{&dialog};

    LoginControls() {
        confirm.setGeometry(65, 275, 80, 25);
        cancel.setGeometry(167, 275, 80, 25);
    }

    // The notice label gets a look but no text, and the list's entries come from languages, not
    // from skin.
    void Apply(const ui::LoginSkin& skin, const ui::LanguageChoices& languages) {
        ui::ApplyLabelLook(user, skin.userLabel, skin.userBold);
        user.SetText(skin.userText);
        ui::ApplyLabelLook(password, skin.passwordLabel, skin.passwordBold);
        password.SetText(skin.passwordText);
        ui::ApplyLabelLook(language, skin.languageLabel, skin.languageBold);
        language.SetText(skin.languageText);
        ui::ApplyLabelLook(code, skin.codeLabel, false);
        code.SetText(skin.codeText);
        ui::ApplyLabelLook(notice, skin.homepage, false);
        ui::ApplyLabelLook(registration, skin.registerLink, false);
        registration.SetUnderline(true);
        registration.SetText(skin.registerText);
        ui::ApplyLabelLook(agreement, skin.agreementLink, false);
        agreement.SetText(skin.agreementText);
        ui::ApplyButtonLook(confirm, skin.confirm, ui::kShadeLogin);
        confirm.setText(QString::fromStdU16String(skin.confirmText));
        ui::ApplyButtonLook(cancel, skin.cancel, ui::kShadeLogin);
        cancel.setText(QString::fromStdU16String(skin.cancelText));
        ui::ApplyCheckBoxLook(accept, skin.checkBox);
        accept.SetCaption(skin.acceptText);
        ui::ApplyListLook(list, skin.languageList);
        ui::FillLanguageList(list, languages);
        ui::ApplyEditLook(userEdit, skin.userEdit);
        ui::ApplyEditLook(passwordEdit, skin.passwordEdit);
        ui::ApplyEditLook(codeEdit, skin.codeEdit);
    }
};

void RelayoutLoginDialog(benchmark::State& state) {
    const app::ScopedModuleFolder scope{kDemo};
    xml::CXMLDoc texts;
    xml::CXMLDoc looks;
    if (!texts.LoadFile(app::ModulePath(u"res\\xml\\login_text.xml")) ||
        !looks.LoadFile(app::ModulePath(u"res\\xml\\login_attribution.xml"))) {
        state.SkipWithError("the demo installation's login files do not load");
        return;
    }
    const ui::LanguageList list = ui::BuildLanguageList(texts);
    LoginControls controls;
    const std::int32_t language = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        const ui::LoginSkin skin = ui::ReadLoginSkin(looks, texts, language);
        // Without choices for this language the list is filled from an empty LanguageChoices and
        // the run goes on.
        controls.Apply(skin, ui::MakeLanguageChoices(list, language).value_or(ui::LanguageChoices{}));
        benchmark::ClobberMemory();
    }
}
// Runs once per language number, 1 and 2, with separate results.
BENCHMARK(RelayoutLoginDialog)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // Has to precede the QApplication, whose constructor picks the platform plugin. A platform
    // already set in the environment is kept; otherwise no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
