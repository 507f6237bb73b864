#pragma once
// A shared library loaded by path at run time, and the functions it exports.

#include <string>
#include <string_view>

namespace platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the library at `path` (a program path; a name without a folder means the current folder,
    // never the system's library folders); false and `LastError` text on failure.
    bool Load(std::string_view path);
    void Unload();
    bool IsLoaded() const { return handle_ != nullptr; }
    const std::string& LastError() const { return lastError_; }

    // The address of an exported symbol, or nullptr.
    void* Symbol(const char* name) const;
    template <typename Fn> Fn* Function(const char* name) const {
        return reinterpret_cast<Fn*>(Symbol(name));
    }

private:
    void* handle_ = nullptr;
    std::string lastError_;
};

} // namespace platform
