// tests/support/test_insurer_access.h -- inside the fake insurer: the state of one connection being
// served and the gSOAP callbacks that reach the insurer through it. Only test_insurer*.cpp use it.
#pragma once

#include "test_insurer.h"

#include <string>

namespace soaptest {

// One connection being served: its context's user pointer.
struct TestInsurer::Connection {
    TestInsurer* insurer = nullptr;
    std::string wire; // bytes of the request being read
    int dripMs = 0;   // of the reply being sent
    std::string valueTail; // of the reply being sent
    // The element end hook appendingEnd stands in front of (the WS-Security plug-in's, or none).
    int (*savedEndOut)(struct soap*, const char*) = nullptr;
};

// The gSOAP callbacks reach the insurer through the connection context's user pointer.
struct InsurerAccess {
    static TestInsurer::Connection* of(struct soap* soap) { return static_cast<TestInsurer::Connection*>(soap->user); }

    // Keeps a copy of every byte the context reads, so tests see the request as it came.
    static size_t recordingRecv(struct soap* soap, char* buffer, size_t length);
    // Keeps a copy of every byte the context sends, before it goes out.
    static int recordingSend(struct soap* soap, const char* data, size_t length);
    // One byte at a time, a pause after each, until the data is out, the client has gone or the
    // insurer stops.
    static int drip(struct soap* soap, const char* data, size_t length, int dripMs);
    // Puts appendingEnd in front of the context's element end hook for the reply's valueTail.
    static void appendToValue(struct soap* soap, const std::string& tail);
    // Element end hook: writes the tail before </zuv:Value>, out of the signature's digest, then
    // ends the element as the hook it stands in front of would.
    static int appendingEnd(struct soap* soap, const char* tag);
    static int answer(struct soap* soap, zuv__RARATransaction* request, zuv__RARATransaction* response);
};

} // namespace soaptest
