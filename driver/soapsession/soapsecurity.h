// driver/soapsession/soapsecurity.h -- CSoapSecurity: the WS-Security set-up of a SOAP session's
// attempt and its teardown.
#pragma once

#include "driver/identity/identitylog.h"
#include "driver/soapsession/answersignature.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

struct soap;
class CConfig;

// What the WS-Security set-up of one attempt works with; nothing is owned or copied here (the
// session holds the attempt's files, certificates, key and identity until its clean-up).
struct CSoapSecurityInput {
    CSoapSecurityInput(const CConfig& config, const char* destinationSection, const std::string& certificateFileTaken,
                       const std::string& encryptCertificateFile)
        : cfg(config),
          section(destinationSection),
          certificateFile(certificateFileTaken),
          encryptFile(encryptCertificateFile)
    {
    }

    const CConfig& cfg; // the destination's keys are read from section
    const char* section;
    const std::string& certificateFile;         // the certificate file taken ("" in key-store mode)
    const std::string& encryptFile;             // EncryptCertificateFile, resolved
    bool encrypt = false;                       // encryption is wanted
    X509* clientCert = nullptr;                 // the provider's certificate
    X509* encryptCert = nullptr;                // the insurer's certificate for encryption
    EVP_PKEY* signingKey = nullptr;             // the provider's key for signing and decrypting
    X509_STORE* tokenStore = nullptr;           // checks the X.509 tokens of signed answers; null: the plug-in's own
    int (*checkAnswer)(struct soap*) = nullptr; // the final receive hook armed with verification
};

// The WS-Security plug-in's state for one attempt of a session's context: tokens, the wsu:Id list,
// encryption, signature, the decryption and verification of answers. setUp arms it, release takes
// it all down again (before the keys and the message data it points into go). The plug-in's answer
// check is kept here while verification is armed, for the session's final receive hook
// (checkAnswer) to run after its own look at the answer. Owned by the session; used on its thread.
class CSoapSecurity {
public:
    // Sets up the attempt's WS-Security as the destination asks; lines go to log. 0, or 1001 when a
    // certificate or key is missing or the plug-in refuses encryption or body signing.
    unsigned long setUp(struct soap* context, const CSoapSecurityInput& input, const identity::LogSink& log);
    // Takes down what setUp armed; context may hold none of it.
    void release(struct soap* context);
    // After an encrypted request the plug-in keeps its finished encryption engine and would try to
    // end it again on the answer, failing a plain answer: dropped once the request is out.
    static void dropFinishedEncryption(struct soap* context);
    // The plug-in's check of an answer: every answer but an unsigned fault (which is let through
    // with a warning to log) must carry a valid signature, made with a certificate the signer checks
    // let sign, that covers its Body. A fault whose Body the signature leaves out is as
    // unauthenticated as an unsigned one, and let through likewise. Any other answer the signature
    // does not cover, or whose signature or signer fails, is refused (refusal() then says why).
    // SOAP_OK while verification is not armed.
    int checkAnswer(struct soap* context, const identity::LogSink& log, const answersignature::SignerChecks& signer);
    // Why the last answer checked was refused by these checks of the daemon's own, not by the
    // insurer (its signature leaves its Body out, its signature or the certificate it is signed with
    // failed); empty when it was not. The session then records the answer as refused, never as a
    // fault the insurer sent. Cleared by the next check, setUp and release.
    const std::string& refusal() const { return m_refusal; }

private:
    // The WS-Security plug-in's answer check; null while verification is not armed.
    int (*m_wsseFinalRecv)(struct soap*) = nullptr;
    // The session's hook put in its place; null while verification is not armed.
    int (*m_checkAnswer)(struct soap*) = nullptr;
    std::string m_refusal;
};
