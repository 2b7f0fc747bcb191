// tests/driver/rest/rest_harness.h -- what the REST tests share: a REST listener whose destination
// sessions answer through a fake transport, the application it reports to, an HTTP(S) client
// (libcurl) and a strict reader of the answer's JSON written apart from the one the driver uses.
#pragma once

#include "driver/vivazlistener.h"
#include "driver/vivazserversession.h"
#include "driver/vivazserversessions.h"

#include "relay/config/config.h"
#include "relay/relay/relay.h"
#include "relay/session/clientsession.h"
#include "relay/sighandle/sighandle.h"
#include "relay/string_utils/clock.h"
#include "support/eventually.h"
#include "support/fixture_dir.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <pthread.h>
#include <thread>
#include <vector>

namespace resttest {

using fixtures::fixtureDay;

// What the fake insurer answers and what it saw; shared by every destination session of a pool.
struct Insurer {
    std::mutex mutex;
    std::string answer;                    // CDAnet response in code page 850, sent under each request's
                                           // own A02; guarded by mutex
    std::vector<std::string> sent;         // requests as they went out; guarded by mutex
    std::vector<std::string> destinations; // the sessions' destination ids; guarded by mutex
    std::atomic<bool> throwOnSend{false};  // the next send throws instead (then clears itself)
    std::atomic<size_t> senderStack{0};    // the stack size of the thread of the last send

    void setAnswer(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        answer = text;
    }
    std::string lastSent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.empty() ? "" : sent.back();
    }
    size_t sentCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    }
    std::string lastDestination()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return destinations.empty() ? "" : destinations.back();
    }
};

// A destination session whose transport is the fake insurer: no connection, the request recorded,
// the scripted answer read back.
class FakeTransportSession : public CVivazServerSession {
public:
    FakeTransportSession(std::shared_ptr<Insurer> insurer, std::string destinationId, int sessionId, CLogger* log,
                         CConfig* cfg, const char* section)
        : CVivazServerSession(std::move(destinationId), sessionId, log, cfg, section), m_insurer(std::move(insurer))
    {
    }
    unsigned long connect() override { return 0; }
    unsigned long sendRequestMsg() override
    {
        if (m_insurer->throwOnSend.exchange(false)) throw std::runtime_error("the test insurer's transport threw");
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            size_t stack = 0;
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
            m_insurer->senderStack = stack;
        }
        std::lock_guard<std::mutex> lock(m_insurer->mutex);
        m_insurer->sent.push_back(getOutputPayload()->str());
        m_insurer->destinations.push_back(getDestinationId());
        return 0;
    }
    unsigned long recvResponseMsg() override
    {
        std::string answer;
        {
            std::lock_guard<std::mutex> lock(m_insurer->mutex);
            answer = m_insurer->answer;
        }
        getInputMsg()->str(fixtures::withSequence(answer, getOutputPayload()->getPropertyStr("A02", 0)));
        return 0;
    }

private:
    std::shared_ptr<Insurer> m_insurer;
};

class FakePool : public CVivazServerSessions {
public:
    FakePool(std::shared_ptr<Insurer> insurer, CLogger* log, CConfig* cfg)
        : CVivazServerSessions(log, cfg), m_insurer(std::move(insurer))
    {
    }
    std::unique_ptr<CServerSession> createServerSession(std::string destinationId, int sessionId,
                                                        const char* section) override
    {
        return std::make_unique<FakeTransportSession>(m_insurer, std::move(destinationId), sessionId, getLog(),
                                                      getCfg(), section);
    }

private:
    std::shared_ptr<Insurer> m_insurer;
};

// Listener objects alive in this process.
inline std::atomic<int> liveListeners{0};

// Destroyed after the listener part (bases go in reverse order), so the count drops only once the
// listener's own destructor, pauses included, has finished.
struct LiveCount {
    LiveCount() { ++liveListeners; }
    ~LiveCount() { --liveListeners; }
};

// The driver's listener with the fake insurer behind its pool.
class TestListener : public LiveCount, public CVivazListener {
public:
    TestListener(CRelay* relay, std::shared_ptr<Insurer> insurer) : CVivazListener(relay), m_insurer(std::move(insurer))
    {
    }
    CServerSessions* createServerSessions() override { return new FakePool(m_insurer, getLog(), getCfg()); }

private:
    std::shared_ptr<Insurer> m_insurer;
};

// The application a listener reports to: counts the listeners that ended and records the signal.
class TestRelay : public CRelay {
public:
    std::string copyrightMessage() override { return "REST test"; }
    void onListenerFinal(CListener* listener) override
    {
        ++finals;
        CRelay::onListenerFinal(listener);
    }
    void setSignal(int signal) override
    {
        // The process's own record first: a test that sees lastSignal then finds it set too.
        CRelay::setSignal(signal);
        lastSignal = signal;
    }
    std::atomic<int> finals{0};
    std::atomic<int> lastSignal{0};
};

// How much more memory the same work takes under a sanitizer (shadow memory, per-thread state).
// Memory bounds discriminate in the normal build; under the sanitizers they are only kept loose.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr long kMemoryScale = 12;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr long kMemoryScale = 12;
#else
inline constexpr long kMemoryScale = 1;
#endif
#else
inline constexpr long kMemoryScale = 1;
#endif

// A number of this process's /proc/self/status line key ("VmRSS:" in kB, "Threads:"); -1 when unknown.
inline long processStatus(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string wanted = key;
    while (std::getline(status, line))
        if (line.rfind(wanted, 0) == 0) return std::stol(line.substr(wanted.size()));
    return -1;
}

// One HTTP exchange as the client saw it.
struct HttpReply {
    CURLcode rc = CURLE_OK;
    long status = 0;
    std::string contentType;
    std::string body;
};

struct HttpRequest {
    std::string url;
    std::string method = "POST";
    std::string body;
    std::vector<std::string> headers = {"Content-Type: application/json"};
    std::string caFile; // HTTPS: the CA the server's certificate must chain to
};

inline size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Sends request with libcurl (no proxy, no signals, 20 s at most).
inline HttpReply exchange(const HttpRequest& request)
{
    HttpReply reply;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        reply.rc = CURLE_FAILED_INIT;
        return reply;
    }
    curl_slist* headers = nullptr;
    for (const std::string& header : request.headers) headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    reply.rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) reply.contentType = type;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

// A strict reader of exactly {"output": "<string>"} (white space allowed between tokens), apart
// from the JSON library the driver writes with: none when the text is not that.
class StrictOutputReader {
public:
    static std::optional<std::string> read(const std::string& text)
    {
        StrictOutputReader r(text);
        std::string key;
        std::string value;
        if (!r.take('{') || !r.string(key) || key != "output" || !r.take(':') || !r.string(value) || !r.take('}'))
            return std::nullopt;
        r.blanks();
        if (r.m_pos != text.size()) return std::nullopt;
        return value;
    }

private:
    explicit StrictOutputReader(const std::string& text) : m_text(text) {}

    void blanks()
    {
        while (m_pos < m_text.size() &&
               (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }
    bool take(char c)
    {
        blanks();
        if (m_pos >= m_text.size() || m_text[m_pos] != c) return false;
        ++m_pos;
        return true;
    }
    bool hex4(unsigned& out)
    {
        if (m_pos + 4 > m_text.size()) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    static void utf8(unsigned code, std::string& out)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    bool escape(std::string& out)
    {
        if (m_pos >= m_text.size()) return false;
        const char c = m_text[m_pos++];
        switch (c) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u': {
            unsigned code = 0;
            if (!hex4(code)) return false;
            if (code >= 0xD800 && code <= 0xDBFF) {
                unsigned low = 0;
                if (m_text.compare(m_pos, 2, "\\u") != 0) return false;
                m_pos += 2;
                if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            utf8(code, out);
            return true;
        }
        default:
            return false;
        }
    }
    bool string(std::string& out)
    {
        if (!take('"')) return false;
        while (m_pos < m_text.size()) {
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"') return true;
            if (c < 0x20) return false; // control characters must be escaped
            if (c == '\\') {
                if (!escape(out)) return false;
            } else {
                out += static_cast<char>(c);
            }
        }
        return false;
    }

    const std::string& m_text;
    size_t m_pos = 0;
};

} // namespace resttest
