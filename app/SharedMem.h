#pragma once
// The named shared blocks and event through which the client hands logon data to a sub-lobby and learns
// how it ended. Blocks hold NUL-terminated "key=value;" text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Logger.h"
#include "platform/NamedEvent.h"
#include "platform/SharedMemory.h"

namespace app {

// Parses block text by the reading rule: pieces between ";" , each split at "=", one or two parts kept.
std::vector<std::pair<std::string, std::string>> ParseSharedText(std::string_view text);
// The text with the value of every "certificate" pair replaced by asterisks of the same length.
std::string MaskCertificate(std::string_view text);

class CSharedMem {
public:
    CSharedMem() = default;
    virtual ~CSharedMem();
    CSharedMem(const CSharedMem&) = delete;
    CSharedMem& operator=(const CSharedMem&) = delete;

    void SetLogger(CLogger* logger) { logger_ = logger; }
    bool Create(std::string_view name, std::uint32_t size);
    bool Open(std::string_view name, std::uint32_t size);
    bool setMemory(const void* bytes, std::size_t length);
    bool getMemory(void* buffer, std::size_t length);
    void Close();
    std::uint32_t Size() const { return size_; }

protected:
    void LogLine(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    platform::SharedMemoryBlock block_;
    CLogger* logger_ = nullptr;
    std::uint32_t size_ = 0;
};

class CSharedMemMap : public CSharedMem {
public:
    bool Clear();
    bool SetString(std::string_view key, std::string_view value);
    bool SetInt(std::string_view key, std::int32_t value);
    std::string GetString(std::string_view key);
    std::int32_t GetInt(std::string_view key);
};

class CSharedEvent {
public:
    bool Create(std::string_view name);
    platform::NamedEvent::WaitResult Wait(int milliseconds);
    void Close();

private:
    platform::NamedEvent event_;
    CLogger* logger_ = nullptr;
};

} // namespace app
