// driver/vivaz.cpp -- CVivaz: defaults, the driver's settings, destinations, version banner,
// libcurl's global state, the application's place in the framework's life cycle, and the batch loop
// that runs the spool's passes and pauses between them.
#include "driver/vivaz.h"

#include "driver/settingscheck.h"
#include "driver/vivazlistener.h"
#include "driver/vivazserversessions.h"
#include "relay/session/clientsession.h"
#include "relay/session/serversession.h"
#include "relay/session/serversessions.h"
#include "relay/sighandle/sighandle.h"
#include "relay/string_utils/string_utils.h"
#include "relay/thread/thread.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <utility>

namespace {

const char* const kMain = "Main";
const char* const kListener = "Listener";
const char* const kGlobal = "";

const char* const kShortName = "VIVAZ";
const char* const kDescription = "Vivaz Service Bridge";
const char* const kVersion = "2.0.3.2";
const char* const kCopyright = "Copyright (c) Vivaz developers. All rights reserved.";

const size_t kDestinationPrefixLength = 11; // "Destination"
const off_t kDefaultMaxInputFileSize = 10485760;

struct Default {
    const char* section;
    const char* key;
    const char* value;
};

// Written over the framework's defaults before the configuration file is read; keys match without
// regard to case, so "LogLevel" replaces the framework's "logLevel".
const Default kDefaults[] = {
    {kGlobal, "LogDir", ""},
    {kGlobal, "LogLevel", "4"},
    {kGlobal, "LogFile", "vivaz.log"},
    {kGlobal, "LogMaxSize", "512000"},
    {kGlobal, "ApplicationName", "VIVAZ"},
    {kGlobal, "ApplicationDesc", "Vivaz Service Bridge"},
    {kGlobal, "Version", "2.0.3.2"},
    {kGlobal, "ReadWriteTimeout", "60"},
    {kGlobal, "ConnectTimeout", "20"},
    {kGlobal, "DetectParseErrors", "0"},
    {kGlobal, "WS-Addressing", "1"},
    {kGlobal, "WS-Security", "0"},
    {kGlobal, "ProviderOidPrefix", "2.16.840.1.113883.3.20.1."},
    {kGlobal, "OfficeOidPrefix", "2.16.840.1.113883.3.20.2."},
    {kGlobal, "CertificateExportRetries", "5"},
    {kGlobal, "CertificateExportRetrySleep", "500"},
    {kListener, "Port", "9000"},
    {kListener, "Path", "/dentalClaim"},
    {kListener, "CertificateCN", "CDA Network Security"},
    {kListener, "LogFile", "vivaz_rest.log"},
    {kMain, "RootDir", "."},
    {kMain, "DumpMsgBuffers", "0"},
    {kMain, "InputFilename", "input"},
    {kMain, "OutputFilename", "output"},
    {kMain, "PayloadType", "CDAnet"},
    {kMain, "ProxyServer", ""},
    {kMain, "ProxyPort", "0"},
    {kMain, "ProxyUserId", ""},
    {kMain, "ProxyPassword", ""},
    {kMain, "SleepSeconds", "1"},
    // Bytes; far above the largest CDAnet message, so that only a file that is no claim is refused.
    {kMain, "MaxInputFileSize", "10485760"},
    {kMain, "MaxRetries", "1"},
    {kMain, "CrlRefreshDelay", "86400"},
    {kMain, "KeyStoreFile", "providerkeys"},
    // A setting, not a secret of the code: every installation sets its own in vivaz.conf.
    {kMain, "KeyStorePassword", "Tq4Rm7Lw2Zx"},
    {kMain, "CaKeyStoreFile", "cacerts"},
};

// The directory of the program's path: the text before its last '/' or '\'; "." without either.
std::string programDirectory(const char* program)
{
    const std::string path = program != nullptr ? program : "";
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? "." : path.substr(0, cut);
}

} // namespace

CVivaz::CVivaz()
{
    // Once per process, before any thread that could download a revocation list exists.
    m_curlReady = curl_global_init(0) == CURLE_OK;
}

// Order matters: listeners first (their threads call this object), then the session threads they
// started, then the logger and socket layer, and libcurl last, so no revocation-list download can
// still be running when its global state goes. A session thread that outlives the wait keeps
// libcurl alive for the rest of the process rather than risk a clean-up under it.
CVivaz::~CVivaz()
{
    const bool ended = CVivaz::stop(); // this class's own: a subclass's override is gone by now
    cleanup();
    if (m_curlReady && ended) curl_global_cleanup();
}

bool CVivaz::stop()
{
    const bool listenersEnded = CRelay::stop();
    return waitForSessionThreads() && listenersEnded;
}

bool CVivaz::waitForSessionThreads()
{
    const unsigned long stepMs = 50;
    unsigned long waited = 0;
    while (CClientSession::getActiveSessionCount() > 0 || CServerSession::getActiveSessionCount() > 0) {
        if (waited >= sessionStopLimitMs()) {
            logLine(logError, "Session threads still running at shut-down; libcurl is left initialised");
            return false;
        }
        kvt::Thread::sleep(stepMs);
        waited += stepMs;
    }
    return true;
}

CListener* CVivaz::createListener()
{
    return new CVivazListener(this);
}

void CVivaz::setConfigDefaults()
{
    CRelay::setConfigDefaults();
    m_config.setFileName(setFilePath("vivaz.conf", ""));
    for (const Default& d : kDefaults) m_config.setValue(d.section, d.key, d.value);
}

std::string CVivaz::copyrightMessage()
{
    char text[512];
    // NOLINTNEXTLINE(cert-err33-c): a longer banner is only cut
    std::snprintf(text, sizeof text, "%s - %s\nVersion %s built %s %s\n%s", kShortName, kDescription, kVersion,
                  __DATE__, __TIME__, kCopyright);
    std::string banner = text;
    // The compiler pads a one-digit day with a blank ("Jan  9 2024").
    const size_t doubleBlank = banner.find("  ");
    if (doubleBlank != std::string::npos) banner.erase(doubleBlank, 1);
    return banner;
}

int CVivaz::configure(int argc, const char** argv)
{
    const int result = CRelay::configure(argc, argv);

    m_sleepSeconds = m_config.getValueInt(kMain, "SleepSeconds");
    m_submissionPauseMs = m_config.getValueMs(kMain, "SubmissionPause", m_submissionPauseMs);
    // A request file is complete once unchanged for a pause between passes, and at least a second.
    m_settle = std::chrono::seconds(std::max(m_sleepSeconds, 1L));
    m_maxInputFileSize = static_cast<off_t>(m_config.getValueInt(kMain, "MaxInputFileSize"));
    if (m_maxInputFileSize <= 0) m_maxInputFileSize = kDefaultMaxInputFileSize;
    m_inputFilename = m_config.getValueStr(kMain, "InputFilename");
    if (m_inputFilename.empty()) m_inputFilename = "input";
    m_outputFilename = m_config.getValueStr(kMain, "OutputFilename");
    if (m_outputFilename.empty()) m_outputFilename = "output";

    m_rootDir = m_config.getValueStr(kMain, "RootDir");
    if ((m_rootDir.empty() || m_rootDir == ".") && argc > 0) {
        m_rootDir = programDirectory(argv[0]);
        m_config.setValue(kMain, "RootDir", m_rootDir);
    }
    // Without a LogDir every log goes under RootDir, the listeners' too: they read their sections
    // with the fallback to the global one, never [Main].
    std::string logDir = m_config.getValueStr(kMain, "LogDir");
    if (logDir.empty()) {
        logDir = m_rootDir;
        m_config.setValue(kMain, "LogDir", logDir);
    }
    if (m_config.getValueStr(kGlobal, "LogDir").empty()) m_config.setValue(kGlobal, "LogDir", logDir);

    m_minSessionId = static_cast<int>(m_config.getValueInt(kMain, "SessionIdMin"));
    m_maxSessionId = static_cast<int>(m_config.getValueInt(kMain, "SessionIdMax"));

    getDestinations();
    if (result == 1) return checkSettings();
    return result;
}

int CVivaz::checkSettings()
{
    std::string reason = unknownConfigurationReason(m_config.getFileName());
    if (reason.empty()) reason = retryLimitReason(m_config);
    if (reason.empty()) reason = tlsBoundsReason(m_config, m_destinations);
    if (reason.empty()) return 1;
    // Standard error first: the log may not be writable, and the operator starting the daemon by
    // hand sees it there. The error is set last, since starting the log clears it.
    std::fprintf(stderr, "%s\n", reason.c_str()); // NOLINT(cert-err33-c): the log lines follow
    if (startLog() == 1) {
        std::istringstream lines(reason);
        for (std::string line; std::getline(lines, line);) logLine(logCritical, line);
    }
    m_error = EINVAL;
    return 0;
}

void CVivaz::getDestinations()
{
    for (std::string name = m_config.getFirstSectionName(); !name.empty(); name = m_config.getNextSectionName()) {
        if (name.size() < kDestinationPrefixLength ||
            strcmpi(name.substr(0, kDestinationPrefixLength).c_str(), "Destination") != 0)
            continue;
        m_destinations.push_back(alltrim(name.substr(kDestinationPrefixLength)));
    }
}

int CVivaz::startListeners()
{
    // Lines of the daemon's start, not of a submission: without a session id.
    for (const std::string& line : ignoredListenerSettings(m_config))
        if (m_log != nullptr) m_log->write(logWarning, line);
    return CRelay::startListeners();
}

int CVivaz::initialize()
{
    m_currentSessionId = getNextSessionId();
    return CRelay::initialize();
}

std::unique_ptr<CServerSessions> CVivaz::createSubmissionPool()
{
    return std::make_unique<CVivazServerSessions>(m_log, &m_config);
}

void CVivaz::logLine(logLevel level, const std::string& text, std::istream* data)
{
    if (m_log != nullptr) m_log->write(level, text, data, m_currentSessionId);
}

// ---- the batch loop -----------------------------------------------------------------------------

void CVivaz::sleep(unsigned long ms)
{
    pause(ms > 999999 ? (ms / 1000) * 1000 : ms);
}

CSpool& CVivaz::spool()
{
    if (!m_spool) {
        CSpoolSettings settings;
        settings.rootDir = m_rootDir;
        settings.inputFilename = m_inputFilename;
        settings.outputFilename = m_outputFilename;
        settings.maxInputFileSize = m_maxInputFileSize;
        settings.submissionPauseMs = m_submissionPauseMs;
        settings.settle = m_settle;
        settings.destinations = m_destinations;
        CSpoolHost& host = *this;
        m_spool = std::make_unique<CSpool>(std::move(settings), host);
    }
    return *m_spool;
}

void CVivaz::run()
{
    std::unique_ptr<CServerSessions> pool = createSubmissionPool();
    for (;;) {
        runPass(*pool);
        if (terminating() != 0) {
            const int signal = signal_number.load();
            if (signal == kListenerFailed)
                logLine(logCritical, "The daemon stops because a listener could not listen");
            else
                logLine(logInfo, stringfmt("Signal %d received\n", signal));
            break;
        }
        for (long step = 0; step < m_sleepSeconds && terminating() == 0; ++step) sleep(1000);
    }
    // Idle destination sessions of the loop end under their monitors; the destructor waits for them.
    pool->terminateSessions();
}

void CVivaz::runPass(CServerSessions& pool)
{
    spool().runPass(pool);
}
