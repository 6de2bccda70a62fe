#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace shop {

struct KeyFree { void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); } };
struct CertFree { void operator()(X509 *cert) const { X509_free(cert); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// A CA made for this run and a server certificate it signed for 127.0.0.1 and localhost.
struct Credentials
{
    KeyPtr caKey;
    CertPtr caCert;
    KeyPtr serverKey;
    CertPtr serverCert;
    std::string caPath;
};

// Writes ca.pem, server.pem and server.key (0600) into the folder.
Credentials makeCredentials(const std::string &folder);

} // namespace shop
