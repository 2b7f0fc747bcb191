// driver/vivazsoapserversession_keystore.cpp -- CVivazSoapServerSession: provider identity and CA
// certificates from the key stores (placeholder until the key-store kit is wired in).
#include "driver/vivazsoapserversession.h"

#include "driver/vivazerr.h"

// Without a key-store reader no identity or CA certificate can come from a key store: the key-store
// mode fails its set-up and certificate-file mode never calls these.
unsigned long CVivazSoapServerSession::loadCertKeyFromCertStore(std::string, std::string, std::string)
{
    return VIVAZ_GENERAL_ERROR;
}

unsigned long CVivazSoapServerSession::loadCaCertFromCertStore(std::string)
{
    return VIVAZ_GENERAL_ERROR;
}

unsigned long CVivazSoapServerSession::shareCaCertsWithWsse()
{
    return 0;
}

std::string CVivazSoapServerSession::getCertSerialNumber(X509*)
{
    return "";
}

std::string CVivazSoapServerSession::getCrlBaseFileName(std::string)
{
    return "";
}
