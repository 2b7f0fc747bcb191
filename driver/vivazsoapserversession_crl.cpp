// driver/vivazsoapserversession_crl.cpp -- CVivazSoapServerSession: certificate revocation lists and
// the TLS verification callback (placeholder: no revocation checks yet).
#include "driver/vivazsoapserversession.h"

int CVivazSoapServerSession::getCrlDistributionPoints(X509*)
{
    crlUrl1.clear();
    crlUrl2.clear();
    return 0;
}

unsigned long CVivazSoapServerSession::loadCrl(int checkOnly)
{
    return loadCrlFor(checkOnly, clientCert.get());
}

unsigned long CVivazSoapServerSession::loadCrlFor(int, X509*)
{
    return 0;
}

long CVivazSoapServerSession::downloadCrl(std::string, std::string)
{
    return -1;
}

bool CVivazSoapServerSession::certificateInCRL(X509*, std::string)
{
    return false;
}

unsigned long CVivazSoapServerSession::enableCrlVerification(std::string)
{
    return 0;
}

time_t CVivazSoapServerSession::getAsn1Time(const ASN1_TIME*)
{
    return 0;
}

// With verification on the chain's own verdict stands; with it off every certificate is accepted.
int CVivazSoapServerSession::sslVerifyCallback(int ok, X509_STORE_CTX* store)
{
    if (ok == 1 || sslVerify == 1) return ok;
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}
