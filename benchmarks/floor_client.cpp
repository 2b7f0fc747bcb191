// benchmarks/floor_client.cpp -- the floor of the load run: the insurer's web service called directly,
// doing per call what any submitting program must do, on as many threads as there are clients.
//
//   vivaz_floor_client ENDPOINT FORMAT_FILE VALUE_FILE PROVIDER_PEM CA_FILE CONCURRENCY TOTAL [--sign]
//
// Each thread owns one gSOAP context with a TLS client context made once: the provider's certificate
// and key from PROVIDER_PEM, the insurer checked against CA_FILE and its host, sessions resumed as
// gSOAP resumes them. Every call builds its request afresh: WS-Addressing headers with a new message
// id, the provider's X.509 token, with --sign a new RSA-SHA1 signature over the Body (as the daemon
// sends in certificate-file mode; in key-store mode it sends the token unsigned), and it requires the
// answer to be signed with a token CA_FILE vouches for. A call counts as ok when the answer carries a
// non-empty Value.
//
// Prints one line: "ok=<n> failed=<n> seconds=<s> per_second=<r> p50_ms=<ms> p99_ms=<ms> cpu_ms=<ms>",
// cpu_ms being this process's user and system time for the whole run.
#include "load_stats.h"
#include "driver/soap/binding.h"

#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kAction = "urn:rara:v1:RARAService";

struct Settings {
    std::string endpoint;
    std::string format;
    std::string value;
    std::string providerPem;
    std::string caFile;
    bool sign = false;
};


std::string readFile(const char* name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", name);
        std::exit(2);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


// One client: its context, made once, and its calls.
class Client {
public:
    explicit Client(const Settings& settings) : m_settings(settings)
    {
        m_soap = soap_new1(SOAP_C_UTFSTRING | SOAP_XML_CANONICAL);
        soap_set_namespaces(m_soap, namespaces);
        soap_register_plugin(m_soap, soap_wsa);
        soap_register_plugin(m_soap, soap_wsse);
        m_soap->socket_flags = MSG_NOSIGNAL;
        m_soap->connect_timeout = m_soap->recv_timeout = m_soap->send_timeout = 30;
        if (soap_ssl_client_context(m_soap, SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION, settings.providerPem.c_str(), "",
                                    settings.caFile.c_str(), nullptr, nullptr) != SOAP_OK) {
            soap_print_fault(m_soap, stderr);
            std::exit(2);
        }
        FILE* pem = std::fopen(settings.providerPem.c_str(), "r");
        if (pem != nullptr) {
            m_cert = PEM_read_X509(pem, nullptr, nullptr, nullptr);
            std::rewind(pem);
            m_key = PEM_read_PrivateKey(pem, nullptr, nullptr, nullptr);
            std::fclose(pem);
        }
        if (m_cert == nullptr || m_key == nullptr) {
            std::fprintf(stderr, "cannot read the provider's certificate and key\n");
            std::exit(2);
        }
    }
    ~Client()
    {
        soap_destroy(m_soap);
        soap_end(m_soap);
        soap_free(m_soap);
        X509_free(m_cert);
        EVP_PKEY_free(m_key);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool call()
    {
        struct soap* soap = m_soap;
        soap_wsse_delete_Security(soap);
        soap_wsse_verify_done(soap);
        soap_wsa_request(soap, soap_wsa_rand_uuid(soap), m_settings.endpoint.c_str(), kAction);
        soap_wsa_add_ReplyTo(soap, soap_wsa_anonymousURI);
        soap_wsse_add_BinarySecurityTokenX509(soap, "X509Token", m_cert);
        soap_wsse_add_KeyInfo_SecurityTokenReferenceX509(soap, "#X509Token");
        if (m_settings.sign && soap_wsse_sign_body(soap, SOAP_SMD_SIGN_RSA_SHA1, m_key, 0) != SOAP_OK) return false;
        soap_wsse_verify_auto(soap, SOAP_SMD_NONE, nullptr, 0);
        zuv__RARATransaction* request = soap_new_zuv__RARATransaction(soap, -1);
        zuv__RARATransaction* response = soap_new_zuv__RARATransaction(soap, -1);
        request->Format = soap_strdup(soap, m_settings.format.c_str());
        request->Value = soap_strdup(soap, m_settings.value.c_str());
        const int rc = soap_call___zuv__RARAService(soap, m_settings.endpoint.c_str(), kAction, request, response);
        const bool ok = rc == SOAP_OK && response->Value != nullptr && *response->Value != '\0';
        if (!ok && std::getenv("FLOOR_VERBOSE") != nullptr) soap_print_fault(soap, stderr);
        soap_destroy(soap);
        soap_end(soap);
        return ok;
    }

private:
    const Settings& m_settings;
    struct soap* m_soap = nullptr;
    X509* m_cert = nullptr;
    EVP_PKEY* m_key = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 8) {
        std::fprintf(stderr,
                     "usage: %s ENDPOINT FORMAT_FILE VALUE_FILE PROVIDER_PEM CA_FILE CONCURRENCY TOTAL [--sign]\n",
                     argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    Settings settings;
    settings.endpoint = argv[1];
    settings.format = readFile(argv[2]);
    settings.value = readFile(argv[3]);
    settings.providerPem = argv[4];
    settings.caFile = argv[5];
    const int concurrency = std::max(1, std::atoi(argv[6]));
    const int total = std::max(1, std::atoi(argv[7]));
    settings.sign = argc > 8 && std::string(argv[8]) == "--sign";
    soap_ssl_init();

    // The clients' contexts are made before the clock starts: a submitting program makes them once.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < concurrency; ++i) clients.push_back(std::make_unique<Client>(settings));
    std::atomic<int> next{0};
    loadstats::Totals totals;
    const double cpuBefore = loadstats::cpuMilliseconds();
    const auto begin = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < concurrency; ++i) {
        threads.emplace_back([&, i] {
            Client& client = *clients[static_cast<size_t>(i)];
            while (next.fetch_add(1) < total) {
                const auto started = Clock::now();
                const bool ok = client.call();
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                totals.add(ok, ms);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    totals.print(seconds, loadstats::cpuMilliseconds() - cpuBefore);
    return totals.failed() == 0 ? 0 : 1;
}
