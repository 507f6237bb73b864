#pragma once
// Reads what a screen reader reads: the accessibility tree of another program through the AT-SPI
// library, on an accessibility bus of the test's own (a private D-Bus session that starts the bus
// launcher on demand).

#include "tests/platform/OrphanReaper.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _AtspiAccessible AtspiAccessible;

namespace e2e_test {

// A D-Bus session daemon of the test's own; its address is set as the session bus of this process before
// the AT-SPI library is first used, and is handed to the client.
class SessionBus {
public:
    // Starts the daemon once per process; empty with Problem() set when it cannot run.
    static SessionBus& Instance();
    const QString& Address() const { return address_; }
    const std::string& Problem() const { return problem_; }
    ~SessionBus();

private:
    SessionBus();
    platform::testing::OrphanReaper reaper_;
    QTemporaryDir runtime_;
    QProcess daemon_;
    QString address_;
    std::string problem_;
};

// The programs the accessibility bus needs; empty when all are there, else what is missing.
std::string MissingAccessibilityPrograms();

struct Relation {
    std::string type; // "labelled-by", "label-for"
    std::string targetRole;
    std::string targetName;
};

// One node of the tree as a screen reader sees it.
struct Node {
    std::string role;
    std::string name;
    std::string description;
    std::vector<std::string> actions;
    std::vector<Relation> relations;
    std::optional<double> value; // of a node with the value interface
    bool focused = false;
    bool showing = false;
    bool enabled = false;
    int depth = 0;
};

// An accessible object of the other program, released with the handle.
using Handle = std::shared_ptr<AtspiAccessible>;

class AtspiReader {
public:
    // The application of process `pid` once it has registered with the accessibility bus.
    static Handle WaitForApplication(qint64 pid, std::chrono::milliseconds timeout);
    // A top-level window of `application` whose role and name match, once it is showing.
    static Handle WaitForWindow(const Handle& application, const std::string& role, const std::string& name,
                                std::chrono::milliseconds timeout);
    // The node and its descendants, depth first (the node itself at depth 0).
    static std::vector<Node> Read(const Handle& root);
    // The first descendant of `root` (or `root`) with this role and name.
    static Handle Find(const Handle& root, const std::string& role, const std::string& name);
    // Runs the named action of the node; false when it has no such action.
    static bool DoAction(const Handle& node, const std::string& action);
    static Node Describe(const Handle& node);
    // Waits until `condition` holds on a fresh reading of `root`'s tree.
    static bool WaitFor(const Handle& root, const std::function<bool(const std::vector<Node>&)>& condition,
                        std::chrono::milliseconds timeout);
    static std::string Dump(const std::vector<Node>& nodes);
};

} // namespace e2e_test
