// A control library of the tests' own, built once per major version (CONTROL_MAJOR) and once without
// any of the control's functions (CONTROL_BARE). Its registration refuses the first N calls, N from
// TestControlSetRefusals or else VESTIBAR_TEST_CONTROL_REFUSALS; each call appends a line to the file
// named by VESTIBAR_TEST_CONTROL_LOG when that is set, so a test in another process can count them.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifndef CONTROL_BARE

namespace {
int refusals = -1;
int calls = 0;
} // namespace

extern "C" {

std::int32_t FlashVersion() {
    return (CONTROL_MAJOR << 16) | 3;
}

std::uint64_t ControlFileVersion() {
    return (std::uint64_t{CONTROL_MAJOR} << 48) | (std::uint64_t{2} << 32) | 0x00070001U;
}

std::int32_t DllRegisterServer() {
    if (refusals < 0) {
        const char* text = std::getenv("VESTIBAR_TEST_CONTROL_REFUSALS");
        refusals = text != nullptr ? static_cast<int>(std::strtol(text, nullptr, 10)) : 0;
    }
    ++calls;
    if (const char* log = std::getenv("VESTIBAR_TEST_CONTROL_LOG"); log != nullptr) {
        if (std::FILE* file = std::fopen(log, "a"); file != nullptr) {
            std::fprintf(file, "DllRegisterServer %d\n", CONTROL_MAJOR);
            std::fclose(file);
        }
    }
    // E_FAIL
    return calls <= refusals ? static_cast<std::int32_t>(0x80004005U) : 0;
}

void TestControlSetRefusals(int count) {
    refusals = count;
    calls = 0;
}

int TestControlCalls() {
    return calls;
}

} // extern "C"

#else

extern "C" int TestControlNothing() {
    return 0;
}

#endif
