/*
 * Runs a private D-Bus session bus and reads another process's accessibility tree over AT-SPI into
 * plain Node values. The session bus has to exist first, because building it points this process's
 * environment at the new daemon, and the AT-SPI library is initialised only when an application is
 * first looked for. From the application's handle a caller gets to a window, and from there reads,
 * searches or acts on its nodes. Waiting is done by polling: caches are cleared and the tree is
 * read again every 200 ms until a condition holds or the time is up.
 */
#include "tests/e2e/AtspiReader.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <atspi/atspi.h>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace e2e_test {

namespace {

using namespace std::chrono_literals;

// Given as a full path because libexec folders are not normally on PATH, so a search by name would
// miss it.
constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";

// Takes ownership of a string the library allocated: it is copied, then freed. Null becomes an
// empty string, and g_free accepts null.
std::string Take(gchar* text) {
    std::string taken = text != nullptr ? text : "";
    g_free(text);
    return taken;
}

// Takes over the one reference the caller received and drops it with the last copy of the handle.
// The deleter also runs for a null pointer passed in this way, hence its check.
Handle Hold(AtspiAccessible* accessible) {
    return Handle(accessible, [](AtspiAccessible* held) {
        if (held != nullptr) {
            g_object_unref(held);
        }
    });
}

// Frees the error and sets it back to null, since GLib expects a null error going into each call.
// That lets one variable serve a whole chain of calls.
void Forget(GError*& error) {
    if (error != nullptr) {
        g_error_free(error);
        error = nullptr;
    }
}

// A failed call, for instance on a control that has just gone, yields an empty role instead of
// stopping the reader.
std::string RoleName(AtspiAccessible* accessible) {
    GError* error = nullptr;
    std::string role = Take(atspi_accessible_get_role_name(accessible, &error));
    Forget(error);
    return role;
}

std::string Name(AtspiAccessible* accessible) {
    GError* error = nullptr;
    std::string name = Take(atspi_accessible_get_name(accessible, &error));
    Forget(error);
    return name;
}

// The library reports failure as a negative count; turning it into 0 makes the callers' loops
// simply not run.
int ChildCount(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(accessible, &error);
    Forget(error);
    return count < 0 ? 0 : count;
}

// The tree can change between counting and fetching, so the handle may be null and callers check
// it.
Handle Child(AtspiAccessible* accessible, int index) {
    GError* error = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, index, &error);
    Forget(error);
    return Hold(child);
}

void Init() {
    // A function-local static runs the initialisation once, however often a wait for an
    // application begins.
    static const bool ready = [] {
        atspi_init();
        return true;
    }();
    (void)ready;
}

// Appends the node and then its descendants, parents before children, so the flat list together
// with the depths still shows the tree's shape.
void Walk(const Handle& node, int depth, std::vector<Node>& into) {
    Node described = AtspiReader::Describe(node);
    described.depth = depth;
    into.push_back(described);
    // Deep enough for any dialog; a cut keeps a faulty tree from running on.
    if (depth > 12) {
        // A node at depth 13 is still recorded; only its children are left out.
        return;
    }
    const int count = ChildCount(node.get());
    // At most 500 children of a node are visited, which bounds the breadth as the depth check
    // bounds the height.
    for (int i = 0; i < count && i < 500; ++i) {
        if (Handle child = Child(node.get(), i)) {
            Walk(child, depth + 1, into);
        }
    }
}

} // namespace

// One bus per test program, started on the first call. A failed start is not tried again: later
// calls return the same object with its problem.
SessionBus& SessionBus::Instance() {
    static SessionBus bus;
    return bus;
}

// Each early return leaves the address empty and sets the problem text, so callers test the
// address and print the problem.
SessionBus::SessionBus() {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        problem_ = "dbus-daemon is not installed (./run setup installs it)";
        return;
    }
    // The daemon's environment is what the services it starts get: no display, no outer session.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    // The bus launcher puts its socket in the runtime folder under a fixed name: one folder per test
    // program, or tests running side by side would share one accessibility bus.
    if (!runtime_.isValid()) {
        problem_ = "no runtime folder for the accessibility bus";
        return;
    }
    // A runtime folder is expected to be accessible to its owner alone.
    QFile::setPermissions(runtime_.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    daemon_.setProcessEnvironment(environment);
    // The modifier runs in the child between fork and exec, so it acts on the daemon and not on
    // the test program.
    daemon_.setChildProcessModifier([] { platform::testing::OrphanReaper::DieWithParent(); });
    // Without forking, the daemon stays this object's direct child, which the destructor can
    // terminate. Its address goes to standard output, where the loop below picks it up.
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
    QByteArray output;
    // The address may arrive in pieces, so output is gathered until a newline shows the line is
    // complete. The 20 seconds apply to each wait, not to the whole loop.
    while (daemon_.waitForReadyRead(20000)) {
        output += daemon_.readAllStandardOutput();
        if (output.contains('\n')) {
            address_ = QString::fromUtf8(output).trimmed().split(QLatin1Char('\n')).first();
            break;
        }
    }
    if (address_.isEmpty()) {
        problem_ = "dbus-daemon did not start: " + daemon_.readAllStandardError().toStdString();
        return;
    }
    // Before the AT-SPI library first looks for the accessibility bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8().constData(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
}

SessionBus::~SessionBus() {
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        // The daemon gets five seconds to end by itself before it is killed.
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
    // The bus launcher, its bus and the registry end once the session bus has gone.
    reaper_.CollectAll(std::chrono::seconds(10));
}

// Empty means everything was found. Each entry ends in a space so that a caller's message can run
// on after it.
std::string MissingAccessibilityPrograms() {
    std::string missing;
    if (!QFileInfo(QString::fromLatin1(kBusLauncher)).isExecutable()) {
        missing += std::string(kBusLauncher) + " (package at-spi2-core) ";
    }
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        missing += "dbus-daemon (package dbus-daemon) ";
    }
    return missing;
}

// Takes a snapshot of one node through several separate queries. The depth is not set here but by
// the walk, which knows it.
Node AtspiReader::Describe(const Handle& node) {
    AtspiAccessible* accessible = node.get();
    Node described;
    GError* error = nullptr;
    // Without this, a polling caller could keep seeing the focus or name from an earlier round.
    atspi_accessible_clear_cache(accessible);
    described.role = RoleName(accessible);
    described.name = Name(accessible);
    described.description = Take(atspi_accessible_get_description(accessible, &error));
    Forget(error);
    // A control without actions has no such interface, and its list stays empty.
    if (AtspiAction* action = atspi_accessible_get_action_iface(accessible); action != nullptr) {
        const int count = atspi_action_get_n_actions(action, &error);
        Forget(error);
        for (int i = 0; i < count; ++i) {
            described.actions.push_back(Take(atspi_action_get_action_name(action, i, &error)));
            Forget(error);
        }
        g_object_unref(action);
    }
    if (AtspiValue* value = atspi_accessible_get_value_iface(accessible); value != nullptr) {
        described.value = atspi_value_get_current_value(value, &error);
        Forget(error);
        g_object_unref(value);
    }
    // Role and name of each target are copied in, so a relation can be compared without following
    // it to another node.
    if (GArray* relations = atspi_accessible_get_relation_set(accessible, &error); relations != nullptr) {
        for (guint i = 0; i < relations->len; ++i) {
            AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
            const AtspiRelationType type = atspi_relation_get_relation_type(relation);
            const char* typeName = type == ATSPI_RELATION_LABELLED_BY ? "labelled-by"
                                   : type == ATSPI_RELATION_LABEL_FOR ? "label-for"
                                                                      : "other";
            for (int t = 0; t < atspi_relation_get_n_targets(relation); ++t) {
                const Handle target = Hold(atspi_relation_get_target(relation, t));
                described.relations.push_back({typeName, RoleName(target.get()), Name(target.get())});
            }
            // Each relation is released on its own; freeing the array afterwards returns its
            // storage.
            g_object_unref(relation);
        }
        g_array_free(relations, TRUE);
    }
    Forget(error);
    if (AtspiStateSet* states = atspi_accessible_get_state_set(accessible); states != nullptr) {
        described.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED) != 0;
        described.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING) != 0;
        described.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED) != 0;
        g_object_unref(states);
    }
    return described;
}

// Matches by process id, so another application on the same bus is not mistaken for the client.
// Returns null once the time is up.
Handle AtspiReader::WaitForApplication(qint64 pid, std::chrono::milliseconds timeout) {
    Init();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const Handle desktop = Hold(atspi_get_desktop(0));
        if (desktop) {
            atspi_accessible_clear_cache(desktop.get());
            const int count = ChildCount(desktop.get());
            for (int i = 0; i < count; ++i) {
                Handle application = Child(desktop.get(), i);
                if (!application) {
                    continue;
                }
                GError* error = nullptr;
                const guint process = atspi_accessible_get_process_id(application.get(), &error);
                Forget(error);
                if (static_cast<qint64>(process) == pid) {
                    // Turns caching off for the client, whose state changes while it is being
                    // watched.
                    atspi_accessible_set_cache_mask(application.get(), ATSPI_CACHE_NONE);
                    return application;
                }
            }
        }
        std::this_thread::sleep_for(200ms);
    }
    return nullptr;
}

// Looks only at the application's direct children and needs an exact role and name on a window
// that is showing. A null application returns null at once, without waiting.
Handle AtspiReader::WaitForWindow(const Handle& application, const std::string& role, const std::string& name,
                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (application && std::chrono::steady_clock::now() < deadline) {
        atspi_accessible_clear_cache(application.get());
        const int count = ChildCount(application.get());
        for (int i = 0; i < count; ++i) {
            Handle window = Child(application.get(), i);
            if (!window) {
                continue;
            }
            const Node described = Describe(window);
            if (described.role == role && described.name == name && described.showing) {
                return window;
            }
        }
        std::this_thread::sleep_for(200ms);
    }
    return nullptr;
}

// The root comes first with depth 0; a null root gives an empty list.
std::vector<Node> AtspiReader::Read(const Handle& root) {
    std::vector<Node> nodes;
    if (root) {
        atspi_accessible_clear_cache(root.get());
        Walk(root, 0, nodes);
    }
    return nodes;
}

// Returns the first match in the order of the walk, the root included, whether or not it is
// showing. The null check also covers children that vanished during the search.
Handle AtspiReader::Find(const Handle& root, const std::string& role, const std::string& name) {
    if (!root) {
        return nullptr;
    }
    if (RoleName(root.get()) == role && Name(root.get()) == name) {
        return root;
    }
    const int count = ChildCount(root.get());
    for (int i = 0; i < count && i < 500; ++i) {
        if (Handle found = Find(Child(root.get(), i), role, name)) {
            return found;
        }
    }
    return nullptr;
}

// A null node gives false, so the result of a search can be passed straight in. True means the
// call was accepted; the effect may come later, so callers wait for it.
bool AtspiReader::DoAction(const Handle& node, const std::string& action) {
    AtspiAction* actions = node ? atspi_accessible_get_action_iface(node.get()) : nullptr;
    if (actions == nullptr) {
        return false;
    }
    GError* error = nullptr;
    bool done = false;
    const int count = atspi_action_get_n_actions(actions, &error);
    Forget(error);
    for (int i = 0; i < count && !done; ++i) {
        if (Take(atspi_action_get_action_name(actions, i, &error)) == action) {
            // The name query used the same error variable, which must be null again before the
            // action call.
            Forget(error);
            done = atspi_action_do_action(actions, i, &error) != 0;
        }
        Forget(error);
    }
    g_object_unref(actions);
    return done;
}

bool AtspiReader::WaitFor(const Handle& root, const std::function<bool(const std::vector<Node>&)>& condition,
                          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition(Read(root))) {
            return true;
        }
        std::this_thread::sleep_for(200ms);
    }
    // One last look after the deadline, so a change during the final sleep still counts and the
    // condition is tested at least once.
    return condition(Read(root));
}

// Writes one line per node, indented two spaces per level. A focused button at depth 1 gives: push
// button "OK" action=Press focused, after two spaces.
std::string AtspiReader::Dump(const std::vector<Node>& nodes) {
    std::ostringstream out;
    for (const Node& node : nodes) {
        out << std::string(static_cast<std::size_t>(node.depth) * 2, ' ') << node.role << " \"" << node.name
            << "\"";
        if (!node.description.empty()) {
            out << " desc=\"" << node.description << "\"";
        }
        for (const std::string& action : node.actions) {
            out << " action=" << action;
        }
        for (const Relation& relation : node.relations) {
            out << " " << relation.type << "=(" << relation.targetRole << " \"" << relation.targetName
                << "\")";
        }
        if (node.value) {
            out << " value=" << *node.value;
        }
        // Showing and enabled are the usual case, so only their absence is written.
        out << (node.focused ? " focused" : "") << (node.showing ? "" : " hidden")
            << (node.enabled ? "" : " disabled") << "\n";
    }
    return out.str();
}

} // namespace e2e_test
