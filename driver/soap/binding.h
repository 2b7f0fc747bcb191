// driver/soap/binding.h -- the generated client and server bindings of the insurers' web service,
// with the WS-Addressing and WS-Security plug-ins that fill and check their SOAP headers.
//
// Include this, not the generated headers one by one: it fixes the one order that compiles.
// Every translation unit that includes it must be built with the flags of the `vivaz_soap` target
// (WITH_OPENSSL, WITH_DOM, WITH_GZIP, WITH_IPV6, SOAP_H_FILE), which linking `vivaz_soap` supplies.
//
// What the bindings give the rest of the driver:
//   soap_new_zuv__RARATransaction(ctx, -1)      a message owned by ctx's data (freed by soap_destroy)
//   soap_call___zuv__RARAService(ctx, endpoint, action, request, response)
//                                               one request/answer exchange: SOAP_OK or ctx->error
//   soap_faultcode / soap_faultstring / soap_faultdetail   the fault of the last failed exchange
//   namespaces                                  the namespace table every context must carry
#pragma once

#include "vivazH.h"  // generated: types, serialisers, soap_call___zuv__RARAService
#include "wsaapi.h"  // WS-Addressing plug-in (soap_wsa)
#include "wsseapi.h" // WS-Security plug-in (soap_wsse), signatures and encryption

// The namespace table of the service: SOAP envelope and encoding, XML Schema, the WS-Security
// family, WS-Addressing and zuv = "urn:rara:v1". Install it with soap_set_namespaces on every
// context; the gSOAP engine also falls back on it for a context made without one.
extern struct Namespace namespaces[];
