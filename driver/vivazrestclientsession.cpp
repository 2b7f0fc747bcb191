// driver/vivazrestclientsession.cpp -- the REST session: TLS handshake on its own thread, the JSON
// request read over gSOAP's HTTP receive, the envelope sent back as JSON or an HTML error page.
#include "driver/vivazrestclientsession.h"

#include "driver/codepage.h"
#include "driver/vivazerr.h"
#include "relay/string_utils/string_utils.h"
#include "relay/thread/threadguard.h"

#include <nlohmann/json.hpp>
#include <openssl/ssl.h>
#include <stdsoap2.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

// The REST settings of every listener come from this section.
const char* const kRestSection = "Listener";
const char* const kDefaultPath = "/dentalClaim";
const unsigned long kDefaultMaxRequestSize = 1024UL * 1024;
// Seconds from the accept to the end of the request's header (the TLS handshake included), unless
// [Listener] HeaderTimeout says otherwise; a real client needs a fraction of a second. At most
// kMaxHeaderTimeout, so that the time left fits gSOAP's time-out in microseconds.
const long kDefaultHeaderTimeout = 10;
const long kMaxHeaderTimeout = 2000;
const char* const kBadRequestPage = "<html><body>Bad Request</body></html>\n";
const char* const kNotFoundPage = "<html><body>Not Found</body></html>\n";
const char* const kDestinationPrefix = "Destination ";
// Deepest nesting of arrays and objects a request may have. A claim needs 1; the limit keeps the
// JSON value and anything that walks it (its text form recurses per level) far from the stack's end.
const int kMaxJsonDepth = 64;
// Refuses the request being read: what a header or method hook returns to end the receive.
const int kRefused = SOAP_HTTP_METHOD;

// A JSON string as it is; any other value in its JSON text form (100, true, null, {...}).
std::string textOf(const nlohmann::json& value)
{
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The header's time: HeaderTimeout, or the connection's read time-out (seconds) when shorter.
std::chrono::seconds headerTimeout(CConfig* cfg, int readTimeout)
{
    long seconds = cfg->getValueInt(kRestSection, "HeaderTimeout");
    seconds = seconds > 0 ? std::min(seconds, kMaxHeaderTimeout) : kDefaultHeaderTimeout;
    return std::chrono::seconds(readTimeout > 0 ? std::min<long>(seconds, readTimeout) : seconds);
}

unsigned long maxRequestSize(CConfig* cfg)
{
    const long size = cfg->getValueInt(kRestSection, "MaxRequestSize");
    return size > 0 ? static_cast<unsigned long>(size) : kDefaultMaxRequestSize;
}

// Whether no array or object in text lies more than limit levels deep. One pass over the brackets
// outside strings, no recursion, before the parser sees the text. Text that is not JSON may pass:
// the parser then refuses it at its first error, before it could nest deeper than counted here.
bool nestingWithin(const std::string& text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

bool namesAre(const char* name, const char* wanted)
{
    // gSOAP's own matching, which acts on the header: it takes any character in place of a '-'
    // ("Content_Length" is a Content-Length to it), so a plain comparison would let such a name by.
    return name != nullptr && soap_tag_cmp(name, wanted) == 0;
}

// value without the blanks and tabs around it.
std::string trimmed(const char* value)
{
    std::string text = value != nullptr ? value : "";
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool allDigits(const std::string& text)
{
    if (text.empty()) return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The answer to any method but POST: the receive fails, and the session answers with its page.
int refuseMethod(struct soap*)
{
    return kRefused;
}

} // namespace

void RestSessionCount::enter(const std::string& client)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_live;
    ++m_clients[client].live;
}

void RestSessionCount::leave(const std::string& client, bool holdsShare)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_live;
    if (holdsShare) dropClient(client);
    m_left.notify_all();
}

void RestSessionCount::leaveShare(const std::string& client)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    dropClient(client);
}

// Called with m_mutex held.
void RestSessionCount::dropClient(const std::string& client)
{
    const auto entry = m_clients.find(client);
    if (entry != m_clients.end() && --entry->second.live <= 0) m_clients.erase(entry);
}

RestSessionCount::Share RestSessionCount::shareOf(const std::string& client, int share)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_clients.find(client);
    if (entry == m_clients.end() || entry->second.live < share) {
        if (entry != m_clients.end()) entry->second.refused = false;
        return Share::within;
    }
    if (entry->second.refused) return Share::stillReached;
    entry->second.refused = true;
    return Share::reached;
}

bool RestSessionCount::waitUntilNone(std::chrono::milliseconds limit)
{
    return waitUntilBelow(1, limit);
}

bool RestSessionCount::waitUntilBelow(int most, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_left.wait_for(lock, limit, [this, most] { return m_live < most; });
}

RestSessionSlot::RestSessionSlot(std::shared_ptr<RestSessionCount> count, std::string client)
    : m_count(std::move(count)), m_client(std::move(client))
{
    if (m_count) m_count->enter(m_client);
}

RestSessionSlot::~RestSessionSlot()
{
    if (m_count) m_count->leave(m_client, m_holdsShare);
}

void RestSessionSlot::answering()
{
    if (m_count && m_holdsShare) m_count->leaveShare(m_client);
    m_holdsShare = false;
}

CVivazRestClientSession::CVivazRestClientSession(struct soap* connection, int sessionId, CLogger* log, CConfig* cfg,
                                                 const char* section, CServerSessions* pool,
                                                 std::shared_ptr<RestSessionCount> count)
    : RestSessionSlot(std::move(count), connection->host),
      CVivazClientSession(sessionId, log, cfg, section, pool),
      m_soapContext(connection),
      m_savedSend(connection->fsend),
      m_savedRecv(connection->frecv),
      m_savedParseHeader(connection->fparsehdr),
      m_headerDeadline(std::chrono::steady_clock::now() + headerTimeout(cfg, connection->recv_timeout))
{
    m_requestPending = 1;
    // The listener may end (and free its TLS context) while this session still shakes hands or
    // talks: hold a reference of our own, released by the destructor.
    if (connection->ctx != nullptr) SSL_CTX_up_ref(connection->ctx);
    connection->user = this;
    connection->fsend = mysend;
    connection->frecv = myrecv;
    connection->fparsehdr = checkHeader;
    // gSOAP would answer HEAD and OPTIONS itself (200, empty) and read PUT and PATCH as a POST.
    connection->fget = refuseMethod;
    connection->fhead = refuseMethod;
    connection->fopt = refuseMethod;
    connection->fput = refuseMethod;
    connection->fpatch = refuseMethod;
    connection->fdel = refuseMethod;
}

CVivazRestClientSession::~CVivazRestClientSession()
{
    // The thread has ended (or never started): nothing else uses the connection now. A session
    // that ended before answering (failed handshake) still holds it.
    releaseConnection();
}

// Closes the connection if it is open, then frees its context (buffers, TLS connection) and our
// reference to the listener's TLS context. The session holds no connection afterwards.
void CVivazRestClientSession::releaseConnection()
{
    if (!m_soapContext) return;
    SSL_CTX* tls = m_soapContext->ctx;
    if (soap_valid_socket(m_soapContext->socket)) soap_force_closesock(m_soapContext.get());
    m_soapContext->ctx = nullptr; // ours to release, never the context's
    m_soapContext.reset();
    if (tls != nullptr) SSL_CTX_free(tls);
}

// One request per connection: once its answer is out the connection ends, and what it held goes
// at once rather than with the session, which lives on through the release pause.
void CVivazRestClientSession::endConnection()
{
    soap_closesock(m_soapContext.get());
    releaseConnection();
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
    if (session->m_headerScan.state() != RestHeaderScan::State::complete) return session->receiveHeader(buffer, size);
    const size_t received = session->m_savedRecv(connection, buffer, size);
    session->logReceived(buffer, received);
    return received;
}

void CVivazRestClientSession::logReceived(const char* bytes, size_t length)
{
    if (length == 0) return;
    std::istringstream data(std::string(bytes, length));
    logMessage(stringfmt("Received %lu bytes from client", static_cast<unsigned long>(length)), &data);
}

size_t CVivazRestClientSession::receiveHeader(char* buffer, size_t size)
{
    if (m_headerRefused) return 0;
    struct soap* s = m_soapContext.get();
    size_t received = 0;
    if (!headerLate()) {
        const int timeout = s->recv_timeout;
        s->recv_timeout = headerTimeLeft();
        received = m_savedRecv(s, buffer, size);
        s->recv_timeout = timeout;
    }
    logReceived(buffer, received);
    if (received == 0 && headerLate()) {
        m_headerRefused = true;
        writeLog(logInfo, "Request header not complete in time: connection closed", nullptr);
    } else if (m_headerScan.feed(buffer, received) == RestHeaderScan::State::malformed) {
        m_headerRefused = true;
        writeLog(logInfo, "Malformed request header refused", nullptr);
        return 0;
    }
    return received;
}

bool CVivazRestClientSession::headerLate() const
{
    return std::chrono::steady_clock::now() >= m_headerDeadline;
}

int CVivazRestClientSession::headerTimeLeft() const
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(m_headerDeadline -
                                                                            std::chrono::steady_clock::now());
    return -static_cast<int>(std::max<std::chrono::microseconds::rep>(left.count(), 1));
}

// Each header passes here before gSOAP reads it. Refused: a body coding gSOAP would undo itself
// (Content-Encoding: a small gzip body can inflate without bound, past every size check), a
// transfer coding other than chunked, a Content-Length that is not a plain number (gSOAP would read
// "-1" as the largest length), and a second length or a length beside chunked (two framings of one
// body: the classic way to smuggle a second request past a proxy).
int CVivazRestClientSession::checkHeader(struct soap* connection, const char* key, const char* value)
{
    auto* session = static_cast<CVivazRestClientSession*>(connection->user);
    if (namesAre(key, "Content-Encoding")) {
        const std::string coding = trimmed(value);
        return coding.empty() || strcmpi(coding.c_str(), "identity") == 0 ? SOAP_OK : kRefused;
    }
    if (namesAre(key, "Transfer-Encoding")) {
        if (strcmpi(trimmed(value).c_str(), "chunked") != 0 || session->m_framing != Framing::none) return kRefused;
        session->m_framing = Framing::chunked;
    } else if (namesAre(key, "Content-Length")) {
        if (!allDigits(trimmed(value)) || session->m_framing != Framing::none) return kRefused;
        session->m_framing = Framing::length;
    }
    return session->m_savedParseHeader(connection, key, value);
}

unsigned long CVivazRestClientSession::authenticateClient()
{
    struct soap* s = m_soapContext.get();
    if (s->ctx == nullptr) return 0; // plain HTTP
    const int recvTimeout = s->recv_timeout;
    const int sendTimeout = s->send_timeout;
    s->recv_timeout = headerTimeLeft();
    s->send_timeout = s->recv_timeout;
    const int rc = soap_ssl_accept(s);
    s->recv_timeout = recvTimeout;
    s->send_timeout = sendTimeout;
    if (rc == SOAP_OK) return 0;
    return setError(VIVAZ_SOAP_ERROR_BASE + static_cast<unsigned long>(m_soapContext->error), "", "");
}

// The body as received; 1033 unless it is whole, within MaxRequestSize and as long as its
// Content-Length says. gSOAP cuts a body at recv_maxlength without an error, so the cut-off is
// set well above the limit and the length compared here.
unsigned long CVivazRestClientSession::readBody(std::string& body)
{
    struct soap* s = m_soapContext.get();
    const unsigned long limit = maxRequestSize(getCfg());
    s->recv_maxlength = limit + 2UL * SOAP_BUFLEN;
    m_framing = Framing::none;
    if (soap_begin_recv(s) != SOAP_OK || s->status != SOAP_POST) return VIVAZ_READ_INPUT_ERROR;
    // The Content-Length, 0 without one (chunked); reading the body changes the context's copy.
    const ULONG64 declared = s->length;
    if (declared > limit) return VIVAZ_READ_INPUT_ERROR; // refused before reading it
    size_t length = 0;
    const char* raw = soap_http_get_body(s, &length);
    if (raw == nullptr || s->error != SOAP_OK || length > limit) return VIVAZ_READ_INPUT_ERROR;
    if (declared != 0 && length != declared) return VIVAZ_READ_INPUT_ERROR;
    if (soap_end_recv(s) != SOAP_OK) return VIVAZ_READ_INPUT_ERROR;
    body.assign(raw, length);
    return 0;
}

// The spelling of the configured section's id for requested (ids match without regard to case);
// requested itself when no such section exists (the framework then refuses the request).
// The comparison covers the whole id: a NUL inside it never ends it early.
std::string CVivazRestClientSession::configuredDestination(const std::string& requested)
{
    const std::string wanted = kDestinationPrefix + requested;
    for (const std::string& name : getCfg()->getSectionNames()) {
        if (name.size() == wanted.size() && strcmpi(name.c_str(), wanted.c_str()) == 0 &&
            name.find('\0') == std::string::npos)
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
    if (rc == 0 && !nestingWithin(body, kMaxJsonDepth)) rc = VIVAZ_READ_INPUT_ERROR;
    if (rc == 0) {
        request = nlohmann::json::parse(body, nullptr, false);
        if (request.is_discarded()) rc = VIVAZ_READ_INPUT_ERROR;
    }
    if (rc == 0) {
        std::string path = getCfg()->getValueStr(kRestSection, "Path");
        if (path.empty()) path = kDefaultPath;
        if (path != m_soapContext->path) rc = VIVAZ_INVALID_URL_PATH;
    }
    std::string input;
    std::string destination;
    if (rc == 0) rc = membersOf(request, input, destination);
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
    m_answerStarted = true;
    answering();
    struct soap* s = m_soapContext.get();
    s->http_content = "text/html; charset=utf-8";
    s->omode = (s->omode & ~SOAP_IO) | SOAP_IO_STORE; // whole body first: a Content-Length goes out
    if (soap_response(s, SOAP_FILE + status) == SOAP_OK && soap_send(s, page) == SOAP_OK) soap_end_send(s);
    endConnection();
}

unsigned long CVivazRestClientSession::sendResponseMsg()
{
    const unsigned long e = m_receiveError != 0 ? m_receiveError : getError();
    if (sentErrorPage(e)) return e;
    unsigned long rc = 0;
    if (!sendEnvelope(getOutputMsg() != nullptr ? getOutputMsg()->str() : std::string())) {
        soap_send_fault(m_soapContext.get());
        rc = setError(VIVAZ_GENERAL_ERROR, "", "");
    }
    endConnection();
    return rc;
}

// The page for a request that could not be read (400) or asked for another path (404); false for
// any other code, which is answered with an envelope.
bool CVivazRestClientSession::sentErrorPage(unsigned long code)
{
    if (code == VIVAZ_READ_INPUT_ERROR || code == VIVAZ_REQUEST_INVALID)
        sendPage(400, kBadRequestPage);
    else if (code == VIVAZ_INVALID_URL_PATH)
        sendPage(404, kNotFoundPage);
    else
        return false;
    return true;
}

bool CVivazRestClientSession::sendEnvelope(const std::string& envelope)
{
    nlohmann::json answer;
    answer["output"] = cp850ToUtf8(envelope);
    const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    m_answerStarted = true;
    answering();
    struct soap* s = m_soapContext.get();
    s->http_content = "application/json; charset=utf-8";
    s->omode = (s->omode & ~SOAP_IO) | SOAP_IO_STORE;
    return soap_response(s, SOAP_FILE) == SOAP_OK && soap_send_raw(s, text.data(), text.size()) == SOAP_OK &&
           soap_end_send(s) == SOAP_OK;
}

// The request cycle behind a barrier: an exception from any step (the session's, its destination
// session's, the libraries') ends this request only. The office still gets an answer when none has
// begun: the failure envelope, status 1001 as after any other failure, or the page of a request
// that could not be read. Whatever the session held (destination session, connection) goes with
// its destructor, the destination session disconnected since its state is unknown.
void CVivazRestClientSession::run()
{
    std::string failure;
    if (kvt::runGuarded([this] { CVivazClientSession::run(); }, failure)) return;
    writeLog(logError, "REST session ended by an exception: " + failure, nullptr);
    if (m_answerStarted || !m_soapContext || !soap_valid_socket(m_soapContext->socket)) return;
    std::string ignored;
    kvt::runGuarded([this] { answerFailure(); }, ignored);
}

void CVivazRestClientSession::answerFailure()
{
    if (sentErrorPage(m_receiveError)) return;
    std::string sequence = "0";
    std::string ignored;
    kvt::runGuarded([this, &sequence] { sequence = getPropertyStr("sequence"); }, ignored);
    sendEnvelope(sequence + "," + std::to_string(VIVAZ_GENERAL_ERROR) + ",,");
    endConnection();
}
