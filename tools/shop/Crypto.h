/*
 * Hashing, signing and random helpers on plain strings, declared without any OpenSSL header.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace shop {

std::string toHex(const unsigned char *data, size_t size);
std::string sha256Hex(std::string_view data);
std::string hmacHex(std::string_view key, std::string_view message);
std::string randomBytes(size_t count);
std::string randomHex(size_t bytes);
bool constantTimeEquals(std::string_view a, std::string_view b);

// Streaming SHA-256 for content too large to hold at once.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    // The destructor frees the context, so a copy would free it twice.
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void update(const void *data, size_t size);
    std::string finishHex();

private:
    // An EVP_MD_CTX, kept untyped so that includers need no OpenSSL.
    void *m_ctx;
};

} // namespace shop
