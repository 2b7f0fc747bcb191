// fuzz/javakeystore_fuzzer.cpp -- libFuzzer target for the Java key store reader: any bytes, read
// with and without the integrity digest, every entry handed out and written as text.
#include "driver/keystore/certtext.h"
#include "driver/keystore/javakeystore.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    keystore::JavaKeyStore store;
    store.loadBytes("changeit", bytes, true);
    if (!store.loadBytes("", bytes, false)) return 0;
    for (int i = 0; i < store.numPrivateKeys(); ++i) {
        for (const openssl::X509Ptr& cert : store.certChain(i)) {
            keystore::subjectDN(cert.get());
            keystore::issuerCN(cert.get());
        }
        store.privateKey(i, "changeit");
    }
    for (int i = 0; i < store.numTrustedCerts(); ++i) {
        openssl::X509Ptr cert = store.trustedCert(i);
        keystore::subjectDN(cert.get());
        keystore::serialNumberHex(cert.get());
    }
    return 0;
}
