#include "ssh/keys/openssh_key.h"

#include <cstring>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "ssh/keys/bcrypt_pbkdf.h"

namespace {

constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr char kMagic[] = "openssh-key-v1";  // with its terminating zero byte
// Far more than any real file uses; bounds the time a hostile file costs.
constexpr uint32_t kMaxRounds = 1 << 16;

struct CipherInfo {
    const char* name;
    const EVP_CIPHER* (*cipher)();
    std::size_t key_length;
    std::size_t iv_length;
    std::size_t block;
};

const CipherInfo kCiphers[] = {
    {"aes256-ctr", EVP_aes_256_ctr, 32, 16, 16}, {"aes192-ctr", EVP_aes_192_ctr, 24, 16, 16},
    {"aes128-ctr", EVP_aes_128_ctr, 16, 16, 16}, {"aes256-cbc", EVP_aes_256_cbc, 32, 16, 16},
    {"aes192-cbc", EVP_aes_192_cbc, 24, 16, 16}, {"aes128-cbc", EVP_aes_128_cbc, 16, 16, 16},
};

struct BnFree {
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

bool GetMpint(BlobReader* r, BnPtr* out) {
    const uint8_t* bytes = nullptr;
    uint32_t n = 0;
    if (!r->GetString(&bytes, &n)) return false;
    if (n > 0 && (bytes[0] & 0x80) != 0) return false;  // negative
    out->reset(BN_bin2bn(bytes, static_cast<int>(n), nullptr));
    return *out != nullptr;
}

// A libcrypto key from parameters; null on failure.
EvpPkeyPtr FromParams(const char* type, OSSL_PARAM_BLD* builder) {
    EvpPkeyPtr result;
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    if (params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) == 1)
        result.reset(key);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return result;
}

struct BuilderFree {
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};

EvpPkeyPtr ReadEd25519(BlobReader* r) {
    const uint8_t* pub = nullptr;
    const uint8_t* secret = nullptr;
    uint32_t pub_length = 0;
    uint32_t secret_length = 0;
    // The secret is the 32-byte seed followed by the public key.
    if (!r->GetString(&pub, &pub_length) || !r->GetString(&secret, &secret_length) ||
        pub_length != 32 || secret_length != 64 || std::memcmp(secret + 32, pub, 32) != 0)
        return nullptr;
    return EvpPkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret, 32));
}

EvpPkeyPtr ReadEcdsa(BlobReader* r, const std::string& type) {
    static const struct {
        const char* type;
        const char* nist;
        const char* group;
    } kGroups[] = {{"ecdsa-sha2-nistp256", "nistp256", "prime256v1"},
                   {"ecdsa-sha2-nistp384", "nistp384", "secp384r1"},
                   {"ecdsa-sha2-nistp521", "nistp521", "secp521r1"}};
    const char* group = nullptr;
    std::string curve;
    const uint8_t* point = nullptr;
    uint32_t point_length = 0;
    BnPtr d;
    if (!r->GetString(&curve) || !r->GetString(&point, &point_length) || !GetMpint(r, &d))
        return nullptr;
    for (const auto& g : kGroups)
        if (type == g.type && curve == g.nist) group = g.group;
    if (group == nullptr) return nullptr;
    std::unique_ptr<OSSL_PARAM_BLD, BuilderFree> b(OSSL_PARAM_BLD_new());
    if (!b || OSSL_PARAM_BLD_push_utf8_string(b.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(b.get(), OSSL_PKEY_PARAM_PUB_KEY, point, point_length) !=
            1 ||
        OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1)
        return nullptr;
    return FromParams("EC", b.get());
}

EvpPkeyPtr ReadRsa(BlobReader* r) {
    BnPtr n, e, d, iqmp, p, q;
    if (!GetMpint(r, &n) || !GetMpint(r, &e) || !GetMpint(r, &d) || !GetMpint(r, &iqmp) ||
        !GetMpint(r, &p) || !GetMpint(r, &q))
        return nullptr;
    if (BN_is_zero(p.get()) || BN_is_zero(q.get()) || BN_is_one(p.get()) || BN_is_one(q.get()))
        return nullptr;
    // The CRT exponents are not stored: d mod (p-1) and d mod (q-1).
    BN_CTX* ctx = BN_CTX_new();
    BnPtr p1(BN_dup(p.get())), q1(BN_dup(q.get())), dmp1(BN_new()), dmq1(BN_new());
    const bool ok = ctx != nullptr && p1 && q1 && dmp1 && dmq1 && BN_sub_word(p1.get(), 1) == 1 &&
                    BN_sub_word(q1.get(), 1) == 1 &&
                    BN_mod(dmp1.get(), d.get(), p1.get(), ctx) == 1 &&
                    BN_mod(dmq1.get(), d.get(), q1.get(), ctx) == 1;
    BN_CTX_free(ctx);
    if (!ok) return nullptr;
    std::unique_ptr<OSSL_PARAM_BLD, BuilderFree> b(OSSL_PARAM_BLD_new());
    if (!b || OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()) != 1)
        return nullptr;
    return FromParams("RSA", b.get());
}

EvpPkeyPtr ReadDsa(BlobReader* r) {
    BnPtr p, q, g, y, x;
    if (!GetMpint(r, &p) || !GetMpint(r, &q) || !GetMpint(r, &g) || !GetMpint(r, &y) ||
        !GetMpint(r, &x))
        return nullptr;
    std::unique_ptr<OSSL_PARAM_BLD, BuilderFree> b(OSSL_PARAM_BLD_new());
    if (!b || OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_FFC_Q, q.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_PUB_KEY, y.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_PRIV_KEY, x.get()) != 1)
        return nullptr;
    return FromParams("DSA", b.get());
}

bool Base64Decode(std::string_view text, Blob* out) {
    std::string clean;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean.push_back(c);
    if (clean.empty() || clean.size() % 4 != 0) return false;
    out->resize(clean.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (n < 0) return false;
    std::size_t length = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (clean.back() == '=') --length;
    if (clean[clean.size() - 2] == '=') --length;
    out->resize(length);
    return true;
}

KeyFileStatus Decrypt(const CipherInfo& cipher, const std::string& kdf, const Blob& kdf_options,
                      const std::string& passphrase, const uint8_t* data, std::size_t length,
                      Blob* plain) {
    if (kdf != "bcrypt") return KeyFileStatus::kUnsupported;
    BlobReader options(kdf_options);
    const uint8_t* salt = nullptr;
    uint32_t salt_length = 0;
    uint32_t rounds = 0;
    if (!options.GetString(&salt, &salt_length) || !options.GetU32(&rounds) || !options.AtEnd() ||
        rounds == 0 || rounds > kMaxRounds || salt_length == 0 || salt_length > 1024)
        return KeyFileStatus::kBadFormat;
    if (length % cipher.block != 0) return KeyFileStatus::kBadFormat;
    uint8_t material[64];
    if (!bcrypt_pbkdf(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(), salt,
                      salt_length, material, cipher.key_length + cipher.iv_length, rounds))
        return KeyFileStatus::kBadFormat;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    plain->assign(length + cipher.block, 0);
    int n = 0;
    int tail = 0;
    const bool ok =
        ctx != nullptr &&
        EVP_DecryptInit_ex(ctx, cipher.cipher(), nullptr, material, material + cipher.key_length) ==
            1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_DecryptUpdate(ctx, plain->data(), &n, data, static_cast<int>(length)) == 1 &&
        EVP_DecryptFinal_ex(ctx, plain->data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(material, sizeof material);
    if (!ok) {
        WipeBytes(plain);
        return KeyFileStatus::kBadFormat;
    }
    plain->resize(static_cast<std::size_t>(n + tail));
    return KeyFileStatus::kOk;
}

}  // namespace

bool IsOpensshKeyText(std::string_view text) {
    return text.find(kBegin) != std::string_view::npos;
}

KeyFileStatus ParseOpensshKeyText(std::string_view text, const std::string* passphrase,
                                  std::unique_ptr<UserKey>* key) {
    const std::size_t begin = text.find(kBegin);
    if (begin == std::string_view::npos) return KeyFileStatus::kBadFormat;
    const std::size_t body = begin + kBegin.size();
    const std::size_t end = text.find(kEnd, body);
    if (end == std::string_view::npos) return KeyFileStatus::kBadFormat;
    Blob binary;
    if (!Base64Decode(text.substr(body, end - body), &binary)) return KeyFileStatus::kBadFormat;
    const KeyFileStatus status = ParseOpensshKeyBinary(binary, passphrase, key);
    WipeBytes(&binary);
    return status;
}

KeyFileStatus ParseOpensshKeyBinary(const Blob& binary, const std::string* passphrase,
                                    std::unique_ptr<UserKey>* key) {
    BlobReader r(binary);
    const uint8_t* magic = nullptr;
    std::string cipher_name;
    std::string kdf;
    Blob kdf_options;
    uint32_t count = 0;
    Blob public_blob;
    const uint8_t* sealed = nullptr;
    uint32_t sealed_length = 0;
    if (!r.GetRaw(sizeof kMagic, &magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 ||
        !r.GetString(&cipher_name) || !r.GetString(&kdf) || !r.GetString(&kdf_options) ||
        !r.GetU32(&count))
        return KeyFileStatus::kBadFormat;
    // Files hold exactly one key.
    if (count != 1) return KeyFileStatus::kUnsupported;
    if (!r.GetString(&public_blob) || !r.GetString(&sealed, &sealed_length) || !r.AtEnd())
        return KeyFileStatus::kBadFormat;

    Blob plain;
    if (cipher_name == "none") {
        if (kdf != "none" || sealed_length % 8 != 0) return KeyFileStatus::kBadFormat;
        plain.assign(sealed, sealed + sealed_length);
    } else {
        const CipherInfo* cipher = nullptr;
        for (const CipherInfo& c : kCiphers)
            if (cipher_name == c.name) cipher = &c;
        if (cipher == nullptr) return KeyFileStatus::kUnsupported;
        if (passphrase == nullptr) return KeyFileStatus::kNeedPassphrase;
        const KeyFileStatus status =
            Decrypt(*cipher, kdf, kdf_options, *passphrase, sealed, sealed_length, &plain);
        if (status != KeyFileStatus::kOk) return status;
    }

    BlobReader p(plain);
    uint32_t check1 = 0;
    uint32_t check2 = 0;
    std::string type;
    KeyFileStatus status = KeyFileStatus::kBadFormat;
    if (p.GetU32(&check1) && p.GetU32(&check2)) {
        if (check1 != check2) {
            status = KeyFileStatus::kBadPassphrase;
        } else if (p.GetString(&type)) {
            EvpPkeyPtr pkey;
            bool known = true;
            if (type == "ssh-ed25519") {
                pkey = ReadEd25519(&p);
            } else if (type.rfind("ecdsa-sha2-", 0) == 0) {
                pkey = ReadEcdsa(&p, type);
            } else if (type == "ssh-rsa") {
                pkey = ReadRsa(&p);
            } else if (type == "ssh-dss") {
                pkey = ReadDsa(&p);
            } else {
                known = false;
            }
            std::string comment;
            if (!known) {
                status = KeyFileStatus::kUnsupported;
            } else if (pkey && p.GetString(&comment)) {
                // What remains is the padding 1, 2, 3, ...
                bool padding = true;
                uint8_t expected = 1;
                uint8_t byte = 0;
                while (p.Left() > 0 && padding) padding = p.GetByte(&byte) && byte == expected++;
                std::unique_ptr<UserKey> loaded =
                    padding ? UserKey::FromPkey(std::move(pkey), comment) : nullptr;
                // The private part must belong to the public key in the
                // clear, which is what a server will be shown.
                if (loaded && loaded->PublicBlob() == public_blob) {
                    *key = std::move(loaded);
                    status = KeyFileStatus::kOk;
                }
            }
        }
    }
    WipeBytes(&plain);
    return status;
}
