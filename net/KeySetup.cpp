/*
 * Prepares the keys of the agent connection and answers the server's challenge. DeriveBodyKey
 * chains three encryptions over the seed, each taking the previous result, and SetUpProcessKeys
 * loads the header and body keys into two ciphers. These must be keyed before use, since an
 * unkeyed one returns -1.
 */
#include "net/KeySetup.h"

#include "net/OpenSslFree.h"

#include <algorithm>
#include <memory>
#include <openssl/bn.h>

namespace net {

namespace {

using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Encrypts value in place under one key piece. 24 bytes are three whole blocks, so no padding is
// added, and value changes only on success.
bool Step(CCipher& cipher, int type, const std::string& piece, std::array<std::uint8_t, 24>& value) {
    if (!cipher.SetKey(type, AsBytes(piece))) {
        return false;
    }
    std::array<std::uint8_t, 24> next{};
    if (cipher.Encrypt(value, next) != 24) {
        return false;
    }
    value = next;
    return true;
}

} // namespace

AgentKeyMaterial ToKeyMaterial(const app::AgentKeys& keys) {
    AgentKeyMaterial material;
    material.header = keys.header;
    material.seed = keys.seed;
    material.piece1 = keys.piece1;
    material.piece2 = keys.piece2;
    material.piece3 = keys.piece3;
    material.challenge = {{{keys.t0[0], keys.t0[1], keys.t0[2]},
                           {keys.t1[0], keys.t1[1], keys.t1[2]},
                           {keys.t2[0], keys.t2[1], keys.t2[2]},
                           {keys.t3[0], keys.t3[1], 0}}};
    return material;
}

bool DeriveBodyKey(const AgentKeyMaterial& keys, std::span<std::uint8_t> out) {
    if (keys.seed.size() < kDes3KeySize) {
        return false;
    }
    std::array<std::uint8_t, 24> value{};
    std::copy_n(keys.seed.begin(), kDes3KeySize, value.begin());
    CDes3Cipher des3;
    CDesEcbCipher ecb;
    CDesCbcCipher cbc;
    if (!Step(des3, kKeyTypeDes3, keys.piece1, value) || !Step(ecb, kKeyTypeDesEcb, keys.piece2, value) ||
        !Step(cbc, kKeyTypeDesCbc, keys.piece3, value)) {
        return false;
    }
    std::array<std::uint8_t, 25> terminated{};
    std::copy(value.begin(), value.end(), terminated.begin());
    // With room for 24 bytes the key goes out without its terminator; with 32, bytes 25 to 31 keep
    // their old content.
    std::copy_n(terminated.begin(), std::min(out.size(), terminated.size()), out.begin());
    return true;
}

bool SetUpProcessKeys(CCipher& headerCipher, std::span<const std::uint8_t> headerKey, CCipher& bodyCipher,
                      std::span<const std::uint8_t> bodyKey) {
    // Cutting to 24 drops a terminating zero; a shorter key goes through as it is and the triple
    // DES cipher refuses it.
    bool header =
        headerCipher.SetKey(kKeyTypeDes3, headerKey.first(std::min(headerKey.size(), kDes3KeySize)));
    // Tried even if the header key was refused, so one cipher may be keyed although the result is
    // false.
    bool body = bodyCipher.SetKey(kKeyTypeDes3, bodyKey.first(std::min(bodyKey.size(), kDes3KeySize)));
    return header && body;
}

CDes3Cipher& HeaderKeyCipher() {
    static CDes3Cipher cipher;
    return cipher;
}

CDes3Cipher& BodyKeyCipher() {
    static CDes3Cipher cipher;
    return cipher;
}

std::array<std::uint8_t, 16> ChallengeAnswer(std::span<const std::uint8_t> challenge, std::uint32_t index,
                                             const ChallengeTable& table) {
    std::array<std::uint8_t, 16> answer{};
    if (index >= table.size()) {
        return answer;
    }
    const ChallengeTransform& t = table[index];
    if (t.a == 0 || t.b == 0) {
        return answer;
    }
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bn x(BN_bin2bn(challenge.data(), static_cast<int>(challenge.size()), nullptr));
    Bn a(BN_new()), b(BN_new()), q(BN_new()), r(BN_new()), unused(BN_new());
    // For a challenge value of 1000 with a = 7, b = 9 and c = 5, the sum is 142 + 1 + 5 = 148, and
    // the digest covers the single byte 0x94.
    if (!ctx || !x || !a || !b || !q || !r || !unused || BN_set_word(a.get(), t.a) != 1 ||
        BN_set_word(b.get(), t.b) != 1 || BN_div(q.get(), nullptr, x.get(), a.get(), ctx.get()) != 1 ||
        BN_div(unused.get(), r.get(), x.get(), b.get(), ctx.get()) != 1 ||
        BN_add(q.get(), q.get(), r.get()) != 1 || BN_add_word(q.get(), t.c) != 1) {
        return answer;
    }
    // Must be tested before BN_bn2bin, which is given no buffer size. A sum of zero has length 0
    // and gives the digest of empty input.
    int length = BN_num_bytes(q.get());
    if (length > 256) {
        return answer;
    }
    std::array<std::uint8_t, 256> bytes{};
    BN_bn2bin(q.get(), bytes.data());
    return CMd5Digest::Digest(std::span(bytes.data(), static_cast<std::size_t>(length)));
}

} // namespace net
