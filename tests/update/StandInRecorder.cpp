// A stand-in for a program that the client starts (the restart program, pluvane): it records its
// arguments, and the content of the file named by its last argument, in "<own path>.record", so a test
// can see exactly what it was handed and what the file held while it ran.

#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <optional>
#include <string>

int main(int argc, char** argv) {
    std::string record;
    for (int i = 1; i < argc; ++i) {
        record += "arg:";
        record += argv[i];
        record += '\n';
    }
    if (argc > 1) {
        const std::optional<std::string> content = platform::ReadWholeFile(argv[argc - 1]);
        record += content ? "file:\n" + *content : std::string("no file\n");
    }
    return platform::WriteWholeFile(platform::ExecutablePath() + ".record", record) ? 0 : 1;
}
