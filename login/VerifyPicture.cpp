#include "login/VerifyPicture.h"

#include "app/Settings.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <cstdio>
#include <memory>

namespace login {

namespace {

void PutU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Low byte first: 1078 (0x436) is stored as 36 04 00 00. The buffer must already hold four bytes
// from `at`; no bounds are checked.
void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool FitsPictureBlock(int size) {
    return size > 0 && static_cast<std::size_t>(size) <= kPictureBlockBytes;
}

std::vector<std::uint8_t> BuildPlaceholderPicture() {
    constexpr std::size_t kFileHeader = 14;
    constexpr std::size_t kInfoHeader = 40;
    constexpr std::size_t kPalette = 1024;
    constexpr std::size_t kPixelOffset = kFileHeader + kInfoHeader + kPalette; // 1078
    // 1078 bytes of headers and palette plus 64 x 16 one-byte pixels make 2102. A row of 64 bytes
    // is a multiple of 4, so it needs no padding.
    std::vector<std::uint8_t> bitmap(kPlaceholderBytes, 0);
    bitmap[0] = 'B';
    bitmap[1] = 'M';
    PutU32(bitmap, 2, static_cast<std::uint32_t>(kPlaceholderBytes));
    PutU32(bitmap, 10, static_cast<std::uint32_t>(kPixelOffset));
    PutU32(bitmap, 14, 40);   // info header size
    PutU32(bitmap, 18, 64);   // width
    PutU32(bitmap, 22, 16);   // height, bottom-up
    PutU16(bitmap, 26, 1);    // planes
    PutU16(bitmap, 28, 8);    // bits per pixel
    PutU32(bitmap, 30, 0);    // no compression
    PutU32(bitmap, 34, 1024); // image size
    PutU32(bitmap, 38, 9600); // pixels per metre, both ways
    PutU32(bitmap, 42, 9600);
    // The palette runs from pure red at entry 0 to white at entry 255, the entry all pixels use.
    for (std::size_t i = 0; i < 256; ++i) {
        const std::size_t entry = kFileHeader + kInfoHeader + 4 * i;
        bitmap[entry] = static_cast<std::uint8_t>(i);     // blue
        bitmap[entry + 1] = static_cast<std::uint8_t>(i); // green
        bitmap[entry + 2] = 255;                          // red
    }
    for (std::size_t i = kPixelOffset; i < kPlaceholderBytes; ++i) {
        bitmap[i] = 255;
    }
    return bitmap;
}

bool WriteDebugPicture(std::span<const std::uint8_t> picture) {
    if (app::SystemIni::TestVerifyCode() == -1) {
        return true;
    }
    const std::string path = platform::NativePath(platform::WideToUtf8(app::ModulePath(u"VerifyCode.bmp")));
    std::remove(path.c_str());
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        file.reset(std::fopen(path.c_str(), "wb"));
    }
    if (!file) {
        return false;
    }
    // An empty picture leaves an empty file and counts as success.
    if (!picture.empty() && std::fwrite(picture.data(), 1, picture.size(), file.get()) != picture.size()) {
        return false;
    }
    // Closed by hand because buffered bytes may fail to be written only now, and FileCloser drops
    // that result; release() prevents a second close.
    return std::fclose(file.release()) == 0;
}

} // namespace login
