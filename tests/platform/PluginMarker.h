#pragma once
// What the test plug-ins share: a line appended to the file named by VESTIBAR_PLUGIN_MARKER, so that a
// test can tell that a program ran a plug-in's code, and which part of it.

#include <cstdio>
#include <cstdlib>

namespace plugintest {

inline void Mark(const char* what) {
    if (const char* marker = std::getenv("VESTIBAR_PLUGIN_MARKER")) {
        if (std::FILE* file = std::fopen(marker, "a")) {
            std::fprintf(file, "%s\n", what);
            std::fclose(file);
        }
    }
}

} // namespace plugintest
