#include "app/SharedMem.h"

#include "platform/SharedNames.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

namespace app {

namespace {

constexpr std::string_view kCertificateKey = "certificate";
constexpr std::size_t kLogBufferChars = 1024;

std::vector<std::string_view> SplitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The step past the separator ends the loop, as it leaves start one beyond the size after the
    // last part. ";;a=1;" yields the single part "a=1". The parts are views into the caller's
    // text.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            parts.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// The text up to the first NUL, never beyond `length` bytes.
std::string_view TextOf(const void* bytes, std::size_t length) {
    const char* chars = static_cast<const char*>(bytes);
    const void* nul = std::memchr(chars, '\0', length);
    return {chars, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - chars) : length};
}

bool FitsPairText(std::string_view text) {
    // The length is given because the set itself contains a NUL; built from the bare literal, the
    // view would end before it.
    return text.find_first_of(std::string_view(";=\0", 3)) == text.npos;
}

std::string BuildName(std::string_view prefix, int pid) {
    std::string name(prefix);
    name += std::to_string(pid);
    return name;
}

// Runs `create` (which leaves the system error in `error` when it fails, and replaces a leftover that
// nobody holds itself) and, when the name is taken, tells another user's name from a held one.
template <typename Create>
SharedCreateResult CreateOrReplace(platform::SharedObjectKind kind, std::string_view name, Create create,
                                   const int& error, const bool& replaced) {
    if (create()) {
        return replaced ? SharedCreateResult::ReplacedStale : SharedCreateResult::Created;
    }
    if (error != static_cast<int>(std::errc::file_exists)) {
        return SharedCreateResult::Failed;
    }
    const std::optional<std::uint32_t> owner = platform::SharedObjectOwner(kind, name);
    if (!owner) {
        // Gone in the meantime: one more try.
        return create() ? SharedCreateResult::Created : SharedCreateResult::Failed;
    }
    return *owner != platform::CurrentUserId() ? SharedCreateResult::OtherUser : SharedCreateResult::Failed;
}

constexpr std::string_view kSharedBlockPrefix = "GLOBAL_SHARED_MEMORY_";
constexpr std::string_view kSharedEventPrefix = "GLOBAL_SHARED_EVENT_";
constexpr std::string_view kLcSharedBlockPrefix = "GLOBAL_SHARED_LCMEMORY_";

} // namespace

std::string SharedBlockName(int pid) {
    return BuildName(kSharedBlockPrefix, pid);
}
std::string SharedEventName(int pid) {
    return BuildName(kSharedEventPrefix, pid);
}
std::string LcSharedBlockName(int pid) {
    return BuildName(kLcSharedBlockPrefix, pid);
}

std::size_t RemoveLeftoverSharedObjects() {
    const platform::SharedNamePattern patterns[] = {
        {platform::SharedObjectKind::Memory, kSharedBlockPrefix},
        {platform::SharedObjectKind::Semaphore, kSharedEventPrefix},
        {platform::SharedObjectKind::Memory, kLcSharedBlockPrefix},
    };
    return platform::SweepAbandonedObjects(patterns);
}

std::vector<std::pair<std::string, std::string>> ParseSharedText(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::string_view piece : SplitDroppingEmpty(text, ';')) {
        // Empty parts are dropped, so "a=" and "a" both give the key a with an empty value, and
        // "=b" gives the key b. "a=b=c" has three parts and is ignored.
        const std::vector<std::string_view> parts = SplitDroppingEmpty(piece, '=');
        if (parts.size() == 1) {
            pairs.emplace_back(std::string(parts[0]), std::string());
        } else if (parts.size() == 2) {
            pairs.emplace_back(std::string(parts[0]), std::string(parts[1]));
        }
    }
    return pairs;
}

std::string MaskCertificate(std::string_view text) {
    std::string masked(text);
    std::size_t start = 0;
    while (start < masked.size()) {
        std::size_t end = masked.find(';', start);
        if (end == std::string::npos) {
            end = masked.size();
        }
        // The key is the first non-empty "=" part, as the reading rule finds it; everything after it in
        // the piece is hidden, so even a piece the reader would ignore cannot leak the value.
        std::size_t keyStart = masked.find_first_not_of('=', start);
        // The search does not stop at the end of the piece, so a hit at or beyond it means that
        // this piece has no key.
        if (keyStart < end) {
            // The next "=" may belong to a later piece or be absent; the minimum brings the key's
            // end back into this one.
            std::size_t keyEnd = std::min(masked.find('=', keyStart), end);
            if (std::string_view(masked).substr(keyStart, keyEnd - keyStart) == kCertificateKey) {
                // "certificate=abc;x=1" becomes "certificate=***;x=1". Replacing in place keeps
                // the length, so the positions of the outer loop stay valid.
                for (std::size_t i = keyEnd; i < end; ++i) {
                    if (masked[i] != '=') {
                        masked[i] = '*';
                    }
                }
            }
        }
        start = end + 1;
    }
    return masked;
}

CSharedMem::~CSharedMem() {
    Close();
}

void CSharedMem::LogLine(const char* format, ...) {
    if (logger_ == nullptr) {
        return;
    }
    char buffer[kLogBufferChars];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a line after 1023 characters and still ends it with a NUL.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // The finished text goes in as an argument, so a percent sign in shared text is not taken for
    // a format.
    logger_->Log("%s", buffer);
}

bool CSharedMem::Create(std::string_view name, std::uint32_t size) {
    // Dropping the old block first means that a failed call leaves the object closed with size 0,
    // not still attached to the earlier block.
    Close();
    if (!block_.Create(name, size)) {
        LogLine("CSharedMem Could not create file mapping object (%d).", block_.LastError());
        block_.Close();
        return false;
    }
    size_ = size;
    return true;
}

SharedCreateResult CSharedMem::CreateReplacingStale(std::string_view name, std::uint32_t size) {
    Close();
    int error = 0;
    bool replaced = false;
    const auto create = [&] {
        if (block_.Create(name, size)) {
            replaced = block_.ReplacedLeftover();
            return true;
        }
        error = block_.LastError();
        return false;
    };
    const SharedCreateResult result =
        CreateOrReplace(platform::SharedObjectKind::Memory, name, create, error, replaced);
    if (result == SharedCreateResult::Created || result == SharedCreateResult::ReplacedStale) {
        size_ = size;
    } else {
        LogLine("CSharedMem Could not create file mapping object (%d).", error);
    }
    return result;
}

bool CSharedMem::Open(std::string_view name, std::uint32_t size) {
    Close();
    if (!block_.Open(name, size)) {
        LogLine("CSharedMem Could not open file mapping object (%d).", block_.LastError());
        block_.Close();
        return false;
    }
    size_ = size;
    return true;
}

bool CSharedMem::setMemory(const void* bytes, std::size_t length) {
    if (!block_.IsOpen()) {
        return false;
    }
    if (length > 0 && bytes == nullptr) {
        return false;
    }
    // A reader must find a NUL inside the block. For a size of 8, seven bytes fit, eight fit only
    // if a NUL is among them, and nine are refused. The check precedes the mapping, so a refused
    // text leaves the old contents untouched.
    const bool leavesNul = length < size_ || (length == size_ && TextOf(bytes, length).size() < length);
    if (!leavesNul) {
        LogLine("CSharedMem::setMemory text too long (%zu bytes for a block of %u).", length,
                static_cast<unsigned>(size_));
        return false;
    }
    platform::SharedMemoryBlock::View view = block_.Map();
    if (!view.IsValid()) {
        LogLine("CSharedMem Could not map view of file (%d).", block_.LastError());
        return false;
    }
    // The view's length need not equal the requested size; the smaller of the two bounds the
    // access.
    std::span<std::byte> target = view.Bytes().first(std::min<std::size_t>(size_, view.Bytes().size()));
    // Clearing the whole block first keeps the tail of a longer earlier text from surviving behind
    // a shorter one.
    std::fill(target.begin(), target.end(), std::byte{0});
    if (length > 0) {
        std::memcpy(target.data(), bytes, std::min(length, target.size()));
    }
    LogLine("CSharedMem::setMemory %s", MaskCertificate(TextOf(bytes, length)).c_str());
    int error = 0;
    if (!view.Unmap(&error)) {
        LogLine("CSharedMem Could not unmap view of file (%d).", error);
        return false;
    }
    return true;
}

bool CSharedMem::getMemory(void* buffer, std::size_t length) {
    if (!block_.IsOpen() || (length > 0 && buffer == nullptr)) {
        return false;
    }
    platform::SharedMemoryBlock::View view = block_.Map();
    if (!view.IsValid()) {
        LogLine("CSharedMem Could not map view of file (%d).", block_.LastError());
        return false;
    }
    std::span<const std::byte> source = view.Bytes().first(std::min<std::size_t>(size_, view.Bytes().size()));
    LogLine("CSharedMem getMemory (%s).", MaskCertificate(TextOf(source.data(), source.size())).c_str());
    const std::size_t copied = std::min(length, source.size());
    if (copied > 0) {
        std::memcpy(buffer, source.data(), copied);
    }
    // A buffer of 10 for a block of 8 gets eight bytes and two zeros. A buffer shorter than the
    // text is filled completely and has no closing NUL.
    if (length > copied) {
        std::memset(static_cast<char*>(buffer) + copied, 0, length - copied);
    }
    int error = 0;
    // The buffer has already been filled at this point, even though the call reports false.
    if (!view.Unmap(&error)) {
        LogLine("CSharedMem Could not unmap view of file (%d).", error);
        return false;
    }
    return true;
}

void CSharedMem::Close() {
    block_.Close();
    size_ = 0;
}

bool CSharedMemMap::Clear() {
    const char nul = '\0';
    // One NUL is enough, because setMemory zeroes the rest of the block.
    return setMemory(&nul, 1);
}

bool CSharedMemMap::SetString(std::string_view key, std::string_view value) {
    const SharedPair pair{key, std::string(value)};
    return SetStrings(std::span(&pair, 1));
}

bool CSharedMemMap::SetStrings(std::span<const SharedPair> pairs) {
    std::vector<char> buffer(Size() + std::size_t{1}, '\0');
    if (Size() == 0 || !getMemory(buffer.data(), Size())) {
        return false;
    }
    std::vector<std::pair<std::string, std::string>> stored = ParseSharedText(TextOf(buffer.data(), Size()));
    const auto pairLength = [](std::string_view key, std::string_view value) {
        return key.size() + value.size() + 2; // "key=value;"
    };
    std::size_t length = 0;
    for (const auto& [key, value] : stored) {
        length += pairLength(key, value);
    }
    bool allSet = true;
    bool changed = false;
    for (const SharedPair& pair : pairs) {
        if (pair.key.empty() || !FitsPairText(pair.key) || !FitsPairText(pair.value)) {
            allSet = false;
            continue;
        }
        auto found = std::find_if(stored.begin(), stored.end(),
                                  [&pair](const auto& entry) { return entry.first == pair.key; });
        const std::size_t newLength = found != stored.end()
                                          ? length - found->second.size() + pair.value.size()
                                          : length + pairLength(pair.key, pair.value);
        // The text must leave room for its NUL.
        if (newLength >= Size()) {
            allSet = false;
            continue;
        }
        if (found != stored.end()) {
            found->second = pair.value;
        } else {
            stored.emplace_back(std::string(pair.key), pair.value);
        }
        length = newLength;
        changed = true;
    }
    if (!changed) {
        return false;
    }
    std::string text;
    text.reserve(length);
    for (const auto& [key, value] : stored) {
        text += key;
        text += '=';
        text += value;
        text += ';';
    }
    return setMemory(text.data(), text.size()) && allSet;
}

bool CSharedMemMap::SetInt(std::string_view key, std::int32_t value) {
    return SetString(key, std::to_string(value));
}

std::string CSharedMemMap::GetString(std::string_view key) {
    std::vector<char> buffer(Size() + std::size_t{1}, '\0');
    if (Size() == 0 || !getMemory(buffer.data(), Size())) {
        return {};
    }
    for (auto& [pairKey, pairValue] : ParseSharedText(TextOf(buffer.data(), Size()))) {
        if (pairKey == key) {
            // The pair belongs to the loop's temporary vector, so its value can be moved out.
            return std::move(pairValue);
        }
    }
    // An absent key, an empty value and a failed read all look the same to the caller.
    return {};
}

std::int32_t CSharedMemMap::GetInt(std::string_view key) {
    return ParseDecimal(GetString(key));
}

bool CSharedEvent::Create(std::string_view name) {
    event_.Close();
    return event_.Create(name);
}

SharedCreateResult CSharedEvent::CreateReplacingStale(std::string_view name) {
    event_.Close();
    int error = 0;
    bool replaced = false;
    const auto create = [&] {
        if (event_.Create(name)) {
            replaced = event_.ReplacedLeftover();
            return true;
        }
        error = event_.LastError();
        return false;
    };
    return CreateOrReplace(platform::SharedObjectKind::Semaphore, name, create, error, replaced);
}

platform::NamedEvent::WaitResult CSharedEvent::Wait(int milliseconds) {
    // Without an open event the answer comes at once instead of after the time-out.
    if (!event_.IsOpen()) {
        return platform::NamedEvent::WaitResult::Failed;
    }
    return event_.Wait(milliseconds);
}

void CSharedEvent::Close() {
    event_.Close();
}

} // namespace app
