// demo-sublobby: the sub-lobby program of the demo installation. It is started by `start` the way every
// sub-lobby is:
//   demo-sublobby <shared block> <shared event> [<LC shared block>]
// shows what it received (its arguments and working folder, the shared block and the LC shared block),
// and ends through one button per exit type: it stores "exittype" in the shared block, keeping the other
// pairs, and signals the shared event. "End without signalling" (and closing the window) ends it without
// either, as a sub-lobby that broke would.
//
// "--press N" (0 to 5, or "none" for the ending without a signal) presses that button as soon as the
// window shows, for runs without a person; the environment variable DEMO_SUBLOBBY_PRESS does the same for
// a sub-lobby that `start` starts, and DEMO_SUBLOBBY_PRESS_LC, when set, takes its place for the LC lobby.
// DEMO_SUBLOBBY_GRAB=FILE saves a picture of the window as it first shows; DEMO_SUBLOBBY_RECORD=FILE writes
// what it received there, a line each ("argument", "folder", "block" and "lc block" followed by the text; the
// certificate by its length only).

#include "app/SharedMem.h"
#include "cli/CommandLine.h"
#include "platform/NamedEvent.h"
#include "platform/QtPlugins.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Arguments {
    std::string block;
    std::string event;
    std::string lcBlock;
    std::optional<int> press; // -1: end without signalling
};

// "none" is the ending without a signal; anything else the number of an exit button.
int PressOf(const std::string& value) {
    return value == "none" ? -1 : std::atoi(value.c_str());
}

// The whole text of a block, or nothing when it cannot be opened.
std::optional<std::string> BlockText(const std::string& name, std::uint32_t size) {
    app::CSharedMemMap block;
    if (!block.Open(name, size)) {
        return std::nullopt;
    }
    std::string text(size + std::size_t{1}, '\0');
    if (!block.getMemory(text.data(), size)) {
        return std::nullopt;
    }
    return std::string(text.c_str());
}

// The certificate is the player's logon secret: shown and recorded as its length only.
std::string Shown(const std::string& key, const std::string& value) {
    return key == "certificate" ? "(" + std::to_string(value.size()) + " characters, not shown)" : value;
}

void Record(const std::string& file, const std::vector<std::string>& arguments,
            const std::optional<std::string>& block, const std::optional<std::string>& lcBlock) {
    std::ofstream out(file);
    for (const std::string& argument : arguments) {
        out << "argument " << argument << "\n";
    }
    out << "folder " << QDir::currentPath().toStdString() << "\n";
    for (const auto& [prefix, text] : {std::pair{"block ", &block}, std::pair{"lc block ", &lcBlock}}) {
        if (*text) {
            for (const auto& [key, value] : app::ParseSharedText(**text)) {
                out << prefix << key << "=" << Shown(key, value) << "\n";
            }
        }
    }
}

void AddPairs(QTreeWidget& tree, const QString& heading, const std::optional<std::string>& text) {
    auto* group = new QTreeWidgetItem(&tree, {heading}); // owned by the tree
    if (!text) {
        new QTreeWidgetItem(group, {QStringLiteral("(cannot be opened)")});
    } else {
        for (const auto& [key, value] : app::ParseSharedText(*text)) {
            new QTreeWidgetItem(group,
                                {QString::fromStdString(key), QString::fromStdString(Shown(key, value))});
        }
    }
    group->setExpanded(true);
}

// Stores the exit type and signals the event; false when either step failed.
bool EndWith(const Arguments& args, int exitType) {
    app::CSharedMemMap block;
    if (!block.Open(args.block, app::kSharedBlockSize) || !block.SetInt("exittype", exitType)) {
        std::cerr << "demo-sublobby: the exit type cannot be stored in " << args.block << "\n";
        return false;
    }
    platform::NamedEvent event;
    if (!event.Open(args.event) || !event.Signal()) {
        std::cerr << "demo-sublobby: the event " << args.event << " cannot be signalled\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Read before the application object, so that the help and a wrong command line need no display.
    CLI::App cli{"The demo installation's sub-lobby: shows what it received and ends with the exit type "
                 "pressed, stored in the shared block, and the shared event signalled."};
    cli::Prepare(cli, "demo-sublobby");
    std::vector<std::string> shared;
    cli.add_option("NAMES", shared,
                   "the shared block, the shared event and, for the LC lobby, its shared block")
        ->required()
        ->expected(2, 3);
    std::string pressOption;
    cli.add_option("--press", pressOption,
                   "press this exit button (0 to 5, or none) as soon as the window shows");
    cli.footer(
        "DEMO_SUBLOBBY_PRESS=N|none does what --press does, DEMO_SUBLOBBY_PRESS_LC=N|none the same for the "
        "LC lobby only (before DEMO_SUBLOBBY_PRESS); DEMO_SUBLOBBY_GRAB=FILE.png saves a picture of the "
        "window, DEMO_SUBLOBBY_RECORD=FILE writes what it received there.");
    if (const std::optional<int> exitCode = cli::Parse(cli, argc, argv)) {
        return *exitCode;
    }
    Arguments args;
    args.block = shared[0];
    args.event = shared[1];
    args.lcBlock = shared.size() == 3 ? shared[2] : std::string();
    if (!pressOption.empty()) {
        args.press = PressOf(pressOption);
    } else if (const char* forLc = std::getenv("DEMO_SUBLOBBY_PRESS_LC");
               forLc != nullptr && !args.lcBlock.empty()) {
        args.press = PressOf(forLc);
    } else if (const char* fromEnvironment = std::getenv("DEMO_SUBLOBBY_PRESS")) {
        args.press = PressOf(fromEnvironment);
    }
    platform::KeepQtPluginsBeforeApplication();
    QApplication application(argc, argv);
    platform::KeepQtPluginsAfterApplication();
    const bool lc = !args.lcBlock.empty();

    QWidget window;
    window.setWindowTitle(lc ? QStringLiteral("Demo LC lobby") : QStringLiteral("Demo P2P lobby"));
    window.resize(640, 520);
    auto* layout = new QVBoxLayout(&window); // owned by the window, as is everything added to it
    layout->addWidget(new QLabel(QStringLiteral("<b>%1</b><br>started in %2")
                                     .arg(window.windowTitle(), QDir::currentPath().toHtmlEscaped())));

    auto* tree = new QTreeWidget;
    tree->setColumnCount(2);
    tree->setHeaderLabels({QStringLiteral("name"), QStringLiteral("value")});
    auto* arguments = new QTreeWidgetItem(tree, {QStringLiteral("arguments")});
    const QStringList roles{QStringLiteral("shared block"), QStringLiteral("shared event"),
                            QStringLiteral("LC shared block")};
    const std::vector<std::string> names{args.block, args.event, args.lcBlock};
    for (std::size_t i = 0; i < (lc ? 3U : 2U); ++i) {
        new QTreeWidgetItem(arguments, {roles[static_cast<qsizetype>(i)], QString::fromStdString(names[i])});
    }
    arguments->setExpanded(true);
    const std::optional<std::string> blockText = BlockText(args.block, app::kSharedBlockSize);
    const std::optional<std::string> lcText =
        lc ? BlockText(args.lcBlock, app::kLcSharedBlockSize) : std::optional<std::string>();
    AddPairs(*tree, QStringLiteral("shared block"), blockText);
    if (lc) {
        AddPairs(*tree, QStringLiteral("LC shared block"), lcText);
    }
    if (qEnvironmentVariableIsSet("DEMO_SUBLOBBY_RECORD")) {
        std::vector<std::string> received;
        for (qsizetype i = 1; i < QApplication::arguments().size(); ++i) {
            received.push_back(QApplication::arguments()[i].toStdString());
        }
        Record(qEnvironmentVariable("DEMO_SUBLOBBY_RECORD").toStdString(), received, blockText, lcText);
    }
    tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    layout->addWidget(tree, 1);

    static constexpr const char* kExitTexts[] = {
        "0: abnormal end",      "1: quit",    "2: switch to the LC lobby",
        "3: back to the lobby", "4: log out", "5: switch to the P2P lobby"};
    auto* buttons = new QGridLayout;
    std::vector<QPushButton*> exitButtons;
    int code = 0;
    for (int type = 0; type < 6; ++type) {
        auto* button = new QPushButton(QString::fromLatin1(kExitTexts[type]));
        button->setObjectName(QStringLiteral("exit%1").arg(type));
        QObject::connect(button, &QPushButton::clicked, [&args, &code, type] {
            code = EndWith(args, type) ? 0 : 1;
            QApplication::quit();
        });
        buttons->addWidget(button, type / 3, type % 3);
        exitButtons.push_back(button);
    }
    auto* silent = new QPushButton(QStringLiteral("End without signalling"));
    QObject::connect(silent, &QPushButton::clicked, [] { QApplication::quit(); });
    buttons->addWidget(silent, 2, 0, 1, 3);
    layout->addLayout(buttons);

    window.show();
    if (qEnvironmentVariableIsSet("DEMO_SUBLOBBY_GRAB")) {
        QTimer::singleShot(0, [&window] { window.grab().save(qEnvironmentVariable("DEMO_SUBLOBBY_GRAB")); });
    }
    if (args.press) {
        const int press = *args.press;
        QTimer::singleShot(0, [press, silent, &exitButtons] {
            if (press >= 0 && press < static_cast<int>(exitButtons.size())) {
                exitButtons[static_cast<std::size_t>(press)]->click();
            } else {
                silent->click();
            }
        });
    }
    application.exec();
    return code;
}
