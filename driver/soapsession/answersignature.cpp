// driver/soapsession/answersignature.cpp -- the check of a signed answer's signature with the cached
// token certificate, of its signer's revocation, and of what it covers.
#include "driver/soapsession/answersignature.h"

#include "driver/soap/binding.h"
#include "driver/soapsession/tokencertificatecache.h"
#include "driver/soapsession/vivaztrafficmask.h"

#include <cstring>

namespace answersignature {

namespace {

// The fault of a certificate that may not sign: the plug-in's own for an invalid one.
int invalidCertificate(struct soap* context)
{
    return soap_wsse_sender_fault(context, "soap_wsse_verify_X509", "Invalid certificate");
}

// The certificate of the X.509 token the signature references by its id, verified; null with the
// plug-in's fault set when it is not valid. absent: the signature names no such token.
openssl::X509Ptr referencedToken(struct soap* context, X509_STORE* store, bool& absent)
{
    absent = true;
    const char* uri = soap_wsse_get_KeyInfo_SecurityTokenReferenceURI(context);
    if (uri == nullptr || *uri != '#') return nullptr;
    const char* referenceType = soap_wsse_get_KeyInfo_SecurityTokenReferenceValueType(context);
    if (referenceType != nullptr && std::strcmp(referenceType, wsse_X509v3URI) != 0) return nullptr;
    char* valueType = nullptr;
    unsigned char* der = nullptr;
    int size = 0;
    if (soap_wsse_get_BinarySecurityToken(context, uri + 1, &valueType, &der, &size) != SOAP_OK ||
        valueType == nullptr || std::strcmp(valueType, wsse_X509v3URI) != 0 || size <= 0)
        return nullptr;
    absent = false;
    openssl::X509Ptr cert = CTokenCertificateCache::shared().verified(store, der, static_cast<size_t>(size));
    if (!cert) invalidCertificate(context);
    return cert;
}

// A signature whose key the plug-in finds by itself (a certificate in its KeyInfo, say): the plug-in
// checks it, and the certificate it verified is taken once more for the signer's check.
int verifyByThePlugin(struct soap* context, X509_STORE* store, const SignerCheck& signerMayDecide)
{
    if (soap_wsse_verify_Signature(context) != SOAP_OK) return context->error;
    const openssl::X509Ptr cert(soap_wsse_get_KeyInfo_SecurityTokenReferenceX509(context));
    if (cert && !signerMayDecide(cert.get(), store)) return invalidCertificate(context);
    context->error = SOAP_OK;
    return SOAP_OK;
}

// The plug-in's signature check, with the token's certificate from the cache, then the signer's.
int verifySignature(struct soap* context, soap_wsse_data* data, const SignerCheck& signerMayDecide)
{
    if (soap_wsse_SignedInfo(context) == nullptr)
        return soap_wsse_fault(context, wsse__FailedCheck, "Signature with SignedInfo required");
    int alg = 0;
    int bits = 0;
    if (soap_wsse_get_SignedInfo_SignatureMethod(context, &alg, &bits) != SOAP_OK) return context->error;
    if ((alg & SOAP_SMD_ALGO) == SOAP_SMD_HMAC || data->store == nullptr) return soap_wsse_verify_Signature(context);
    bool absent = true;
    const openssl::X509Ptr cert = referencedToken(context, data->store, absent);
    if (absent) return verifyByThePlugin(context, data->store, signerMayDecide);
    if (!cert) return context->error;
    context->error = SOAP_OK;
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (key == nullptr) return soap_wsse_fault(context, wsse__SecurityTokenUnavailable, nullptr);
    if (soap_wsse_verify_SignatureValue(context, alg, key, 0) != SOAP_OK ||
        soap_wsse_verify_SignedInfo(context) != SOAP_OK)
        return context->error;
    if (!signerMayDecide(cert.get(), data->store)) return invalidCertificate(context);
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
    if (isReferenced(envelope, info)) return true;
    bool body = false;
    for (const soap_dom_element* child = envelope->elts; child != nullptr; child = child->next) {
        if (!xmlLocalNameIs(child->name, "Body")) continue;
        if (!isReferenced(child, info)) return false;
        body = true;
    }
    return body;
}

int finishReceive(struct soap* context, int (*wsseFinalRecv)(struct soap*), const SignerCheck& signerMayDecide)
{
    auto* data = static_cast<soap_wsse_data*>(soap_lookup_plugin(context, soap_wsse_id));
    if (data == nullptr) return wsseFinalRecv(context);
    context->omode &= ~SOAP_SEC_WSUID;
    data->sigid = nullptr; // set again before the next send
    data->encid = nullptr;
    if (data->deco_alg != SOAP_MEC_NONE && data->mec != nullptr && soap_mec_end(context, data->mec) != SOAP_OK)
        return soap_wsse_fault(context, wsse__FailedCheck, nullptr);
    data->deco_alg = SOAP_MEC_NONE;
    if (verifySignature(context, data, signerMayDecide) != SOAP_OK) return context->error;
    if (data->fpreparefinalrecv != nullptr && data->fpreparefinalrecv != wsseFinalRecv)
        return data->fpreparefinalrecv(context);
    return SOAP_OK;
}

} // namespace answersignature
