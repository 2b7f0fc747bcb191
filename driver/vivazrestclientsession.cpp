// driver/vivazrestclientsession.cpp -- the REST session: TLS handshake on its own thread, the JSON
// request read over gSOAP's HTTP receive, the envelope sent back as JSON or an HTML error page.
#include "driver/vivazrestclientsession.h"

#include "driver/codepage.h"
#include "driver/vivazerr.h"
#include "relay/string_utils/string_utils.h"
#include "relay/thread/mutex.h"

#include <nlohmann/json.hpp>
#include <openssl/ssl.h>
#include <stdsoap2.h>

#include <sstream>

namespace {

// The REST settings of every listener come from this section.
const char* const kRestSection = "Listener";
const char* const kDefaultPath = "/dentalClaim";
const unsigned long kDefaultMaxRequestSize = 1024 * 1024;
const char* const kBadRequestPage = "<html><body>Bad Request</body></html>\n";
const char* const kNotFoundPage = "<html><body>Not Found</body></html>\n";
const char* const kDestinationPrefix = "Destination ";

// The configuration's section enumeration keeps one position for all its callers, so REST
// sessions take turns at it.
kvt::Mutex destinationLookupMutex("CVivazRestClientSession::destinationLookupMutex");

// A JSON string as it is; any other value in its JSON text form (100, true, null, {...}).
std::string textOf(const nlohmann::json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

unsigned long maxRequestSize(CConfig* cfg)
{
    const long size = cfg->getValueInt(kRestSection, "MaxRequestSize");
    return size > 0 ? static_cast<unsigned long>(size) : kDefaultMaxRequestSize;
}

} // namespace

void RestSessionCount::enter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_live;
}

void RestSessionCount::leave()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_live == 0)
        m_none.notify_all();
}

bool RestSessionCount::waitUntilNone(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_none.wait_for(lock, limit, [this] { return m_live == 0; });
}

RestSessionSlot::RestSessionSlot(std::shared_ptr<RestSessionCount> count) : m_count(std::move(count))
{
    if (m_count)
        m_count->enter();
}

RestSessionSlot::~RestSessionSlot()
{
    if (m_count)
        m_count->leave();
}

CVivazRestClientSession::CVivazRestClientSession(struct soap* connection, int sessionId, CLogger* log, CConfig* cfg,
                                                 const char* section, CServerSessions* pool,
                                                 std::shared_ptr<RestSessionCount> count)
    : RestSessionSlot(std::move(count)), CVivazClientSession(sessionId, log, cfg, section, pool),
      m_soapContext(connection),
      m_savedSend(connection->fsend), m_savedRecv(connection->frecv)
{
    m_requestPending = 1;
    // The listener may end (and free its TLS context) while this session still shakes hands or
    // talks: hold a reference of our own, released by the destructor.
    if (connection->ctx != nullptr)
        SSL_CTX_up_ref(connection->ctx);
    connection->user = this;
    connection->fsend = mysend;
    connection->frecv = myrecv;
}

CVivazRestClientSession::~CVivazRestClientSession()
{
    // The thread has ended (or never started): nothing else uses the connection now.
    SSL_CTX* tls = m_soapContext->ctx;
    // A session that ended before answering (failed handshake) still holds its connection.
    if (soap_valid_socket(m_soapContext->socket))
        soap_force_closesock(m_soapContext);
    m_soapContext->ctx = nullptr; // ours to release, never the context's
    soap_destroy(m_soapContext);
    soap_end(m_soapContext);
    soap_free(m_soapContext);
    if (tls != nullptr)
        SSL_CTX_free(tls);
}

int CVivazRestClientSession::mysend(struct soap* connection, const char* bytes, size_t length)
{
    auto* session = static_cast<CVivazRestClientSession*>(connection->user);
    std::istringstream data(std::string(bytes, length));
    session->logMessage(stringfmt("Sending %lu bytes to client", static_cast<unsigned long>(length)), &data);
    return session->m_savedSend(connection, bytes, length);
}

size_t CVivazRestClientSession::myrecv(struct soap* connection, char* buffer, size_t size)
{
    auto* session = static_cast<CVivazRestClientSession*>(connection->user);
    const size_t received = session->m_savedRecv(connection, buffer, size);
    if (received > 0) {
        std::istringstream data(std::string(buffer, received));
        session->logMessage(stringfmt("Received %lu bytes from client", static_cast<unsigned long>(received)), &data);
    }
    return received;
}

unsigned long CVivazRestClientSession::authenticateClient()
{
    if (m_soapContext->ctx == nullptr)
        return 0; // plain HTTP
    if (soap_ssl_accept(m_soapContext) == SOAP_OK)
        return 0;
    return setError(VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(m_soapContext->error), "", "");
}

// The body as received; 1033 unless it is whole, within MaxRequestSize and as long as its
// Content-Length says. gSOAP cuts a body at recv_maxlength without an error, so the cut-off is
// set well above the limit and the length compared here.
unsigned long CVivazRestClientSession::readBody(std::string& body)
{
    struct soap* s = m_soapContext;
    const unsigned long limit = maxRequestSize(getCfg());
    s->recv_maxlength = limit + 2 * SOAP_BUFLEN;
    if (soap_begin_recv(s) != SOAP_OK)
        return VIVAZ_READ_INPUT_ERROR;
    // The Content-Length, 0 without one (chunked); reading the body changes the context's copy.
    const ULONG64 declared = s->length;
    if (declared > limit)
        return VIVAZ_READ_INPUT_ERROR; // refused before reading it
    size_t length = 0;
    const char* raw = soap_http_get_body(s, &length);
    if (raw == nullptr || s->error != SOAP_OK || length > limit)
        return VIVAZ_READ_INPUT_ERROR;
    if (declared != 0 && length != declared)
        return VIVAZ_READ_INPUT_ERROR;
    if (soap_end_recv(s) != SOAP_OK)
        return VIVAZ_READ_INPUT_ERROR;
    body.assign(raw, length);
    return 0;
}

// The spelling of the configured section's id for requested (ids match without regard to case);
// requested itself when no such section exists (the framework then refuses the request).
std::string CVivazRestClientSession::configuredDestination(const std::string& requested)
{
    const std::string wanted = kDestinationPrefix + requested;
    CConfig* cfg = getCfg();
    kvt::MutexLock lock(destinationLookupMutex);
    for (std::string name = cfg->getFirstSectionName(); !name.empty(); name = cfg->getNextSectionName()) {
        if (strcmpi(name.c_str(), wanted.c_str()) == 0)
            return name.substr(wanted.size() - requested.size());
    }
    return requested;
}

namespace {

// 1034 unless request is an object holding "input" and "destination"; then the input text and the
// destination's requested id.
unsigned long membersOf(const nlohmann::json& request, std::string& input, std::string& destination)
{
    if (!request.is_object() || !request.contains("input") || !request.contains("destination"))
        return VIVAZ_REQUEST_INVALID;
    input = textOf(request["input"]);
    destination = textOf(request["destination"]);
    return 0;
}

} // namespace

unsigned long CVivazRestClientSession::recvRequestMsg()
{
    setResponseError(0, "");
    getInputMsg()->str("");
    setDestinationId("");
    m_receiveError = 0;

    std::string body;
    unsigned long rc = readBody(body);
    nlohmann::json request;
    if (rc == 0) {
        request = nlohmann::json::parse(body, nullptr, false);
        if (request.is_discarded())
            rc = VIVAZ_READ_INPUT_ERROR;
    }
    if (rc == 0) {
        std::string path = getCfg()->getValueStr(kRestSection, "Path");
        if (path.empty())
            path = kDefaultPath;
        if (path != m_soapContext->path)
            rc = VIVAZ_INVALID_URL_PATH;
    }
    std::string input;
    std::string destination;
    if (rc == 0)
        rc = membersOf(request, input, destination);
    if (rc == 0) {
        getInputMsg()->str(utf8ToCp850(input));
        setDestinationId(configuredDestination(destination));
        return 0;
    }
    m_receiveError = rc;
    return setError(rc, "", "");
}

void CVivazRestClientSession::sendPage(int status, const char* page)
{
    struct soap* s = m_soapContext;
    s->http_content = "text/html; charset=utf-8";
    s->omode = (s->omode & ~SOAP_IO) | SOAP_IO_STORE; // whole body first: a Content-Length goes out
    if (soap_response(s, SOAP_FILE + status) == SOAP_OK && soap_send(s, page) == SOAP_OK)
        soap_end_send(s);
    soap_closesock(s);
}

unsigned long CVivazRestClientSession::sendResponseMsg()
{
    const unsigned long e = m_receiveError != 0 ? m_receiveError : getError();
    if (e == VIVAZ_READ_INPUT_ERROR || e == VIVAZ_REQUEST_INVALID) {
        sendPage(400, kBadRequestPage);
        return e;
    }
    if (e == VIVAZ_INVALID_URL_PATH) {
        sendPage(404, kNotFoundPage);
        return e;
    }
    nlohmann::json answer;
    answer["output"] = cp850ToUtf8(getOutputMsg() != nullptr ? getOutputMsg()->str() : std::string());
    const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    struct soap* s = m_soapContext;
    s->http_content = "application/json; charset=utf-8";
    s->omode = (s->omode & ~SOAP_IO) | SOAP_IO_STORE;
    unsigned long rc = 0;
    if (soap_response(s, SOAP_FILE) != SOAP_OK || soap_send_raw(s, text.data(), text.size()) != SOAP_OK ||
        soap_end_send(s) != SOAP_OK) {
        soap_send_fault(s);
        rc = setError(VIVAZ_GENERAL_ERROR, "", "");
    }
    soap_closesock(s);
    return rc;
}
