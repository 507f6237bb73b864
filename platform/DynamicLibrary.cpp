/*
 * Wraps one dlopen handle: Load fills it, Symbol looks names up in it, and Unload or the
 * destructor gives it back. A handle has one owner, so a move leaves the source empty. Addresses
 * got from Symbol must not be used after the library is unloaded.
 */
#include "platform/DynamicLibrary.h"

#include "platform/Paths.h"

#include <dlfcn.h>
#include <utility>

namespace platform {

DynamicLibrary::~DynamicLibrary() {
    Unload();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), lastError_(std::move(other.lastError_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        Unload();
        handle_ = std::exchange(other.handle_, nullptr);
        lastError_ = std::move(other.lastError_);
    }
    return *this;
}

bool DynamicLibrary::Load(std::string_view path) {
    // The old library goes first, so a failed load leaves nothing loaded.
    Unload();
    std::string native = NativePath(path);
    if (native.empty()) {
        lastError_ = "empty library path";
        return false;
    }
    // A bare name would make dlopen search the system folders; the program means a file by its path.
    if (native.find('/') == std::string::npos) {
        native = "./" + native;
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
    handle_ = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // Reading dlerror also clears it, so the text is fetched once and kept.
        const char* text = ::dlerror();
        lastError_ = text != nullptr ? text : "cannot load " + native;
        return false;
    }
    lastError_.clear();
    return true;
}

void DynamicLibrary::Unload() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) {
        return nullptr;
    }
    return ::dlsym(handle_, name);
}

} // namespace platform
