#pragma once
// The logging interface every part of the client writes its diagnostic lines through.

namespace app {

class CLogger {
public:
    virtual ~CLogger() = default;
    // printf-style; never fails towards the caller.
    virtual void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// A logger that writes nothing, for objects that must hold some logger but are not meant to write.
class CNullLogger final : public CLogger {
public:
    void Log(const char* /*format*/, ...) override __attribute__((format(printf, 2, 3))) {}
};

} // namespace app
