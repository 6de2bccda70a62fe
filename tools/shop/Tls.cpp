/*
 * Makes a throwaway certificate authority and a server certificate signed by it, using OpenSSL.
 * makeCredentials drives the rest: it makes the CA key and certificate first, since the server
 * certificate needs both for its issuer name, key identifier and signature. It then writes both
 * certificates and the server key as PEM files and returns everything to the caller, which owns
 * the keys and certificates through smart pointers.
 */
#include "Tls.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

namespace shop {
namespace {

KeyPtr makeKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        throw std::runtime_error("could not make a key");
    return key;
}

// The context gives OpenSSL the subject and issuer certificates, from which "hash" and "keyid"
// values are computed. X509_add_ext stores a copy, so the extension is freed here.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("bad certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Passing null for issuer and issuerKey makes a self-signed certificate. The issuer pointers are
// only borrowed.
CertPtr makeCert(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey, bool isCA)
{
    CertPtr cert(X509_new());
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial within 16 bytes when encoded; a set bit would need an
    // extra leading zero byte to stay positive.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starts an hour in the past, so a client whose clock runs slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Pelmora test shop"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    X509 *signer = issuer ? issuer : cert.get();
    // Must follow the subject entries above: a self-signed certificate copies its issuer name from
    // its own subject.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (isCA) {
        // A path length of 0 lets this CA sign server certificates but no further CA.
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        // Takes the identifier from the issuer's subject key identifier, which is why the CA
        // branch adds one.
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()))
        throw std::runtime_error("could not sign a certificate");
    return cert;
}

// Writes the certificate if one is given, otherwise the key, so callers pass null for the other.
// The mode is narrowed to 0600 before any content is written.
void writePem(const std::string &path, X509 *cert, EVP_PKEY *key)
{
    FILE *file = std::fopen(path.c_str(), "w");
    if (!file)
        throw std::runtime_error("could not write " + path);
    ::fchmod(fileno(file), 0600);
    const bool ok = cert ? PEM_write_X509(file, cert) : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
    if (!ok)
        throw std::runtime_error("could not write " + path);
}

} // namespace

Credentials makeCredentials(const std::string &folder)
{
    Credentials c;
    c.caKey = makeKey();
    c.caCert = makeCert(c.caKey.get(), "Pelmora test shop CA", nullptr, nullptr, true);
    c.serverKey = makeKey();
    c.serverCert = makeCert(c.serverKey.get(), "127.0.0.1", c.caCert.get(), c.caKey.get(), false);
    c.caPath = folder + "/ca.pem";
    writePem(c.caPath, c.caCert.get(), nullptr);
    writePem(folder + "/server.pem", c.serverCert.get(), nullptr);
    // Only the server key goes to disk; the CA key stays in memory in the returned Credentials.
    writePem(folder + "/server.key", nullptr, c.serverKey.get());
    return c;
}

} // namespace shop
