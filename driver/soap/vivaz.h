// driver/soap/vivaz.h -- the insurers' web service as declared for soapcpp2 (not a C++ header: the
// build generates vivazStub.h, vivazH.h, vivazC.cpp, vivazClient.cpp and vivazServer.cpp from it).
//
// One operation: a CDAnet request goes in as <zuv:request>, the answer comes back as <zuv:response>,
// each holding <zuv:Format> and <zuv:Value>. SOAP 1.1, document style, literal use. The imports bring
// the header entries the WS-Addressing and WS-Security plug-ins fill (wsse:Security, wsa5:*), and
// the XML Signature, XML Encryption, SAML, WS-SecureConversation, duplex-channel and exclusive
// canonicalisation types those plug-ins read and write. The generator's import directory supplies
// them; they are used exactly as generated.

#import "wsse.h"    // WS-Security; pulls in wsu.h, xenc.h, ds.h, c14n.h, wsc.h, saml1.h, saml2.h
#import "ds.h"
#import "xenc.h"
#import "saml1.h"
#import "saml2.h"
#import "wsa5.h"    // WS-Addressing 2005/08 (accepts 2004/08 on input); declares chan:ChannelInstance
#import "wsc.h"
#import "c14n.h"

//gsoap zuv schema namespace:     urn:rara:v1
//gsoap zuv schema elementForm:   qualified
//gsoap zuv schema attributeForm: unqualified

// The endpoint here is only the generator's default: every call passes the configured endpoint.
//gsoap zuv service name:      RARAService
//gsoap zuv service type:      RARAServicePortType
//gsoap zuv service port:      https://localhost/rara
//gsoap zuv service namespace: urn:rara:v1
//gsoap zuv service transport: http://schemas.xmlsoap.org/soap/http

// The message of both directions. Strings are plain char pointers so that "none" (a null pointer)
// stays distinct from empty: a null Format is written as an empty element, and an answer without
// <zuv:Value> leaves Value null. Objects live in a gSOAP context (soap_new_zuv__RARATransaction) and
// go with its data; `soap` records that context.
class zuv__RARATransaction
{ public:
    char *Format 1;             // <zuv:Format>, exactly one
    char *Value 1;              // <zuv:Value>, exactly one: the CDAnet message in UTF-8
    struct soap *soap;
};

//gsoap zuv service method-style:       RARAService document
//gsoap zuv service method-encoding:    RARAService literal
//gsoap zuv service method-action:      RARAService urn:rara:v1:RARAService
//gsoap zuv service method-header-part: RARAService wsa5__MessageID
//gsoap zuv service method-header-part: RARAService wsa5__RelatesTo
//gsoap zuv service method-header-part: RARAService wsa5__From
//gsoap zuv service method-header-part: RARAService wsa5__ReplyTo
//gsoap zuv service method-header-part: RARAService wsa5__FaultTo
//gsoap zuv service method-header-part: RARAService wsa5__To
//gsoap zuv service method-header-part: RARAService wsa5__Action
//gsoap zuv service method-header-part: RARAService wsse__Security
int __zuv__RARAService(zuv__RARATransaction *zuv__request,     // body element <zuv:request>
                       zuv__RARATransaction *zuv__response);   // body element <zuv:response>
