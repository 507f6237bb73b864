#pragma once
// Named shared memory blocks that another process opens by name.
//
// A block is a POSIX shared memory object "/" + name, mode 0600, created with O_EXCL so an existing
// block of that name makes the create fail, unless it is a leftover of this user that nobody holds
// (SharedNames.h): that one is removed and the block created anew. The creator removes the name when it
// closes the block, and at the process's end for a block still open (SharedNames.h); processes that have it
// open keep their mapping until they close it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

class SharedMemoryBlock {
public:
    SharedMemoryBlock() = default;
    ~SharedMemoryBlock();
    SharedMemoryBlock(SharedMemoryBlock&& other) noexcept;
    SharedMemoryBlock& operator=(SharedMemoryBlock&& other) noexcept;
    SharedMemoryBlock(const SharedMemoryBlock&) = delete;
    SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;

    // Creates a new zero-filled block of `size` bytes and holds it; false (and `LastError`, EEXIST when
    // a live creator or another user holds the name) when it fails.
    bool Create(std::string_view name, std::size_t size);
    // Whether the last successful create replaced a leftover of that name.
    bool ReplacedLeftover() const { return replacedLeftover_; }
    // Opens an existing block for reading and writing; its size is the one given. A block smaller than
    // that is refused (EINVAL): touching a mapping past its end would fault.
    bool Open(std::string_view name, std::size_t size);
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    std::size_t Size() const { return size_; }
    // errno of the last failed operation.
    int LastError() const { return lastError_; }

    // A mapping of the whole block for the life of the view object.
    class View {
    public:
        View() = default;
        ~View();
        View(View&& other) noexcept;
        View& operator=(View&& other) noexcept;
        View(const View&) = delete;
        View& operator=(const View&) = delete;
        bool IsValid() const { return data_ != nullptr; }
        std::span<std::byte> Bytes() const { return {static_cast<std::byte*>(data_), size_}; }
        // Unmaps now; false (errno in `error`) when the unmap fails.
        bool Unmap(int* error = nullptr);

    private:
        friend class SharedMemoryBlock;
        void* data_ = nullptr;
        std::size_t size_ = 0;
    };
    // Maps the whole block; an invalid view (and `LastError`) on failure.
    View Map();

private:
    int fd_ = -1;
    std::size_t size_ = 0;
    bool owner_ = false;
    bool replacedLeftover_ = false;
    std::string name_;
    int lastError_ = 0;
};

} // namespace platform
