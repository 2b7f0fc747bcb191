// driver/soapsession/soapsecurity.cpp -- CSoapSecurity: WS-Security set-up and teardown of an attempt.
#include "driver/soapsession/soapsecurity.h"

#include "driver/soap/binding.h"
#include "driver/soapsession/answersignature.h"
#include "driver/soapsession/vivaztrafficmask.h"
#include "driver/vivazerr.h"
#include "relay/config/config.h"
#include "relay/string_utils/string_utils.h"

#include <sstream>

namespace {

constexpr unsigned long kCannotReadCertificate = VIVAZ_SOAP_ERROR_BASE +
                                                 static_cast<unsigned long>(VIVAZ_SOAP_SSL_ERROR);
constexpr const char* kBodyNotCovered = "the insurer's signature does not cover the SOAP Body";

std::string replaceCommas(std::string list)
{
    for (char& c : list)
        if (c == ',') c = ' ';
    return list;
}

bool containsWord(const std::string& list, const std::string& word)
{
    std::istringstream in(list);
    std::string item;
    while (in >> item)
        if (item == word) return true;
    return false;
}

bool isFaultElement(const soap_dom_element* e)
{
    return xmlLocalNameIs(e->name, "Fault") && e->prnt != nullptr && xmlLocalNameIs(e->prnt->name, "Body");
}

// With signature verification armed the WS-Security plug-in rejects every unsigned answer, faults
// included, and puts its own "signature required" fault in place of the insurer's. An insurer that
// does not sign its faults would then never be retried on a Server fault. Such a fault is let through
// as it came (it carries no answer, only its fault code and text); every other answer still has to
// carry a valid signature.
bool isUnsignedFault(struct soap* context)
{
    bool fault = false;
    for (soap_dom_element* e = context->dom; e != nullptr; e = soap_dom_next_element(e, nullptr)) {
        if (xmlLocalNameIs(e->name, "Signature")) return false;
        if (isFaultElement(e)) fault = true;
    }
    return fault;
}

bool isFault(struct soap* context)
{
    for (soap_dom_element* e = context->dom; e != nullptr; e = soap_dom_next_element(e, nullptr))
        if (isFaultElement(e)) return true;
    return false;
}

soap_wsse_data* pluginData(struct soap* context)
{
    return static_cast<soap_wsse_data*>(soap_lookup_plugin(context, soap_wsse_id));
}

// The destination's keys of one set-up.
class DestinationKeys {
public:
    explicit DestinationKeys(const CSoapSecurityInput& input) : m_cfg(input.cfg), m_section(input.section) {}
    std::string value(const char* key) const { return m_cfg.getValueStr(m_section, key); }
    long number(const char* key) const { return value(key).empty() ? 0 : m_cfg.getValueInt(m_section, key); }

private:
    const CConfig& m_cfg;
    const char* m_section;
};

// In certificate-file mode WS-Security signs with the file's certificate and key, as the identity
// read them.
bool certificateFileReadable(const CSoapSecurityInput& input, const identity::LogSink& log)
{
    const char* missing = input.clientCert == nullptr   ? "Cannot read certificate from "
                          : input.signingKey == nullptr ? "Cannot read private key from "
                                                        : nullptr;
    if (missing == nullptr) return true;
    log(logError, missing + ("CertificateFile=" + input.certificateFile));
    log(logError, GetVivazErrorMsg(kCannotReadCertificate, "", 1));
    return false;
}

void addTokens(struct soap* context, const DestinationKeys& keys, X509* clientCert)
{
    const std::string authentication = lower(keys.value("Authentication"));
    const std::string user = keys.value("Username");
    const std::string password = keys.value("UserPassword");
    if (authentication.find("usernametokentext") != std::string::npos)
        soap_wsse_add_UsernameTokenText(context, "User", soap_strdup(context, user.c_str()),
                                        soap_strdup(context, password.c_str()));
    else if (authentication.find("usernametokendigest") != std::string::npos)
        soap_wsse_add_UsernameTokenDigest(context, "User", soap_strdup(context, user.c_str()),
                                          soap_strdup(context, password.c_str()));
    if (authentication.find("binarysecuritytoken") != std::string::npos) {
        soap_wsse_add_BinarySecurityTokenX509(context, "X509Token", clientCert);
        soap_wsse_add_KeyInfo_SecurityTokenReferenceX509(context, "#X509Token");
    }
}

// The elements to sign and encrypt get a wsu:Id: the sign list with every encrypted tag it lacks.
// Returns the encrypt list ("" without encryption).
std::string markElements(struct soap* context, const DestinationKeys& keys, const std::string& signParts, bool encrypt)
{
    std::string signList = replaceCommas(signParts);
    std::string encryptList;
    if (encrypt) {
        encryptList = alltrim(replaceCommas(keys.value("EncryptMessageParts")));
        std::istringstream tags(encryptList);
        std::string tag;
        while (tags >> tag)
            if (!containsWord(signList, tag)) signList += " " + tag;
    }
    signList = alltrim(signList);
    if (!signList.empty()) soap_wsse_set_wsu_id(context, signList.c_str());
    return encryptList;
}

// Encryption with the insurer's certificate (its file is named): 0 and the plug-in's result in r,
// or 1001 when the certificate is missing.
unsigned long addEncryption(struct soap* context, const DestinationKeys& keys, const CSoapSecurityInput& input,
                            const std::string& encryptList, int& r, const identity::LogSink& log)
{
    if (input.encryptCert == nullptr) {
        log(logError, "Cannot read certificate from EncryptCertificateFile=" + input.encryptFile);
        log(logError, GetVivazErrorMsg(kCannotReadCertificate, "", 1));
        return VIVAZ_GENERAL_ERROR;
    }
    const std::string keyId = keys.value("EncryptCertificateSubjectKeyId");
    const char* subjectKeyId = keyId.empty() ? nullptr : soap_strdup(context, keyId.c_str());
    if (!encryptList.empty())
        r = soap_wsse_add_EncryptedKey_encrypt_only(context, SOAP_MEC_ENV_ENC_DES_CBC, "Cert", input.encryptCert,
                                                    subjectKeyId, nullptr, nullptr,
                                                    soap_strdup(context, encryptList.c_str()));
    else if (keys.number("EncryptMessageBody") != 0)
        r = soap_wsse_add_EncryptedKey(context, SOAP_MEC_ENV_ENC_DES_CBC, "Cert", input.encryptCert, subjectKeyId,
                                       nullptr, nullptr);
    return 0;
}

} // namespace

unsigned long CSoapSecurity::setUp(struct soap* context, const CSoapSecurityInput& input, const identity::LogSink& log)
{
    m_refusal.clear();
    log(logTrace, "Setting up WS-Security");
    if (!input.certificateFile.empty() && !certificateFileReadable(input, log)) return VIVAZ_GENERAL_ERROR;
    // The X.509 tokens of signed answers are checked against the identity's store.
    soap_wsse_data* data = pluginData(context);
    if (data != nullptr && input.tokenStore != nullptr) {
        if (data->store != nullptr) X509_STORE_free(data->store);
        X509_STORE_up_ref(input.tokenStore);
        data->store = input.tokenStore;
    }
    const DestinationKeys keys(input);
    addTokens(context, keys, input.clientCert);
    const std::string signParts = keys.value("SignMessageParts");
    const std::string encryptList = markElements(context, keys, signParts, input.encrypt);

    if (input.encrypt && input.encryptFile.empty()) {
        // Configured for encryption but nothing to encrypt with: refuse rather than send in clear.
        log(logError, "No EncryptCertificateFile for the encryption this destination asks for");
        return VIVAZ_GENERAL_ERROR;
    }
    int r = 0;
    unsigned long result = 0;
    if (input.encrypt) result = addEncryption(context, keys, input, encryptList, r, log);
    soap_wsse_decrypt_auto(context, SOAP_MEC_ENV_DEC_DES_CBC, input.signingKey, 0);
    if (result != 0) return result;

    // A signature the plug-in refuses (no key, say) fails the set-up: a request configured to be
    // signed never goes out unsigned.
    if (r == 0 && !signParts.empty())
        r = soap_wsse_sign(context, SOAP_SMD_SIGN_RSA_SHA1, input.signingKey, 0);
    else if (r == 0 && keys.number("SignMessageBody") != 0)
        r = soap_wsse_sign_body(context, SOAP_SMD_SIGN_RSA_SHA1, input.signingKey, 0);
    if (r != 0) {
        log(logError, GetVivazErrorMsg(VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(r), "", 1));
        return VIVAZ_GENERAL_ERROR;
    }
    // Every answer must carry a valid signature, checked with the certificate of its own X.509
    // token; no fallback key: an answer without a token fails.
    soap_wsse_verify_auto(context, SOAP_SMD_NONE, nullptr, 0);
    m_wsseFinalRecv = context->fpreparefinalrecv;
    m_checkAnswer = input.checkAnswer;
    context->fpreparefinalrecv = input.checkAnswer;
    return 0;
}

// The plug-in keeps pointers to the key it signs with, the key it decrypts with, the element list
// and its hooks: all must go before the key and the message data they point into do.
void CSoapSecurity::release(struct soap* context)
{
    if (context == nullptr) return;
    if (m_checkAnswer != nullptr && context->fpreparefinalrecv == m_checkAnswer)
        context->fpreparefinalrecv = m_wsseFinalRecv;
    m_wsseFinalRecv = nullptr;
    m_checkAnswer = nullptr;
    m_refusal.clear();
    soap_wsse_delete_Security(context);
    soap_wsse_verify_done(context);
    soap_wsse_decrypt_auto(context, SOAP_MEC_NONE, nullptr, 0);
    dropFinishedEncryption(context);
    soap_wsse_data* data = pluginData(context);
    if (data != nullptr) {
        data->sign_alg = SOAP_SMD_NONE;
        data->sign_key = nullptr;
        data->vrfy_alg = SOAP_SMD_NONE;
        data->vrfy_key = nullptr;
        data->enco_key = nullptr;
        // The token store is the identity's; this context held a reference of its own.
        if (data->store != nullptr) X509_STORE_free(data->store);
        data->store = nullptr;
    }
    context->wsuid = nullptr;
    context->omode &= ~SOAP_SEC_WSUID;
    context->feltbegout = nullptr;
    context->feltendout = nullptr;
}

void CSoapSecurity::dropFinishedEncryption(struct soap* context)
{
    soap_wsse_data* data = pluginData(context);
    if (data != nullptr && data->mec != nullptr) {
        soap_mec_cleanup(context, data->mec);
        SOAP_FREE(context, data->mec);
        data->mec = nullptr;
    }
}

// gSOAP gives a fault it received its own status whatever this check returns (it reads the fault's
// code once its receiving has ended): a fault whose signature fails is decided by its code, as before,
// and only an answer that is no fault is recorded as refused.
int CSoapSecurity::checkAnswer(struct soap* context, const identity::LogSink& log,
                               const answersignature::SignerChecks& signer)
{
    m_refusal.clear();
    if (m_wsseFinalRecv == nullptr) return SOAP_OK;
    if (isUnsignedFault(context)) {
        log(logWarning, "Unsigned SOAP fault received: its content is not authenticated");
        return SOAP_OK;
    }
    std::string refusal;
    const int rc = answersignature::finishReceive(context, m_wsseFinalRecv, signer, refusal);
    if (rc != SOAP_OK) {
        if (!isFault(context)) m_refusal = refusal;
        return rc;
    }
    if (answersignature::coversBody(context)) return SOAP_OK;
    if (isFault(context)) {
        log(logWarning,
            "SOAP fault received with a signature that does not cover it: its content is not authenticated");
        return SOAP_OK;
    }
    m_refusal = kBodyNotCovered;
    return soap_wsse_fault(context, wsse__FailedCheck, "Signature does not cover the SOAP Body");
}
