#pragma once
// The cipher family the codec and the key set-up work with: DES (ECB, CBC), triple DES, RSA public-key
// encryption and the MD5 digest behind one interface, so that keys and algorithms can be swapped per use.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace net {

inline constexpr int kKeyTypeDesEcb = 0;
inline constexpr int kKeyTypeDesCbc = 1;
inline constexpr int kKeyTypeDes3 = 2;

// Encrypt and Decrypt return the number of bytes written to the output (whose size is its capacity), or -1.
// Both are const and keep no state between calls, so a keyed cipher can be shared by threads that only
// encrypt and decrypt; SetKey must not run concurrently with them. The base refuses everything.
class CCipher {
public:
    virtual ~CCipher() = default;
    CCipher(const CCipher&) = delete;
    CCipher& operator=(const CCipher&) = delete;

    virtual int Encrypt(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) const;
    virtual int Decrypt(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) const;
    // A refused key leaves the previous key in place.
    virtual bool SetKey(int type, std::span<const std::uint8_t> key);

protected:
    CCipher() = default;
};

// Shared rules of the 8-byte block ciphers: encryption zero-fills the last partial block, decryption needs
// whole blocks; input and output may be the same memory. An unkeyed cipher refuses to work.
class CBlockCipher : public CCipher {
public:
    int Encrypt(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) const override;
    int Decrypt(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) const override;

protected:
    // Transforms whole blocks; data.size() is a multiple of 8.
    virtual void Transform(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                           bool encrypt) const = 0;
    bool m_keyed = false;
};

struct DesSchedule; // the library's key schedule, kept out of this header

// Single DES in ECB mode; key type 0, bytes 0-7 are the key (no parity adjustment, weak keys accepted).
class CDesEcbCipher final : public CBlockCipher {
public:
    CDesEcbCipher();
    ~CDesEcbCipher() override;
    bool SetKey(int type, std::span<const std::uint8_t> key) override;

private:
    void Transform(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                   bool encrypt) const override;
    std::unique_ptr<DesSchedule> m_schedule;
};

// Single DES in CBC mode; key type 1, bytes 0-7 key, 8-15 initial vector. Every call starts from the
// initial vector: no chaining carries over from one call to the next.
class CDesCbcCipher final : public CBlockCipher {
public:
    CDesCbcCipher();
    ~CDesCbcCipher() override;
    bool SetKey(int type, std::span<const std::uint8_t> key) override;

private:
    void Transform(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                   bool encrypt) const override;
    std::unique_ptr<DesSchedule> m_schedule;
    std::array<std::uint8_t, 8> m_iv{};
};

class CBitslicedDes3;

// Triple DES EDE (encrypt K1, decrypt K2, encrypt K3) in ECB mode; key type 2, 24 bytes K1 K2 K3.
// Short inputs go block by block through the library; from CBitslicedDes3::WorthFrom() blocks on (16 to 24
// blocks, by processor), the bitsliced engine takes them, many blocks per instruction (same results,
// several times the speed).
class CDes3Cipher final : public CBlockCipher {
public:
    CDes3Cipher();
    ~CDes3Cipher() override;
    bool SetKey(int type, std::span<const std::uint8_t> key) override;

private:
    void Transform(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                   bool encrypt) const override;
    std::unique_ptr<DesSchedule> m_schedule[3];
    std::unique_ptr<CBitslicedDes3> m_sliced;
};

// RSA public-key encryption with PKCS #1 v1.5 type 2 padding, block by block, from the server's key blob:
// 16-bit little-endian key size in bits, 128-byte big-endian modulus, 128-byte big-endian exponent.
class CRsaPublicKey final : public CCipher {
public:
    static constexpr std::size_t kBlobSize = 258;
    CRsaPublicKey();
    ~CRsaPublicKey() override;
    // Output blocks are (key size in bits + 7) / 8 bytes, sized from the blob's key size.
    int Encrypt(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) const override;
    bool SetKey(int type, std::span<const std::uint8_t> key) override;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};

// The MD5 digest as a cipher: Encrypt writes the 16-byte digest of its input.
class CMd5Digest final : public CCipher {
public:
    static constexpr std::size_t kDigestSize = 16;
    int Encrypt(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) const override;
    static std::array<std::uint8_t, kDigestSize> Digest(std::span<const std::uint8_t> input);
};

} // namespace net
