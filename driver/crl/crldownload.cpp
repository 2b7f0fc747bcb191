// driver/crl/crldownload.cpp -- one CRL download through a private temporary file.
#include "driver/crl/crldownload.h"

#include "relay/fileio/fileutil.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace crl {

namespace {

struct CurlFree {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;

// The temporary file of one download: created exclusively beside the stored CRL, removed when the
// object dies unless it was renamed into place.
class TempCrlFile {
public:
    explicit TempCrlFile(const std::string& path) : m_name(path + ".XXXXXX")
    {
        std::vector<char> name(m_name.begin(), m_name.end());
        name.push_back('\0');
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            m_errorNumber = errno;
            return;
        }
        m_name = name.data();
        m_created = true;
        m_file = ::fdopen(fd, "w+b");
        if (!m_file) {
            m_errorNumber = errno;
            ::close(fd);
        }
    }
    ~TempCrlFile()
    {
        if (m_file) std::fclose(m_file); // NOLINT(cert-err33-c): a scratch copy, unlinked next
        if (m_created) ::unlink(m_name.c_str());
    }
    TempCrlFile(const TempCrlFile&) = delete;
    TempCrlFile& operator=(const TempCrlFile&) = delete;

    FILE* file() const { return m_file; }
    const std::string& name() const { return m_name; }
    int errorNumber() const { return m_errorNumber; }

    // Whether the written body is a DER CRL.
    bool holdsCrl()
    {
        if (std::fflush(m_file) != 0) return false; // what is read back would not be what came
        std::rewind(m_file);
        X509_CRL* crl = d2i_X509_CRL_fp(m_file, nullptr);
        X509_CRL_free(crl);
        return crl != nullptr;
    }

    // Syncs, closes and renames the file to path. Returns 0 or the failing call's errno; on failure
    // the destructor removes the file.
    int moveTo(const std::string& path)
    {
        int rc = std::fflush(m_file) == 0 && ::fsync(::fileno(m_file)) == 0 ? 0 : errno;
        if (rc == 0 && ::fchmod(::fileno(m_file), 0644) != 0) rc = errno;
        const int closed = std::fclose(m_file);
        m_file = nullptr;
        if (rc == 0 && closed != 0) rc = errno;
        if (rc == 0 && ::rename(m_name.c_str(), path.c_str()) != 0) rc = errno;
        if (rc == 0) m_created = false;
        return rc;
    }

private:
    std::string m_name;
    FILE* m_file = nullptr;
    bool m_created = false;
    int m_errorNumber = 0;
};

std::string earliestTlsError()
{
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return text;
}

// What one transfer writes and why it was cut short: the body goes to file up to the settings'
// maxBytes; the callbacks below say no more as soon as a bound is passed.
struct Transfer {
    Transfer(FILE* body, const CrlDownloadSettings& bounds) : file(body), settings(bounds) {}
    FILE* file;
    const CrlDownloadSettings& settings;
    std::int64_t written = 0;
    bool tooLarge = false;
    bool ended = false; // mustEnd said so
};

// libcurl's write function: a short count (refused or failed write) ends the transfer.
size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    const std::int64_t limit = transfer->settings.maxBytes;
    if (limit > 0 && transfer->written + static_cast<std::int64_t>(length) > limit) {
        transfer->tooLarge = true;
        return 0;
    }
    const size_t n = std::fwrite(data, 1, length, transfer->file);
    transfer->written += static_cast<std::int64_t>(n);
    return n;
}

// libcurl's progress function: non-zero ends the transfer (CURLE_ABORTED_BY_CALLBACK). endsAt is
// left to libcurl's own time-out (transferTimeoutMs), so that a passed deadline is always reported
// the same way, whichever of the two would have noticed it first.
int checkBounds(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->settings.mustEnd && transfer->settings.mustEnd()) transfer->ended = true;
    return transfer->ended ? 1 : 0;
}

// The whole transfer's limit in milliseconds: the settings' time-out cut to what is left until endsAt;
// at least 1 (0 would be none).
long transferTimeoutMs(const CrlDownloadSettings& settings)
{
    using Clock = CrlDownloadSettings::Clock;
    long long ms = settings.timeoutSeconds > 0 ? settings.timeoutSeconds * 1000LL : LLONG_MAX;
    if (settings.endsAt != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settings.endsAt - Clock::now());
        ms = std::min<long long>(ms, left.count());
    }
    if (ms == LLONG_MAX) return 0;
    return static_cast<long>(std::clamp<long long>(ms, 1, LONG_MAX));
}

// Fills the transfer options. The proxy is always set, so that no environment variable picks one;
// signals stay off because the daemon is multi-threaded.
void setTransferOptions(CURL* curl, const std::string& url, Transfer& transfer, char* errorBuffer)
{
    const CrlDownloadSettings& settings = transfer.settings;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkBounds);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, transferTimeoutMs(settings));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::max(settings.connectTimeoutSeconds, 0L));
    // A body announced too large is refused before any of it comes; one that does not announce its
    // length is counted by writeBody.
    if (settings.maxBytes > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxBytes));
    curl_easy_setopt(curl, CURLOPT_PROXY, settings.proxyServer.c_str());
    if (!settings.proxyServer.empty() && settings.proxyPort != 0)
        curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(settings.proxyPort));
}

// Why a transfer failed, as the log says it.
std::string failureText(CURLcode rc, const Transfer& transfer, const char* errorBuffer)
{
    if (transfer.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return "CRL refused: larger than " + std::to_string(transfer.settings.maxBytes) + " bytes (MaxCrlSize)";
    if (transfer.ended) return "CRL download ended: the daemon is stopping";
    return errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
}

} // namespace

CrlDownloadOutcome downloadCrlFile(const std::string& url, const std::string& path, const CrlDownloadSettings& settings,
                                   const CrlLog& log)
{
    CrlDownloadOutcome outcome;
    log(logTrace, "Getting CRL from distribution point " + url);
    CurlPtr curl(curl_easy_init());
    if (!curl) {
        outcome.errorNumber = errno;
        outcome.result = crlDownloadFileError;
        log(logError, "Failure calling easy_curl_init");
        return outcome;
    }
    TempCrlFile temp(path);
    if (!temp.file()) {
        outcome.errorNumber = temp.errorNumber();
        outcome.result = crlDownloadFileError;
        log(logError, "Cannot create temporary CRL file " + temp.name());
        return outcome;
    }

    char errorBuffer[CURL_ERROR_SIZE] = "";
    Transfer transfer(temp.file(), settings);
    setTransferOptions(curl.get(), url, transfer, errorBuffer);
    const CURLcode rc = curl_easy_perform(curl.get());
    curl.reset();
    if (rc != CURLE_OK) {
        log(logError, failureText(rc, transfer, errorBuffer));
        log(logError, "Failure downloading CRL from " + url);
        return outcome;
    }
    if (!temp.holdsCrl()) {
        log(logError, earliestTlsError());
        log(logError, "Could not parse downloaded CRL file " + temp.name());
        return outcome;
    }
    const std::string tempName = temp.name();
    if (const int err = temp.moveTo(path)) {
        outcome.errorNumber = err;
        outcome.result = crlDownloadFileError;
        log(logError, "Error moving " + tempName + " to " + path);
        return outcome;
    }
    // The rename survives a crash only once its directory is synced; a failure here loses
    // nothing but that guarantee.
    syncDirectory(directoryOf(path));
    ERR_clear_error();
    outcome.result = crlDownloadStored;
    log(logTrace, "Successfully retrieved CRL file " + path);
    return outcome;
}

} // namespace crl
