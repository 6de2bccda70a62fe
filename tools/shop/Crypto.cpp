/*
 * Wraps the OpenSSL digest, HMAC and random functions so that the rest of the shop deals in plain
 * strings, with digests in lower-case hex. Sha256 carries the streaming state, and sha256Hex is
 * the same path for data already in memory. Missing SHA-256 support or random bytes raise an
 * exception.
 */
#include "Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace shop {

std::string toHex(const unsigned char *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High half first, so the byte 0x3f becomes "3f" and the output is twice as long as the
        // input.
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0xf]);
    }
    return out;
}

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx || EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(m_ctx), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(m_ctx));
}

void Sha256::update(const void *data, size_t size)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(m_ctx), data, size);
}

// Ends the digest; the context is not started again, so call this once and do not update
// afterwards.
std::string Sha256::finishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(m_ctx), digest, &length);
    return toHex(digest, length);
}

std::string sha256Hex(std::string_view data)
{
    Sha256 hash;
    hash.update(data.data(), data.size());
    return hash.finishHex();
}

// Gives the full 64 digits; the link code keeps the first 32 when signing and when checking.
std::string hmacHex(std::string_view key, std::string_view message)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char *>(message.data()),
         message.size(), digest, &length);
    return toHex(digest, length);
}

std::string randomBytes(size_t count)
{
    // The string is sized first because RAND_bytes writes straight into its buffer.
    std::string out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), int(count)) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

std::string randomHex(size_t bytes)
{
    const std::string raw = randomBytes(bytes);
    return toHex(reinterpret_cast<const unsigned char *>(raw.data()), raw.size());
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // CRYPTO_memcmp needs equal lengths, so sizes are compared first. Its running time does not
    // show where the first difference lies.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace shop
