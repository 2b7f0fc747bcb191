// driver/soapsession/answersignature.cpp -- the check of a signed answer's signature with the cached
// certificate it carries, of its signer's revocation, and of what it covers.
#include "driver/soapsession/answersignature.h"

#include "driver/soap/binding.h"
#include "driver/soapsession/soapfault.h"
#include "driver/soapsession/tokencertificatecache.h"
#include "driver/soapsession/vivaztrafficmask.h"

#include <openssl/err.h>

#include <cstring>

namespace answersignature {

namespace {

// The refusals' wording: which of the daemon's checks failed; the check's own reason follows.
constexpr const char* kSignatureFailed = "its signature failed the daemon's check: ";
constexpr const char* kSignerFailed = "the certificate it is signed with failed the daemon's check: ";
constexpr const char* kSignerRevoked = "the certificate it is signed with failed the daemon's revocation check";
constexpr const char* kDecryptionFailed = "its decryption failed: ";
constexpr const char* kCheckFailed = "the daemon's check of it failed: ";

// The fault of a certificate that may not sign: the plug-in's own for an invalid one.
int invalidCertificate(struct soap* context)
{
    return soap_wsse_sender_fault(context, "soap_wsse_verify_X509", "Invalid certificate");
}

// The reason of the fault the plug-in set: its detail, else its text.
std::string faultReason(struct soap* context)
{
    CSoapFaultParts fault;
    if (!splitSoapFault(context, fault)) return "";
    return fault.detail.empty() ? fault.message : fault.detail;
}

// refusal gets what, followed by the reason of the context's fault; the context's error is returned.
int refused(struct soap* context, const char* what, std::string& refusal)
{
    refusal = what + faultReason(context);
    return context->error;
}

// The DER bytes of an X.509 certificate the answer carries; none when der is null.
struct CarriedCertificate {
    const unsigned char* der = nullptr;
    int size = 0;
};

// The X.509 token of the answer that uri, a reference of the signature's KeyInfo, names by its id.
CarriedCertificate referencedToken(struct soap* context, const char* uri)
{
    if (*uri != '#') return {};
    const char* referenceType = soap_wsse_get_KeyInfo_SecurityTokenReferenceValueType(context);
    if (referenceType != nullptr && std::strcmp(referenceType, wsse_X509v3URI) != 0) return {};
    char* valueType = nullptr;
    unsigned char* der = nullptr;
    int size = 0;
    if (soap_wsse_get_BinarySecurityToken(context, uri + 1, &valueType, &der, &size) != SOAP_OK ||
        valueType == nullptr || std::strcmp(valueType, wsse_X509v3URI) != 0 || size <= 0)
        return {};
    return {der, size};
}

// The certificate of the signature's key: the token its KeyInfo references, or the certificate its
// KeyInfo holds when it references none (as the plug-in finds them). None for any other KeyInfo.
CarriedCertificate carriedCertificate(struct soap* context)
{
    const char* uri = soap_wsse_get_KeyInfo_SecurityTokenReferenceURI(context);
    if (uri != nullptr) return referencedToken(context, uri);
    const ds__KeyInfoType* keyInfo = soap_wsse_KeyInfo(context);
    if (keyInfo == nullptr || keyInfo->X509Data == nullptr || keyInfo->X509Data->X509Certificate == nullptr) return {};
    int size = 0;
    const char* der = soap_base642s(context, keyInfo->X509Data->X509Certificate, nullptr, 0, &size);
    if (der == nullptr || size <= 0) return {};
    return {reinterpret_cast<const unsigned char*>(der), size};
}

// The certificate of carried, verified by the cache; null with the fault set and refusal written when
// it is not valid. A certificate that a list of the store names is told to signer as listed.
openssl::X509Ptr verifiedSigner(struct soap* context, X509_STORE* store, const CarriedCertificate& carried,
                                const SignerChecks& signer, std::string& refusal)
{
    int error = X509_V_OK;
    openssl::X509Ptr cert = CTokenCertificateCache::shared().verified(store, carried.der,
                                                                      static_cast<size_t>(carried.size), &error);
    if (cert) return cert;
    invalidCertificate(context);
    if (error == X509_V_ERR_CERT_REVOKED) {
        const unsigned char* at = carried.der;
        const openssl::X509Ptr listed(d2i_X509(nullptr, &at, carried.size));
        if (listed && signer.listed) signer.listed(listed.get());
        refusal = kSignerRevoked;
    } else {
        refusal = std::string(kSignerFailed) +
                  (error == X509_V_OK ? "it cannot be read" : X509_verify_cert_error_string(error));
    }
    ERR_clear_error();
    return nullptr;
}

// A signature whose key the plug-in finds by itself (a key identifier, say): the plug-in checks it,
// and the certificate it verified is taken once more for the signer's check.
int verifyByThePlugin(struct soap* context, X509_STORE* store, const SignerChecks& signer, std::string& refusal)
{
    if (soap_wsse_verify_Signature(context) != SOAP_OK) return refused(context, kSignatureFailed, refusal);
    const openssl::X509Ptr cert(soap_wsse_get_KeyInfo_SecurityTokenReferenceX509(context));
    if (cert && !signer.mayDecide(cert.get(), store)) {
        refusal = kSignerRevoked;
        return invalidCertificate(context);
    }
    context->error = SOAP_OK;
    return SOAP_OK;
}

// The plug-in's signature check, with the carried certificate from the cache, then the signer's.
int verifySignature(struct soap* context, soap_wsse_data* data, const SignerChecks& signer, std::string& refusal)
{
    if (soap_wsse_SignedInfo(context) == nullptr) {
        soap_wsse_fault(context, wsse__FailedCheck, "Signature with SignedInfo required");
        return refused(context, kSignatureFailed, refusal);
    }
    int alg = 0;
    int bits = 0;
    if (soap_wsse_get_SignedInfo_SignatureMethod(context, &alg, &bits) != SOAP_OK)
        return refused(context, kSignatureFailed, refusal);
    if ((alg & SOAP_SMD_ALGO) == SOAP_SMD_HMAC || data->store == nullptr) {
        if (soap_wsse_verify_Signature(context) != SOAP_OK) return refused(context, kSignatureFailed, refusal);
        return SOAP_OK;
    }
    const CarriedCertificate carried = carriedCertificate(context);
    if (carried.der == nullptr) return verifyByThePlugin(context, data->store, signer, refusal);
    const openssl::X509Ptr cert = verifiedSigner(context, data->store, carried, signer, refusal);
    if (!cert) return context->error;
    context->error = SOAP_OK;
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (key == nullptr) {
        soap_wsse_fault(context, wsse__SecurityTokenUnavailable, nullptr);
        return refused(context, kSignerFailed, refusal);
    }
    if (soap_wsse_verify_SignatureValue(context, alg, key, 0) != SOAP_OK ||
        soap_wsse_verify_SignedInfo(context) != SOAP_OK)
        return refused(context, kSignatureFailed, refusal);
    if (!signer.mayDecide(cert.get(), data->store)) {
        refusal = kSignerRevoked;
        return invalidCertificate(context);
    }
    return SOAP_OK;
}

// Whether att is an id by which the plug-in finds the element of a reference (as its digest check
// does): wsu:Id or ds:Id under any prefix, or an unqualified ID or AssertionID.
bool isElementId(const soap_dom_attribute* att)
{
    if (att->name == nullptr || att->text == nullptr) return false;
    if (att->nstr == nullptr) return std::strcmp(att->name, "ID") == 0 || std::strcmp(att->name, "AssertionID") == 0;
    return (std::strcmp(att->nstr, wsu_URI) == 0 || std::strcmp(att->nstr, ds_URI) == 0) &&
           (std::strcmp(att->name, "Id") == 0 || soap_tag_cmp(att->name, "*:Id") == 0);
}

// Whether element carries an id that a local reference of info names.
bool isReferenced(const soap_dom_element* element, const ds__SignedInfoType* info)
{
    for (const soap_dom_attribute* att = element->atts; att != nullptr; att = att->next) {
        if (!isElementId(att)) continue;
        for (int i = 0; i < info->__sizeReference; ++i) {
            const ds__ReferenceType* reference = info->Reference[i];
            if (reference != nullptr && reference->URI != nullptr && reference->URI[0] == '#' &&
                std::strcmp(reference->URI + 1, att->text) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

bool coversBody(struct soap* context)
{
    const ds__SignedInfoType* info = soap_wsse_SignedInfo(context);
    const soap_dom_element* envelope = context->dom;
    if (info == nullptr || envelope == nullptr) return false;
    bool body = false;
    for (const soap_dom_element* child = envelope->elts; child != nullptr; child = child->next) {
        if (!xmlLocalNameIs(child->name, "Body")) continue;
        if (!isReferenced(child, info)) return false;
        body = true;
    }
    return body;
}

int finishReceive(struct soap* context, int (*wsseFinalRecv)(struct soap*), const SignerChecks& signer,
                  std::string& refusal)
{
    refusal.clear();
    auto* data = static_cast<soap_wsse_data*>(soap_lookup_plugin(context, soap_wsse_id));
    if (data == nullptr) {
        if (wsseFinalRecv(context) == SOAP_OK) return SOAP_OK;
        return refused(context, kCheckFailed, refusal);
    }
    context->omode &= ~SOAP_SEC_WSUID;
    data->sigid = nullptr; // set again before the next send
    data->encid = nullptr;
    if (data->deco_alg != SOAP_MEC_NONE && data->mec != nullptr && soap_mec_end(context, data->mec) != SOAP_OK) {
        soap_wsse_fault(context, wsse__FailedCheck, nullptr);
        return refused(context, kDecryptionFailed, refusal);
    }
    data->deco_alg = SOAP_MEC_NONE;
    if (verifySignature(context, data, signer, refusal) != SOAP_OK) return context->error;
    if (data->fpreparefinalrecv != nullptr && data->fpreparefinalrecv != wsseFinalRecv &&
        data->fpreparefinalrecv(context) != SOAP_OK)
        return refused(context, kCheckFailed, refusal);
    return SOAP_OK;
}

} // namespace answersignature
