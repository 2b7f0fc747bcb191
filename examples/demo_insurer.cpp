// examples/demo_insurer.cpp -- a local stand-in for an insurer's claims web service, for trying the
// daemon without a real insurer and for the load run: the tests' insurer as a small program.
//
//   vivaz_demo_insurer [--save-request FILE] [--client-ca CA_FILE] [--sign CA_FILE [--require-signature]]
//                      ANSWER_FILE [CERT_FILE KEY_FILE]
//
// Serves the SOAP operation on 127.0.0.1 at a port the kernel picks (HTTPS with the given server
// certificate and key, else plain HTTP), every connection on a thread of its own, and answers every
// claim with the CDAnet version 4 message in ANSWER_FILE (code page 850, as CDAnet files are; it goes
// out in UTF-8). Prints "endpoint <url>" once it listens, then one line per request (while they come
// slowly enough to list; a count otherwise), and stops on SIGINT or SIGTERM. It keeps only the last
// few requests, so a long load run does not grow it.
//   --save-request FILE  keeps the first request's SOAP envelope in FILE, its SOAPAction in
//                        FILE.action, and its Format and Value in FILE.format and FILE.value.
//   --client-ca CA_FILE  TLS clients must present a certificate CA_FILE vouches for.
//   --sign CA_FILE       WS-Security as insurers speak it: X.509 tokens of requests are checked
//                        against CA_FILE, answers are signed with CERT_FILE and KEY_FILE.
//   --require-signature  with --sign: a request must carry a signature that verifies.
#include "test_insurer.h"

#include "driver/codepage.h"
#include "relay/fileio/fileutil.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

// The answer file without the line ends an editor leaves at its end: a CDAnet message has none.
bool readAnswer(const std::string& name, std::string& text)
{
    if (!readWholeFile(name, text)) return false;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return true;
}

void saveRequest(const soaptest::ReceivedRequest& request, const std::string& name)
{
    const size_t body = request.wire.find("\r\n\r\n");
    std::ofstream(name, std::ios::binary) << (body == std::string::npos ? "" : request.wire.substr(body + 4));
    std::ofstream(name + ".action", std::ios::binary) << request.soapAction;
    std::ofstream(name + ".format", std::ios::binary) << request.format;
    std::ofstream(name + ".value", std::ios::binary) << request.value;
}

struct Arguments {
    std::string saveName;
    std::string clientCa;
    std::string signingCa;
    bool requireSignature = false;
    std::vector<std::string> files; // ANSWER_FILE [CERT_FILE KEY_FILE]
};

bool parse(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued = arg == "--save-request" || arg == "--client-ca" || arg == "--sign";
        if (valued && i + 1 >= argc) return false;
        if (arg == "--save-request")
            args.saveName = argv[++i];
        else if (arg == "--client-ca")
            args.clientCa = argv[++i];
        else if (arg == "--sign")
            args.signingCa = argv[++i];
        else if (arg == "--require-signature")
            args.requireSignature = true;
        else
            args.files.push_back(arg);
    }
    return args.files.size() == 1 || args.files.size() == 3;
}

// Lists the requests that came since the last report, as far as the insurer still holds them.
size_t report(const soaptest::TestInsurer& insurer, size_t reported)
{
    size_t count = 0;
    const std::vector<soaptest::ReceivedRequest> held = insurer.received(count);
    if (count == reported) return reported;
    const size_t firstHeld = count - held.size();
    if (reported < firstHeld) std::printf("%zu requests so far\n", count);
    for (size_t i = std::max(reported, firstHeld); i < count; ++i)
        std::printf("request %zu: format %s, %zu characters\n", i + 1, held[i - firstHeld].format.c_str(),
                    held[i - firstHeld].value.size());
    std::fflush(stdout);
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (!parse(argc, argv, args)) {
        std::fprintf(stderr, "usage: vivaz_demo_insurer [--save-request FILE] [--client-ca CA_FILE] "
                             "[--sign CA_FILE [--require-signature]] ANSWER_FILE [CERT_FILE KEY_FILE]\n");
        return 2;
    }
    std::string answer;
    if (!readAnswer(args.files[0], answer)) {
        std::fprintf(stderr, "cannot read %s\n", args.files[0].c_str());
        return 1;
    }
    soaptest::InsurerOptions options;
    options.recordLimit = 16;
    if (args.files.size() == 3) {
        options.certFile = args.files[1];
        options.keyFile = args.files[2];
        options.clientCaFile = args.clientCa;
        if (!args.signingCa.empty()) {
            options.security.enabled = true;
            options.security.caFile = args.signingCa;
            options.security.certFile = args.files[1];
            options.security.keyFile = args.files[2];
            options.security.requireSignature = args.requireSignature;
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
    bool saved = args.saveName.empty();
    while (stopRequested == 0) {
        ::usleep(200 * 1000);
        size_t count = 0;
        const std::vector<soaptest::ReceivedRequest> held = insurer.received(count);
        if (!saved && count > 0) {
            // The first request, when the record still holds it.
            if (count == held.size()) saveRequest(held.front(), args.saveName);
            saved = true;
        }
        reported = report(insurer, reported);
    }
    insurer.stop();
    return 0;
}
