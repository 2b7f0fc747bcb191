// fuzz/soap_answer_fuzzer.cpp -- libFuzzer target for the SOAP session's answer handling: any bytes
// as the insurer's HTTP answer to one call, read by a destination session from a plain-HTTP insurer
// on 127.0.0.1 served by a thread of this target (each connection gets the answer whole, then the
// end of the stream), through the fault classification,
// the retry (every attempt reads the same answer), the value extraction and the conversion into
// code page 850. Each answer goes to two destinations: "plain" takes answers as they come, "signed"
// has WS-Security's signature check armed (no answer made here can carry a signature it accepts).
//
// Checks, against a separate reading of the same bytes as an XML tree (gSOAP's DOM, which knows
// nothing of the service's types):
//  - a call that reports success leaves no error in the session, and a failure is kept as the
//    session's error with the input message left empty;
//  - an answer whose Body starts with a SOAP Fault is never a success (a Fault after the <response>
//    is left out: gSOAP refuses a well-formed one, but takes the answer before a broken one);
//  - a success leaves the <Value> of the Body's <response> in the input message, in code page 850
//    (utf8ToCp850), and nothing else (compared where the answer is well-formed UTF-8 without
//    controls other than tab, LF and CR, see wellFormedText); without a <response> it leaves no
//    answer (a success "without answer", which the office's parse of the empty answer then
//    refuses). It may read less than the tree, never something else: on markup outside the
//    service's schema (text beside the <response>'s elements, a tag broken by a '<') gSOAP's typed
//    reader skips what the tree still reads as elements, and leaves no answer there either;
//  - the signed destination never takes a value from an answer that carries no signature at all.
#include "driver/codepage.h"
#include "driver/soap/binding.h"
#include "driver/vivazsoapserversession.h"
#include "fuzz_signals.h"
#include "relay/config/config.h"
#include "relay/msgpart/msgenvelope.h"
#include "support/loopback.h"
#include "support/test_certs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace {

// The answer the tree is read from, a part at a time.
struct AnswerReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;

    size_t read(char* buffer, size_t length)
    {
        const size_t n = std::min(length, size - at);
        std::memcpy(buffer, data + at, n);
        at += n;
        return n;
    }
};

AnswerReader g_tree;

size_t readTreeAnswer(struct soap*, char* buffer, size_t length)
{
    return g_tree.read(buffer, length);
}

// The insurer: accepts on 127.0.0.1 on a thread of its own, one connection at a time, and answers
// each with the current answer whole, whatever was asked; then it ends its side of the stream and
// reads what the session still sends until the session closes (so no unread request turns the close
// into a reset that could cut the answer short). Lives as long as the process.
class AnswerServer {
public:
    AnswerServer()
    {
        if (!m_listener.ok()) std::abort();
        std::thread([this] { serve(); }).detach();
    }

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_listener.port()) + "/rara"; }

    // The answer of every connection from now on (a copy: a connection may still be sending it
    // after the call that read it has returned).
    void answerWith(const uint8_t* data, size_t size)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_answer.assign(reinterpret_cast<const char*>(data), size);
    }

private:
    void serve()
    {
        for (;;) {
            const int fd = m_listener.acceptFd(-1);
            if (fd < 0) continue;
            answer(fd);
            ::close(fd);
        }
    }

    void answer(int fd)
    {
        std::string answer;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            answer = m_answer;
        }
        loopback::writeAll(fd, answer);
        ::shutdown(fd, SHUT_WR);
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    }

    loopback::Listener m_listener;
    std::mutex m_mutex;   // guards m_answer
    std::string m_answer; // guarded by m_mutex
};

AnswerServer& answerServer()
{
    static AnswerServer* server = new AnswerServer; // its thread runs until the process ends
    return *server;
}

void check(bool condition)
{
    if (!condition) std::abort();
}

// The provider's certificate and key (one PEM file) and the CA of the certificate-file mode, made
// once in a temporary directory that goes at exit.
struct ProviderFiles {
    testcerts::TempDir dir;
    testcerts::TestCA ca{"Answer Fuzz CA"};
    std::string caFile = ca.writeCaFile(dir.path(), "ca");
    std::string providerFile = dir.file("provider.pem");

    ProviderFiles()
    {
        testcerts::CertRequest request;
        request.commonName = "Provider";
        const testcerts::IssuedFiles issued = ca.issue(dir.path(), "provider", request);
        std::ofstream out(providerFile, std::ios::binary);
        for (const std::string& part : {issued.certFile, issued.keyFile}) {
            std::ifstream in(part, std::ios::binary);
            out << in.rdbuf();
        }
    }
};

std::unique_ptr<CConfig> makeConfig(const ProviderFiles& files)
{
    auto cfg = std::make_unique<CConfig>();
    cfg->setValue("Main", "PayloadType", "CDAnet");
    cfg->setValue("Main", "ReadWriteTimeout", "30");
    cfg->setValue("Main", "ConnectTimeout", "30");
    for (const char* section : {"Destination plain", "Destination signed"}) {
        cfg->setValue(section, "endPoint", answerServer().endpoint());
        cfg->setValue(section, "CACertificateFile", files.caFile);
        cfg->setValue(section, "CertificateFile", files.providerFile);
        cfg->setValue(section, "MaxRetries", "1");
    }
    cfg->setValue("Destination signed", "WS-Security", "1");
    return cfg;
}

// --- the same answer read as an XML tree ---------------------------------------------------------------

const char* localName(const char* name)
{
    if (name == nullptr) return "";
    const char* colon = std::strrchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

const soap_dom_element* child(const soap_dom_element* parent, const char* local)
{
    for (const soap_dom_element* e = parent != nullptr ? parent->elts : nullptr; e != nullptr; e = e->next)
        if (std::strcmp(localName(e->name), local) == 0) return e;
    return nullptr;
}

// gSOAP sets aside as much memory as an answer's Content-Length says before reading its body; the
// tree is read only from answers the sessions would read too (at most 4 MB, a plain number).
int (*g_treeParseHeader)(struct soap*, const char*, const char*) = nullptr;

int refuseLongTree(struct soap* context, const char* key, const char* value)
{
    if (key != nullptr && soap_tag_cmp(key, "Content-Length") == 0) {
        const std::string length = value != nullptr ? value : "";
        const size_t first = length.find_first_not_of(' ');
        const size_t last = length.find_last_not_of(' ');
        const std::string digits = first == std::string::npos ? "" : length.substr(first, last - first + 1);
        if (digits.empty() || digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(digits) > 4UL * 1024 * 1024)
            return SOAP_LENGTH;
    }
    return g_treeParseHeader(context, key, value);
}

struct SoapFree {
    void operator()(struct soap* context) const
    {
        soap_destroy(context);
        soap_end(context);
        soap_free(context);
    }
};

// What the tree says the answer is.
struct TreeView {
    bool read = false;     // the HTTP answer and its XML were read whole
    bool fault = false;    // the Body's first element is a <Fault>
    bool response = false; // the Body's first element is a <response>
    std::string value;     // its <Value>'s text, UTF-8
};

TreeView readTree(const uint8_t* data, size_t size)
{
    static const std::unique_ptr<struct soap, SoapFree> owner = [] {
        std::unique_ptr<struct soap, SoapFree> made(soap_new1(SOAP_C_UTFSTRING));
        if (made == nullptr) std::abort();
        soap_set_namespaces(made.get(), namespaces);
        made->frecv = readTreeAnswer;
        g_treeParseHeader = made->fparsehdr;
        made->fparsehdr = refuseLongTree;
        return made;
    }();
    struct soap* const context = owner.get();
    TreeView view;
    g_tree = AnswerReader{data, size, 0};
    soap_begin(context);
    soap_dom_element root;
    soap_default_xsd__anyType(context, &root);
    if (soap_begin_recv(context) == SOAP_OK && soap_in_xsd__anyType(context, nullptr, &root, nullptr) != nullptr &&
        soap_end_recv(context) == SOAP_OK) {
        view.read = true;
        const bool envelope = std::strcmp(localName(root.name), "Envelope") == 0;
        const soap_dom_element* body = envelope ? child(&root, "Body") : nullptr;
        const soap_dom_element* first = body != nullptr ? body->elts : nullptr;
        view.fault = first != nullptr && std::strcmp(localName(first->name), "Fault") == 0;
        view.response = first != nullptr && std::strcmp(localName(first->name), "response") == 0;
        const soap_dom_element* value = view.response ? child(first, "Value") : nullptr;
        if (value != nullptr && value->text != nullptr) view.value = value->text;
    }
    soap_destroy(context);
    soap_end(context);
    return view;
}

// --- the answer through a destination session ------------------------------------------------------------

struct Outcome {
    unsigned long status = 0;
    unsigned long error = 0; // the session's error afterwards
    std::string answer;      // the input message afterwards
};

// A destination session made once and reused for every answer, as the pool reuses it for the
// requests of its destination; each call starts as the client session starts it (no error, no answer).
class Destination {
public:
    Destination(CConfig* cfg, const char* name)
        : m_section(std::string("Destination ") + name), m_session(name, 1, nullptr, cfg, m_section.c_str())
    {
        if (m_session.configure() != 0) std::abort();
    }

    Outcome call(const uint8_t* data, size_t size)
    {
        m_session.setError(0, "", "");
        m_session.getInputMsg()->str("");
        answerServer().answerWith(data, size);
        Outcome outcome;
        outcome.status = m_session.sendRequestMsg();
        outcome.error = m_session.getError();
        outcome.answer = m_session.getInputMsg()->str();
        return outcome;
    }

private:
    std::string m_section;
    CVivazSoapServerSession m_session;
};

// No control character but tab, line feed and carriage return (none is a character of XML), and
// every other byte part of a well-formed UTF-8 sequence. The tree and the session's reader part
// ways on other bytes (the tree reads a stray byte as Latin-1 and drops zero bytes and other
// controls, the session keeps them), so only such answers have their value compared.
bool wellFormedText(const uint8_t* data, size_t size)
{
    size_t i = 0;
    while (i < size) {
        const uint8_t lead = data[i];
        if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') return false;
        const size_t extra = lead < 0x80             ? 0
                             : (lead & 0xE0) == 0xC0 ? 1
                             : (lead & 0xF0) == 0xE0 ? 2
                             : (lead & 0xF8) == 0xF0 ? 3
                                                     : 4;
        if (extra == 4 || (extra != 0 && lead < 0xC2) || i + extra >= size) return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((data[i + k] & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

bool contains(const uint8_t* data, size_t size, const char* word)
{
    const auto* end = data + size;
    return std::search(data, end, word, word + std::strlen(word)) != end;
}

void checkOutcome(const Outcome& outcome, const TreeView& tree, bool compareValue)
{
    if (outcome.status != 0) {
        check(outcome.error == outcome.status);
        check(outcome.answer.empty());
        return;
    }
    check(outcome.error == 0);
    if (!tree.read) return;
    check(!tree.fault);
    if (!tree.response)
        check(outcome.answer.empty());
    else if (compareValue && !outcome.answer.empty())
        check(outcome.answer == utf8ToCp850(tree.value));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    giveSignalsToFuzzer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const ProviderFiles files;
    static const std::unique_ptr<CConfig> cfg = makeConfig(files);
    const TreeView tree = readTree(data, size);
    const bool compareValue = wellFormedText(data, size);
    static Destination plain(cfg.get(), "plain");
    static Destination signedAnswers(cfg.get(), "signed");
    checkOutcome(plain.call(data, size), tree, compareValue);
    const Outcome signedOutcome = signedAnswers.call(data, size);
    checkOutcome(signedOutcome, tree, compareValue);
    if (!contains(data, size, "Signature")) check(signedOutcome.answer.empty());
    return 0;
}
