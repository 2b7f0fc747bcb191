// driver/soapsession/answersignature.cpp -- the check of a signed answer's signature with the cached
// token certificate.
#include "driver/soapsession/answersignature.h"

#include "driver/soap/binding.h"
#include "driver/soapsession/tokencertificatecache.h"

#include <cstring>

namespace answersignature {

namespace {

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
    if (!cert) soap_wsse_sender_fault(context, "soap_wsse_verify_X509", "Invalid certificate");
    return cert;
}

// The plug-in's signature check, with the token's certificate from the cache.
int verifySignature(struct soap* context, soap_wsse_data* data)
{
    if (soap_wsse_SignedInfo(context) == nullptr)
        return soap_wsse_fault(context, wsse__FailedCheck, "Signature with SignedInfo required");
    int alg = 0;
    int bits = 0;
    if (soap_wsse_get_SignedInfo_SignatureMethod(context, &alg, &bits) != SOAP_OK) return context->error;
    if ((alg & SOAP_SMD_ALGO) == SOAP_SMD_HMAC || data->store == nullptr) return soap_wsse_verify_Signature(context);
    bool absent = true;
    const openssl::X509Ptr cert = referencedToken(context, data->store, absent);
    if (absent) return soap_wsse_verify_Signature(context);
    if (!cert) return context->error;
    context->error = SOAP_OK;
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (key == nullptr) return soap_wsse_fault(context, wsse__SecurityTokenUnavailable, nullptr);
    if (soap_wsse_verify_SignatureValue(context, alg, key, 0) != SOAP_OK ||
        soap_wsse_verify_SignedInfo(context) != SOAP_OK)
        return context->error;
    return SOAP_OK;
}

} // namespace

int finishReceive(struct soap* context, int (*wsseFinalRecv)(struct soap*))
{
    auto* data = static_cast<soap_wsse_data*>(soap_lookup_plugin(context, soap_wsse_id));
    if (data == nullptr) return wsseFinalRecv(context);
    context->omode &= ~SOAP_SEC_WSUID;
    data->sigid = nullptr; // set again before the next send
    data->encid = nullptr;
    if (data->deco_alg != SOAP_MEC_NONE && data->mec != nullptr && soap_mec_end(context, data->mec) != SOAP_OK)
        return soap_wsse_fault(context, wsse__FailedCheck, nullptr);
    data->deco_alg = SOAP_MEC_NONE;
    if (verifySignature(context, data) != SOAP_OK) return context->error;
    if (data->fpreparefinalrecv != nullptr && data->fpreparefinalrecv != wsseFinalRecv)
        return data->fpreparefinalrecv(context);
    return SOAP_OK;
}

} // namespace answersignature
