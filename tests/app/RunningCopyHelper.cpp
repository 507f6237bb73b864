// Another running copy of the program for the running-copies tests:
//   running_copy <program file> <program folder> <ready event> <end event>
// Counts itself as a copy of <program file> with <program folder> as its program folder, signals
// <ready event>, stays until <end event> is signalled and then ends like a copy of the program does.
// Exit code 0 when every step worked, otherwise the number of the step that failed.

#include "app/RunningCopies.h"
#include "app/Settings.h"
#include "platform/NamedEvent.h"

#include <string>

namespace {

enum Failure { kUsage = 2, kOpenEvents = 3, kSignal = 4, kWait = 5 };

// Long enough for any test machine; only keeps a broken test from leaving this program behind.
constexpr int kEndWaitMs = 120'000;

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        return kUsage;
    }
    app::ScopedModuleFolder folder(argv[2]);
    platform::NamedEvent ready;
    platform::NamedEvent end;
    if (!ready.Open(argv[3]) || !end.Open(argv[4])) {
        return kOpenEvents;
    }
    int result = 0;
    {
        app::CRunningCopies copy(argv[1]);
        if (!ready.Signal()) {
            result = kSignal;
        } else if (end.Wait(kEndWaitMs) != platform::NamedEvent::WaitResult::Signalled) {
            result = kWait;
        }
    }
    return result;
}
