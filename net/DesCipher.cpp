/*
 * Implements DES and triple DES on OpenSSL. The block-cipher base checks key, length and room,
 * then hands whole blocks to the derived class's Transform, which applies the mode. SetKey has to
 * succeed first: it builds the schedules that Transform dereferences without a test, and m_keyed
 * keeps calls out until then. Triple DES also keys a bitsliced engine, which takes over for long
 * inputs.
 */
#include "net/BitslicedDes3.h"
#include "net/Cipher.h"

#include <algorithm>
#include <cstring>
#include <openssl/des.h>

namespace net {

struct DesSchedule {
    DES_key_schedule ks;
};

namespace {

std::unique_ptr<DesSchedule> MakeSchedule(std::span<const std::uint8_t> key8) {
    auto schedule = std::make_unique<DesSchedule>();
    DES_cblock block;
    std::memcpy(block, key8.data(), 8);
    // Text keys seldom have odd parity in every byte, so the checking variant would refuse them.
    DES_set_key_unchecked(&block, &schedule->ks);
    return schedule;
}

// The library's "const" block type is not const-qualified; its functions only read the input block.
const_DES_cblock* InBlock(std::span<const std::uint8_t> data, std::size_t offset) {
    return reinterpret_cast<const_DES_cblock*>(const_cast<std::uint8_t*>(data.data() + offset));
}
DES_cblock* OutBlock(std::span<std::uint8_t> data, std::size_t offset) {
    return reinterpret_cast<DES_cblock*>(data.data() + offset);
}

} // namespace

int CCipher::Encrypt(std::span<const std::uint8_t>, std::span<std::uint8_t>) const {
    return -1;
}
int CCipher::Decrypt(std::span<const std::uint8_t>, std::span<std::uint8_t>) const {
    return -1;
}
bool CCipher::SetKey(int, std::span<const std::uint8_t>) {
    return false;
}

int CBlockCipher::Encrypt(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) const {
    // 13 bytes become 16, while 16 stay 16. The padding leaves no mark, so a caller who needs the
    // original length must carry it separately.
    std::size_t result = (input.size() + 7) / 8 * 8;
    // The length is returned as an int, hence the upper limit. Refusals come before the first
    // write, so output is then unchanged.
    if (!m_keyed || output.size() < result || result > static_cast<std::size_t>(INT32_MAX)) {
        return -1;
    }
    // Moving the input into the output first lets one in-place pass cover the zero-filled last block,
    // which keeps a CBC chain running through it.
    if (!input.empty() && input.data() != output.data()) {
        std::memmove(output.data(), input.data(), input.size());
    }
    // For 13 bytes this clears 13 to 15. It must follow the move: with overlapping spans, zeroing
    // first could wipe input not yet copied.
    std::fill(output.begin() + static_cast<std::ptrdiff_t>(input.size()),
              output.begin() + static_cast<std::ptrdiff_t>(result), std::uint8_t{0});
    if (result > 0) {
        Transform(output.first(result), output.first(result), true);
    }
    return static_cast<int>(result);
}

int CBlockCipher::Decrypt(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) const {
    if (!m_keyed || input.size() % 8 != 0 || output.size() < input.size() ||
        input.size() > static_cast<std::size_t>(INT32_MAX)) {
        return -1;
    }
    // Empty input on a keyed cipher yields 0, not -1.
    if (!input.empty()) {
        Transform(input, output.first(input.size()), false);
    }
    return static_cast<int>(input.size());
}

CDesEcbCipher::CDesEcbCipher() = default;
CDesEcbCipher::~CDesEcbCipher() = default;

bool CDesEcbCipher::SetKey(int type, std::span<const std::uint8_t> key) {
    if (type != kKeyTypeDesEcb || key.size() < 8) {
        return false;
    }
    m_schedule = MakeSchedule(key.first(8));
    m_keyed = true;
    return true;
}

void CDesEcbCipher::Transform(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                              bool encrypt) const {
    int enc = encrypt ? DES_ENCRYPT : DES_DECRYPT;
    for (std::size_t i = 0; i < in.size(); i += 8) {
        DES_ecb_encrypt(InBlock(in, i), OutBlock(out, i), &m_schedule->ks, enc);
    }
}

CDesCbcCipher::CDesCbcCipher() = default;
CDesCbcCipher::~CDesCbcCipher() = default;

bool CDesCbcCipher::SetKey(int type, std::span<const std::uint8_t> key) {
    if (type != kKeyTypeDesCbc || key.size() < 16) {
        return false;
    }
    m_schedule = MakeSchedule(key.first(8));
    std::copy_n(key.begin() + 8, 8, m_iv.begin());
    m_keyed = true;
    return true;
}

void CDesCbcCipher::Transform(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                              bool encrypt) const {
    // The library writes the last ciphertext block back into the vector it is given. Passing m_iv
    // itself would make each call depend on the one before and let threads disturb each other.
    DES_cblock iv;
    std::memcpy(iv, m_iv.data(), 8);
    DES_ncbc_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &m_schedule->ks, &iv,
                     encrypt ? DES_ENCRYPT : DES_DECRYPT);
}

CDes3Cipher::CDes3Cipher() = default;
CDes3Cipher::~CDes3Cipher() = default;

bool CDes3Cipher::SetKey(int type, std::span<const std::uint8_t> key) {
    if (type != kKeyTypeDes3 || key.size() < 24) {
        return false;
    }
    for (std::size_t k = 0; k < 3; ++k) {
        m_schedule[k] = MakeSchedule(key.subspan(k * 8, 8));
    }
    // Created with the first accepted key; later keys reuse the engine.
    if (!m_sliced) {
        m_sliced = std::make_unique<CBitslicedDes3>();
    }
    // The engine and the three schedules must hold the same key, because Transform chooses between
    // them by length alone.
    m_sliced->SetKey(key.first<24>());
    m_keyed = true;
    return true;
}

void CDes3Cipher::Transform(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                            bool encrypt) const {
    // With a threshold of 16 blocks, 128 bytes go to the engine and 120 to the loop below.
    if (in.size() / 8 >= CBitslicedDes3::WorthFrom()) {
        m_sliced->Transform(in.data(), out.data(), in.size() / 8, encrypt);
        return;
    }
    // The schedules are passed in the same order both ways; the library reverses their use when
    // decrypting.
    int enc = encrypt ? DES_ENCRYPT : DES_DECRYPT;
    for (std::size_t i = 0; i < in.size(); i += 8) {
        DES_ecb3_encrypt(InBlock(in, i), OutBlock(out, i), &m_schedule[0]->ks, &m_schedule[1]->ks,
                         &m_schedule[2]->ks, enc);
    }
}

} // namespace net
