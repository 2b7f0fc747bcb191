// driver/keystore/sslidentity.cpp -- installs a key-store identity in a TLS context, checked.
#include "driver/keystore/sslidentity.h"
#include "driver/vivazerr.h"

#include <openssl/err.h>

#include <cstring>

namespace keystore {

namespace {

// The step that failed and the TLS library's text of its earliest queued error.
std::string refusal(const char* step)
{
    std::string reason = step;
    // ERR_get_error takes the earliest error queued on this thread, and the clear below drops any
    // later ones so that the next step starts from an empty queue.
    const unsigned long err = ERR_get_error();
    if (err != 0) {
        char text[256];
        // ERR_error_string_n truncates the text to fit the 256 bytes and always ends it with a
        // NUL.
        ERR_error_string_n(err, text, sizeof text);
        reason += ": ";
        reason += text;
    }
    ERR_clear_error();
    return reason;
}

} // namespace

unsigned long installIdentity(SSL_CTX* ctx, X509* cert, EVP_PKEY* key, std::string& reason)
{
    reason.clear();
    if (!ctx || !cert || !key) {
        // Only the first missing argument is named: a null ctx is reported even when cert is null
        // too.
        reason = !ctx ? "no TLS context" : !cert ? "no certificate" : "no private key";
        return VIVAZ_ENCRYPT_KEY_ERROR;
    }
    // The queue is emptied first so that refusal reports this call's error and not one left over
    // on the thread.
    ERR_clear_error();
    if (SSL_CTX_use_certificate(ctx, cert) != 1) {
        reason = refusal("certificate refused by the TLS context");
        return VIVAZ_ENCRYPT_KEY_ERROR;
    }
    if (SSL_CTX_use_PrivateKey(ctx, key) != 1) {
        reason = refusal("private key refused by the TLS context");
        return VIVAZ_ENCRYPT_KEY_ERROR;
    }
    // The key is checked against the certificate installed just before, so the certificate must be
    // installed first.
    if (SSL_CTX_check_private_key(ctx) != 1) {
        reason = refusal("private key does not match the certificate");
        return VIVAZ_ENCRYPT_KEY_ERROR;
    }
    return 0;
}

int passwordCallback(char* buffer, int size, int /*rwflag*/, void* userdata)
{
    const char* password = static_cast<const char*>(userdata);
    if (password == nullptr || buffer == nullptr || size <= 0) return 0;
    const size_t length = std::strlen(password);
    // The password is refused whole rather than cut short: for example, an 8-character password
    // with size 8 needs 9 bytes, so the callback returns 0.
    if (static_cast<size_t>(size) < length + 1) return 0;
    std::memcpy(buffer, password, length + 1);
    return static_cast<int>(length);
}

} // namespace keystore
