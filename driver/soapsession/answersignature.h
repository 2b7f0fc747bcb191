// driver/soapsession/answersignature.h -- the last step of receiving a signed answer: its signature
// checked with the X.509 token certificate from CTokenCertificateCache.
#pragma once

struct soap;

namespace answersignature {

// Takes the place of the WS-Security plug-in's own last receiving step, wsseFinalRecv (the hook the
// plug-in installed), with the same outcome: ends a decryption, checks the answer's signature, then
// runs the hook the plug-in chained after itself. A signature made with an X.509 token that the
// signature references is checked with that token's certificate as the shared cache verified it
// against the plug-in's store; any other kind of signature is left to the plug-in. SOAP_OK, or the
// fault that refuses the answer.
int finishReceive(struct soap* context, int (*wsseFinalRecv)(struct soap*));

} // namespace answersignature
