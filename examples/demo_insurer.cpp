// examples/demo_insurer.cpp -- a local stand-in for an insurer's claims web service, for trying the
// daemon without a real insurer: the tests' insurer as a small program.
//
//   vivaz_demo_insurer [--save-request FILE] [--sign CA_FILE] ANSWER_FILE [CERT_FILE KEY_FILE]
//
// Serves the SOAP operation on 127.0.0.1 at a port the kernel picks (HTTPS with the given server
// certificate and key, else plain HTTP) and answers every claim with the CDAnet version 4 message
// in ANSWER_FILE (code page 850, as CDAnet files are; it goes out in UTF-8). Prints "endpoint <url>" once it listens, then one line per request, and stops on
// SIGINT or SIGTERM. --save-request keeps the first request's SOAP envelope in FILE and its
// SOAPAction in FILE.action, so that a load test can replay it straight to an insurer. --sign
// speaks WS-Security as insurers do: signed requests are verified against CA_FILE and answers are
// signed with CERT_FILE and KEY_FILE.
#include "test_insurer.h"

#include "driver/codepage.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

bool readWhole(const char* name, std::string& text)
{
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return true;
}

// The envelope of a request as it came on the wire: the text after the HTTP head.
void saveRequest(const soaptest::ReceivedRequest& request, const std::string& name)
{
    const size_t body = request.wire.find("\r\n\r\n");
    std::ofstream(name, std::ios::binary) << (body == std::string::npos ? "" : request.wire.substr(body + 4));
    std::ofstream(name + ".action", std::ios::binary) << request.soapAction;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string saveName;
    std::string signingCa;
    while (argc > 2 && (std::string(argv[1]) == "--save-request" || std::string(argv[1]) == "--sign")) {
        (std::string(argv[1]) == "--sign" ? signingCa : saveName) = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: vivaz_demo_insurer [--save-request FILE] [--sign CA_FILE] ANSWER_FILE [CERT_FILE KEY_FILE]\n");
        return 2;
    }
    std::string answer;
    if (!readWhole(argv[1], answer)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    soaptest::InsurerOptions options;
    if (argc == 4) {
        options.certFile = argv[2];
        options.keyFile = argv[3];
        if (!signingCa.empty()) {
            options.security.enabled = true;
            options.security.caFile = signingCa;
            options.security.certFile = argv[2];
            options.security.keyFile = argv[3];
            options.security.requireSignature = false;
        }
    }
    // Answers carry WS-Addressing headers; with --sign they are signed along with the body.
    options.wsAddressing = true;
    soaptest::TestInsurer insurer(options);
    insurer.pushReply(soaptest::ScriptedReply::response("CDANET4", cp850ToUtf8(answer)));
    if (!insurer.start()) {
        std::fprintf(stderr, "cannot start: %s\n", insurer.error().c_str());
        return 1;
    }
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    std::printf("endpoint %s\n", insurer.endpoint().c_str());
    std::fflush(stdout);

    size_t reported = 0;
    while (stopRequested == 0) {
        ::usleep(200 * 1000);
        const auto received = insurer.received();
        if (reported == 0 && !received.empty() && !saveName.empty()) saveRequest(received[0], saveName);
        for (; reported < received.size(); ++reported)
            std::printf("request %zu: format %s, %zu characters\n", reported + 1, received[reported].format.c_str(),
                        received[reported].value.size());
        std::fflush(stdout);
    }
    insurer.stop();
    return 0;
}
