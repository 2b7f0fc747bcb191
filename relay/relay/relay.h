// relay/relay/relay.h -- the relay application: command line, configuration, background start,
// logger, socket layer, listener threads, main loop and orderly stop of one process.
#pragma once

#include "relay/config/config.h"
#include "relay/logger/logger.h"
#include "relay/relay/startreport.h"
#include "relay/thread/mutex.h"

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <sys/types.h>

class CListener;

// One object per process, made by the entry point; execute() runs the whole life of the process.
// Every step is virtual so a product can replace it. Listeners in `listeners` are not owned: each
// deletes itself when its thread ends, after calling onListenerFinal. Listener threads call this
// object's virtual functions until they are stopped, so a derived application calls cleanup() in
// its own destructor (cleanup may run more than once).
//
// The stop is bounded: a listener that has not reported its end within listenerStopLimitMs is
// given up on. Such a listener, and the sessions it serves, still use this object and its
// configuration, so the object must then never be destroyed: stop() says so, and endProcess()
// ends the process without destroying it.
class CRelay {
public:
    // The signal number a listener records when it cannot listen: the whole process stops.
    static constexpr int kListenerFailed = -1;

    CRelay();
    virtual ~CRelay();
    CRelay(const CRelay&) = delete;
    CRelay& operator=(const CRelay&) = delete;

    virtual CListener* createListener();
    virtual void setConfigDefaults();
    virtual int getConfigFileName(int argc, const char** argv);
    virtual int readConfigFile(int argc, const char** argv, int quiet);
    virtual int resetSessionId(int id);
    virtual int readCommandLineArgs(int argc, const char** argv);
    virtual void printVersion();
    virtual void printUsage(const char* program);
    virtual std::string copyrightMessage() = 0;
    virtual CLogger* createLog();
    // destroyLog, stopLog and stopListeners are not virtual: the destructor runs them (through
    // cleanup()), where no override would be called.
    void destroyLog();
    // Creates (when missing), configures and starts the logger: 1, or 0 with the error recorded. A
    // log file that cannot be opened fails the start: why goes to reportStartFailure.
    virtual int startLog();
    void stopLog();
    virtual int configureLog();
    virtual int runStart();
    virtual void runProcess();
    virtual void runEnd();
    virtual std::string getConfigFilePath(std::string name);
    virtual void run();
    virtual int startListeners();
    // Cancels the listeners one by one and waits for each to report its end (bounded).
    void stopListeners();
    // Stops every thread this application started (bounded): true when all have ended, false when
    // one still runs and still uses this object. May run more than once.
    virtual bool stop();
    virtual void onListenerFinal(CListener* listener);
    // A listener thread: its port is bound and listening, with its TLS identity when it has one. The
    // start is ready once every listener started has said so.
    virtual void onListenerListening();
    // Any thread: why the process cannot start (the caller logs it). On standard error in the
    // foreground; in the background the command that started the daemon, which waits until the
    // daemon is ready or has ended, writes it to its standard error.
    virtual void reportStartFailure(const std::string& reason);
    // 1 = go on; 0 = stop with getError() (a refused command line or "-v" exits the process).
    virtual int configure(int argc, const char** argv);
    // The whole life of the process; the result is the exit status's source (see exitStatus). A
    // process that a listener stopped because it could not listen ends with 6039. Unless in the
    // foreground the process forks: the parent, the command that started the daemon, waits until the
    // daemon is ready (result 0) or has ended (its status, the reason on standard error).
    virtual unsigned long execute(int argc, const char** argv);
    virtual int initialize();
    virtual void cleanup();
    virtual unsigned long setError(unsigned long code, std::string argument);
    virtual unsigned long getError();
    virtual int terminating();
    virtual void setSignal(int signal);
    virtual int isForeground();
    // Any thread.
    virtual int getNextSessionId();

    // The process exit status for an error code: its low byte, but 1 for a non-zero code whose
    // low byte is 0, so a failure never exits as success.
    static int exitStatus(unsigned long code);
    // The entry point's last step: stop(), then destroys app and returns exitStatus(result). When a
    // thread of app still runs, the process ends at once with that status instead (the log closed,
    // standard streams flushed): destroying app would pull it from under that thread.
    static int endProcess(std::unique_ptr<CRelay> app, unsigned long result);

    CConfig& getConfig() { return m_config; }
    CLogger* getLog() const { return m_log; }
    int getListenCount() const { return m_listenCount; }

protected:
    // Ends the process with status (refused command line, "-v", background parent). Tests override.
    virtual void exitProcess(int status);
    // fork() for the background start; tests make it fail.
    virtual pid_t forkProcess();
    // The background start: 0 in the daemon, which goes on; otherwise the result of execute() in the
    // command that started it (a failed fork included). The daemon has its standard descriptors on
    // /dev/null and keeps none of the others it inherited, its channel to the launcher aside.
    unsigned long detach(bool& isDaemon);
    // Why a start that was never ready ended, when no listener said why.
    std::string unreadyReason();
    // Pause between listener start-up steps, in ms: [Main] ListenerStartDelay (250) before the first
    // listener, ListenerStartInterval (500) before each. Tests record or skip it.
    virtual void pause(unsigned long ms);
    // Longest wait for one cancelled listener to report its end, in ms.
    virtual unsigned long listenerStopLimitMs() { return 10000; }

    // The cancelled listener the main thread waits for; its report clears it. A report from a
    // listener given up on earlier finds another one here and changes nothing.
    std::atomic<CListener*> m_awaitedListener{nullptr};
    int m_listenersLeftRunning = 0; // given up on by stopListeners; they may still run
    int m_listenCount = 0;
    int m_maxSessionId = 9999;
    int m_minSessionId = 1;
    unsigned long m_error = 0;
    CLogger* m_log = nullptr; // owned
    CConfig m_config;
    kvt::Mutex m_sessionIdMutex; // guards m_sessionId
    int m_sessionId = 0;
    std::list<CListener*> m_listeners; // started, in start order; not owned
    CStartReport m_startReport;
};
