// driver/soapsession/answersignature.h -- the last step of receiving a signed answer: its signature
// checked with the X.509 certificate it carries (from CTokenCertificateCache), its signer's
// revocation, and what the signature covers.
#pragma once

#include <openssl/x509.h>

#include <functional>
#include <string>

struct soap;

namespace answersignature {

// The session's part in judging the certificate an answer is signed with.
struct SignerChecks {
    // The revocation decision for a certificate whose chain verified against store (the token
    // store): true when it may sign. It may fetch the list of the certificate's CA, as the TLS check
    // of the insurer's certificate does.
    std::function<bool(X509* signer, X509_STORE* store)> mayDecide;
    // A certificate whose chain failed because a list the store holds names it: told so that it is
    // logged as a listed signer.
    std::function<void(X509* signer)> listed;
};

// Takes the place of the WS-Security plug-in's own last receiving step, wsseFinalRecv (the hook the
// plug-in installed), with the same outcome: ends a decryption, checks the answer's signature, then
// runs the hook the plug-in chained after itself. A signature made with an X.509 certificate the
// answer carries (the token the signature references by its id, or the certificate in its KeyInfo)
// is checked with that certificate as the shared cache verified it against the plug-in's store; any
// other kind of signature is left to the plug-in. The certificate of a valid signature then goes
// through signer.mayDecide; one it refuses is refused as an invalid certificate is. SOAP_OK, or the
// fault that refuses the answer, with in refusal the check that failed and its own reason ("its
// signature failed the daemon's check: ..."). What the signature covers is not judged here
// (coversBody).
int finishReceive(struct soap* context, int (*wsseFinalRecv)(struct soap*), const SignerChecks& signer,
                  std::string& refusal);

// Whether the signature finishReceive verified covers the SOAP Body the parser read: every Body of
// the Envelope (as parsed, and decrypted) carries an id that a local reference of the signature
// names. The plug-in has checked each such reference's digest over the one element of that id (it
// refuses an id found twice), content included, so a Body of the Envelope that matches is the one
// that was signed; a signed Body moved elsewhere covers nothing read. Nothing else stands for the
// Body: not a reference to the whole document (URI="", for which the plug-in checks no digest), nor
// one to the Envelope's id (the plug-in's digest of an Envelope it did not write itself, with the
// Signature left out, does not match a valid signature's).
bool coversBody(struct soap* context);

} // namespace answersignature
