// relay/relay/relay.cpp -- the application's life cycle: configuration and command line, background
// start, logger and socket layer, listener start and stop, the main loop and session ids.
#include "relay/relay/relay.h"

#include "relay/listener/listener.h"
#include "relay/logger/logsetup.h"
#include "relay/relay/listenersections.h"
#include "relay/relayerr/relayerr.h"
#include "relay/sighandle/sighandle.h"
#include "relay/thread/thread.h"
#include "relay/xsocket/errortext.h"
#include "relay/xsocket/xsocket.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <pthread.h>
#include <unistd.h>

namespace {

bool beginsWith(const char* word, const char* prefix)
{
    return std::strncmp(word, prefix, 2) == 0;
}

bool isExplicitPath(const std::string& name)
{
    return !name.empty() && (name[0] == '/' || name[0] == '\\' || name[0] == '.');
}

// name beside the file `beside` (its text up to the last '/' or else '\\'); empty when none.
std::string besideFile(std::string beside, const std::string& name)
{
    size_t cut = beside.rfind('/');
    if (cut == std::string::npos) cut = beside.rfind('\\');
    if (cut == std::string::npos) return std::string();
    return beside.substr(0, cut + 1) + name;
}

bool readable(const std::string& name)
{
    return !name.empty() && ::access(name.c_str(), R_OK) == 0;
}

// Standard input, output and error on /dev/null, so a later open never lands on them.
void reopenStandardOnNull()
{
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return;
    for (int fd = 0; fd <= 2; ++fd)
        if (null != fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
}

// Closes the descriptors from first to last that are open.
void closeDescriptors(unsigned first, unsigned last)
{
    if (first > last || ::close_range(first, last, 0) == 0) return;
    const long limit = ::sysconf(_SC_OPEN_MAX); // kernels before 5.9 have no close_range
    for (long fd = first; fd < limit && fd <= static_cast<long>(last); ++fd) ::close(static_cast<int>(fd));
}

// Closes every descriptor above the standard ones but keep (-1: none kept). In the daemon just after
// the fork every such descriptor is one the caller left it (a shell's "3>&1", a pipe to a reader that
// waits for its end), except the channel to the launcher: what the process opened itself before
// (the configuration file, libraries' files) it has closed again, and its logs, queues and sockets
// come later.
void closeInheritedDescriptors(int keep)
{
    if (keep < 3) {
        closeDescriptors(3, ~0U);
        return;
    }
    closeDescriptors(3, static_cast<unsigned>(keep) - 1);
    closeDescriptors(static_cast<unsigned>(keep) + 1, ~0U);
}

// The command that started the daemon ends on the terminating signals as any command does, whatever
// the application's handlers would make of them: the daemon goes on.
void defaultTerminatingSignals()
{
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int number : {SIGHUP, SIGINT, SIGTERM}) ::sigaction(number, &byDefault, nullptr);
}

} // namespace

CRelay::CRelay()
{
    m_config.setFileName("config.ini");
    SetupSignalHandlers();
}

CRelay::~CRelay()
{
    CRelay::cleanup();
}

CListener* CRelay::createListener()
{
    return new CListener(this);
}

void CRelay::setConfigDefaults()
{
    m_config.setFileName("relay.ini");
    m_config.setValue("", "logLevel", "1");
    m_config.setValue("", "logFile", "relay.log");
    m_config.setValue("", "logThreadMode", "1");
    m_config.setValue("", "listenQueueLength", 100);
    m_config.setValue("", "sessionIdMax", 9999);
    m_config.setValue("", "sessionIdMin", 1);
}

int CRelay::getConfigFileName(int argc, const char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!beginsWith(argv[i], "-c")) continue;
        if (argv[i][2] != '\0') {
            m_config.setFileName(argv[i] + 2);
        } else if (i + 1 < argc) {
            m_config.setFileName(argv[++i]);
        } else {
            setError(RELAY_BAD_COMMAND_LINE, "");
            return 0;
        }
    }
    return 1;
}

int CRelay::readConfigFile(int argc, const char** argv, int quiet)
{
    if (getConfigFileName(argc, argv) == 0) {
        printUsage(argv[0]);
        return 0;
    }
    if (argc == 2 && beginsWith(argv[1], "-v")) return 0;
    const std::string name = m_config.getFileName();
    if (!isExplicitPath(name) && !readable(name) && argc > 0) {
        std::string program = argv[0];
        if (!program.empty() && program[0] == '"') program.erase(0, 1);
        const std::string candidate = besideFile(program, name);
        if (readable(candidate)) m_config.setFileName(candidate);
    }
    std::string failure;
    const int result = m_config.readConfig(nullptr, &failure);
    setError(static_cast<unsigned long>(result), "");
    if (result != 0 && quiet == 0) {
        const std::string file = m_config.getFileName();
        // NOLINTNEXTLINE(cert-err33-c): stderr is the last resort
        std::fprintf(stderr, "Error opening %s\nConfiguration file %s %s\n", file.c_str(), file.c_str(),
                     failure.c_str());
    }
    return result == 0 ? 1 : 0;
}

int CRelay::resetSessionId(int id)
{
    m_sessionId = id != 0 ? id : m_minSessionId;
    return m_sessionId;
}

int CRelay::readCommandLineArgs(int argc, const char** argv)
{
    bool ok = argc <= 3;
    if (ok && argc == 2 && beginsWith(argv[1], "-v")) return 0;
    if (ok && argc >= 2 && (!beginsWith(argv[1], "-c") || (std::strlen(argv[1]) > 2 && argc != 3))) ok = false;
    if (ok) return 1;
    setError(RELAY_BAD_COMMAND_LINE, "");
    return 0;
}

void CRelay::printVersion()
{
    std::cout << "\n" << copyrightMessage() << "\n\n" << std::flush;
}

void CRelay::printUsage(const char* program)
{
    const std::string p = program != nullptr ? program : "";
    const std::string text = "\n" + copyrightMessage() + "\n\nUsage:\n\n" + "  " + p + " [-c <configFile>]\n" + "  " +
                             p + " -h\n" + "  " + p + " -v\n" + "\n" + "Options:\n\n" +
                             "  -c: use the given configuration file\n" + "  -h: display usage message and exit\n" +
                             "  -v: display version information and exit\n" + "\n";
    std::fputs(text.c_str(), stderr); // NOLINT(cert-err33-c): stderr is the last resort
    std::fflush(stderr);              // NOLINT(cert-err33-c): stderr is the last resort
}

CLogger* CRelay::createLog()
{
    return new CLogger();
}

void CRelay::destroyLog()
{
    delete m_log;
    m_log = nullptr;
}

int CRelay::startLog()
{
    if (m_log == nullptr) m_log = createLog();
    if (m_log == nullptr) return m_error == 0 ? 1 : 0;
    if (configureLog() != 1) return static_cast<int>(m_error);
    std::string failure;
    const int started = logsetup::start(*m_log, "Main", failure);
    if (!failure.empty()) {
        // No log to run without: the lines that say why a claim failed would go nowhere.
        reportStartFailure(failure);
        setError(static_cast<unsigned long>(started), "");
        return 0;
    }
    setError(0, "");
    return 1;
}

void CRelay::stopLog()
{
    if (m_log != nullptr) m_log->stop();
    destroyLog();
}

int CRelay::configureLog()
{
    const char* main = "Main";
    const std::string name = m_config.getValueStr(main, "applicationName");
    const std::string version = m_config.getValueStr("", "version");
    if (!name.empty()) m_log->setHeader(version.empty() ? name : name + " version " + version);
    logsetup::applySection(*m_log, m_config, main);
    return 1;
}

int CRelay::runStart()
{
    return 0;
}

void CRelay::runProcess() {}

void CRelay::runEnd() {}

std::string CRelay::getConfigFilePath(std::string name)
{
    if (m_log != nullptr) m_log->write(logTrace, "CRelay::getConfigFilePath(" + name + ")");
    std::string result = name;
    if (!isExplicitPath(name)) {
        const std::string candidate = besideFile(m_config.getFileName(), name);
        if (readable(candidate)) result = candidate;
    }
    if (m_log != nullptr) m_log->write(logTrace, "Using filepath: " + result);
    return result;
}

void CRelay::run()
{
    if (runStart() != 0) {
        setSignal(2);
        pause(500);
    }
    while (terminating() == 0) {
        runProcess();
        kvt::Thread::sleep(500);
    }
    const int signal = signal_number.load();
    if (signal != 0 && m_log != nullptr)
        m_log->write(logInfo, "Received signal number " + std::to_string(signal) + ", terminating");
    runEnd();
}

int CRelay::startListeners()
{
    pause(m_config.getValueMs("Main", "ListenerStartDelay", 250));
    for (int n = 1; n <= m_listenCount; ++n) {
        std::string section = "Listener " + std::to_string(n);
        if (m_listenCount == 1 && m_config.entryExists(section.c_str(), nullptr) == 0) section = "Listener";
        const char* s = section.c_str();
        const bool disabled = m_config.getValueInt(s, "Disabled") != 0;
        const bool own = m_config.entryExists(s, nullptr) != 0;
        const bool notEnabled = own && m_config.entryExists(s, "Enabled") != 0 &&
                                m_config.getValueInt(s, "Enabled") == 0;
        if (disabled || notEnabled) {
            setError(RELAY_DISABLED, section);
            continue;
        }
        pause(m_config.getValueMs("Main", "ListenerStartInterval", 500));
        CListener* listener = createListener();
        if (listener->configure(&m_config, n) != 1) {
            setError(listener->getError(), "");
            delete listener;
            break;
        }
        m_listeners.push_back(listener);
        if (listener->detach() != 0) {
            // Never ran, so never deletes itself or reports its end.
            m_listeners.pop_back();
            setError(static_cast<unsigned long>(errno != 0 ? errno : EAGAIN), "");
            delete listener;
            break;
        }
    }
    if (m_error != 0) return 0;
    return 1;
}

void CRelay::stopListeners()
{
    while (!m_listeners.empty()) {
        CListener* listener = m_listeners.front();
        if (listener != nullptr) {
            m_awaitedListener = listener;
            listener->cancel();
            // Bounded: a listener that never ends must not keep the process from ending.
            unsigned long waited = 0;
            while (m_awaitedListener.load() != nullptr && waited < listenerStopLimitMs()) {
                kvt::Thread::sleep(200);
                waited += 200;
            }
            if (m_awaitedListener.exchange(nullptr) != nullptr) {
                ++m_listenersLeftRunning;
                if (m_log != nullptr) m_log->write(logError, "A listener did not stop in time");
            }
        }
        m_listeners.pop_front();
    }
}

bool CRelay::stop()
{
    if (m_listenCount != 0) stopListeners();
    return m_listenersLeftRunning == 0;
}

void CRelay::onListenerListening()
{
    m_startReport.listening();
}

void CRelay::reportStartFailure(const std::string& reason)
{
    m_startReport.fail(reason);
}

void CRelay::onListenerFinal(CListener* listener)
{
    CListener* awaited = listener;
    m_awaitedListener.compare_exchange_strong(awaited, nullptr);
}

int CRelay::configure(int argc, const char** argv)
{
    setConfigDefaults();
    readConfigFile(argc, argv, 0);
    if (readCommandLineArgs(argc, argv) == 0) {
        if (m_error == RELAY_BAD_COMMAND_LINE)
            printUsage(argc > 0 ? argv[0] : "");
        else
            printVersion();
        exitProcess(0);
        return 0;
    }
    if (getError() != 0) return 0;
    if (m_config.entryExists("", "MaxSessionId") != 0)
        m_maxSessionId = static_cast<int>(m_config.getValueInt("", "MaxSessionId"));
    else if (m_config.entryExists("", "SessionIdMax") != 0)
        m_maxSessionId = static_cast<int>(m_config.getValueInt("", "SessionIdMax"));
    if (m_config.entryExists("", "SessionIdMin") != 0)
        m_minSessionId = static_cast<int>(m_config.getValueInt("", "SessionIdMin"));
    return 1;
}

unsigned long CRelay::execute(int argc, const char** argv)
{
    if (configure(argc, argv) == 0) {
        const unsigned long error = getError();
        if (error != 0 && error != RELAY_BAD_COMMAND_LINE)
            // NOLINTNEXTLINE(cert-err33-c): stderr is the last resort
            std::fprintf(stderr, "Error %lu during configuration\n", error);
        return error;
    }
    // Detached before initialize() starts the logs: their queues and writer threads must belong to the
    // process that runs, never be copied into it by the fork.
    if (isForeground() == 0) {
        bool isDaemon = false;
        const unsigned long launched = detach(isDaemon);
        if (!isDaemon) return launched;
    }
    if (initialize() == 1) {
        m_startReport.initialized(m_listeners.size());
        run();
    }
    // A listener that could not listen stopped the process; its own error went to its log only.
    // The process must still end as a failure.
    if (signal_number.load() == kListenerFailed && getError() == 0) setError(RELAY_TERMINATED, "");
    m_startReport.end(unreadyReason());
    return getError();
}

unsigned long CRelay::detach(bool& isDaemon)
{
    std::fflush(nullptr); // NOLINT(cert-err33-c): only empties buffers before the fork
    CLaunchChannel& channel = m_startReport.channel();
    int error = channel.open();
    pid_t child = -1;
    if (error == 0) {
        // Blocked in the launcher, so that the handler that reaps children never takes the daemon's
        // status before the launcher waits for it; the daemon gets the mask back.
        sigset_t childEnds;
        sigset_t previous;
        sigemptyset(&childEnds);
        sigaddset(&childEnds, SIGCHLD);
        ::pthread_sigmask(SIG_BLOCK, &childEnds, &previous);
        child = forkProcess();
        if (child < 0) error = errno;
        if (child <= 0) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    if (error != 0) {
        channel.close();
        std::string reason; // strerror is not safe in threads
        GetRelayBaseErrorText(static_cast<unsigned long>(error), "", reason);
        // NOLINTNEXTLINE(cert-err33-c): stderr is the last resort
        std::fprintf(stderr, "Cannot start in the background: %s\n", reason.c_str());
        return setError(static_cast<unsigned long>(error), "");
    }
    if (child > 0) {
        defaultTerminatingSignals();
        return channel.awaitDaemon(child);
    }
    isDaemon = true;
    ::setsid();
    reopenStandardOnNull();
    m_startReport.detached();
    closeInheritedDescriptors(channel.daemonEnd());
    return 0;
}

std::string CRelay::unreadyReason()
{
    const unsigned long error = getError();
    const std::string why =
        error != 0 ? GetRelayErrorMsg(error, "", 1) : "signal " + std::to_string(signal_number.load()) + " received";
    return "The daemon stopped before it was ready: " + why;
}

int CRelay::initialize()
{
    if (startLog() == 0) return m_error == 0 ? 1 : 0;
    const int result = CXSocket::initialize(1);
    if (result != 0) {
        setError(static_cast<unsigned long>(result), "");
        return 0;
    }
    m_listenCount = countListeners(m_config);
    // A section the count never reaches is a listener the operator meant to run, and never runs.
    for (const std::string& line : unusedListenerSections(m_config, m_listenCount)) {
        if (m_log != nullptr) m_log->write(logError, line);
        if (isForeground() != 0) std::fprintf(stderr, "%s\n", line.c_str()); // NOLINT(cert-err33-c): the log has it
    }
    if (m_listenCount != 0) startListeners();
    return m_error == 0 ? 1 : 0;
}

void CRelay::cleanup()
{
    if (m_listenCount != 0) stopListeners();
    stopLog();
    CXSocket::cleanup();
}

unsigned long CRelay::setError(unsigned long code, std::string argument)
{
    if (code != 0 && m_log != nullptr)
        m_log->write(isRelayWarning(code) ? logWarning : logError, GetRelayErrorMsg(code, argument, 1));
    if (code == 0 || !isRelayWarning(code)) m_error = code;
    return code;
}

unsigned long CRelay::getError()
{
    return m_error;
}

int CRelay::terminating()
{
    return signal_number.load() != 0 ? 1 : 0;
}

void CRelay::setSignal(int signal)
{
    signal_number = signal;
}

int CRelay::isForeground()
{
    return m_config.getValueInt("Main", "Foreground") != 0 ? 1 : 0;
}

int CRelay::getNextSessionId()
{
    kvt::MutexLock lock(m_sessionIdMutex);
    int next = m_sessionId == 0 ? m_minSessionId : m_sessionId + 1;
    if (m_maxSessionId != 0 && next > m_maxSessionId) next = resetSessionId(0);
    m_sessionId = next;
    return next;
}

int CRelay::exitStatus(unsigned long code)
{
    const int low = static_cast<int>(code & 0xff);
    return code != 0 && low == 0 ? 1 : low;
}

int CRelay::endProcess(std::unique_ptr<CRelay> app, unsigned long result)
{
    const int status = exitStatus(result);
    if (app->stop()) {
        app.reset();
        return status;
    }
    if (app->m_log != nullptr)
        app->m_log->write(logError, "Threads still running after the stop: ending without releasing what they use");
    // Stopped, not destroyed: lines those threads still write are dropped.
    if (app->m_log != nullptr) app->m_log->stop();
    std::fflush(nullptr); // NOLINT(cert-err33-c): the process ends next
    // Deliberately never destroyed, and no exit handlers or static destructors run.
    (void)app.release();
    std::_Exit(status);
}

void CRelay::exitProcess(int status)
{
    std::fflush(nullptr); // NOLINT(cert-err33-c): the process ends next
    std::exit(status);    // NOLINT(concurrency-mt-unsafe): runs before any listener starts
}

pid_t CRelay::forkProcess()
{
    return ::fork();
}

void CRelay::pause(unsigned long ms)
{
    kvt::Thread::sleep(ms);
}
