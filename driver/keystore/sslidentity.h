// driver/keystore/sslidentity.h -- puts a certificate and its private key into a TLS context as the
// context's own identity (shared by the REST listener's and the SOAP side's key-store loaders), and
// the password callback for keys read from files.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace keystore {

// Installs cert and key in ctx (SSL_CTX_use_certificate, SSL_CTX_use_PrivateKey) and checks that
// they belong together (SSL_CTX_check_private_key). Returns 0, or 1013 when any step is refused;
// reason then says which step and the TLS library's text of its error (the caller logs it). The
// context takes its own references: the caller still frees cert and key. Clears the TLS library's
// error queue of the thread before returning.
unsigned long installIdentity(SSL_CTX* ctx, X509* cert, EVP_PKEY* key, std::string& reason);

// An OpenSSL key-password callback: userdata is a NUL-terminated password, copied into buffer when it
// fits with its terminator; returns its length, or 0 (no password) when it does not fit.
int passwordCallback(char* buffer, int size, int rwflag, void* userdata);

} // namespace keystore
