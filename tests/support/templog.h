// tests/support/templog.h -- a real CLogger writing directly (no writer thread) into a file in its
// own temporary directory, with the file's text read back for checks. Stopping a logger takes half
// a second, so a test suite (or a whole program, sharedLog()) shares one and marks where each test's
// lines begin.
#pragma once

#include "relay/logger/logger.h"
#include "support/test_certs.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace templog {

// Owns its directory and the logger that writes into it: the logger is stopped before the directory
// is removed. In a forked child a copy does neither: the log and its directory are the parent's.
class TempLog {
public:
    // A started logger at level on <tempdir>/test.log.
    explicit TempLog(int level);
    ~TempLog();
    TempLog(const TempLog&) = delete;
    TempLog& operator=(const TempLog&) = delete;

    CLogger* logger() { return m_logger.get(); }
    // The file's whole text so far.
    std::string text() const;
    // Lines written from now on are the fresh ones.
    void mark();
    // The text written since the last mark().
    std::string fresh() const;
    // How many fresh lines contain needle.
    int countFresh(const std::string& needle) const;

private:
    testcerts::TempDir m_dir;
    std::unique_ptr<CLogger> m_logger;
    size_t m_mark = 0;
    pid_t m_maker;
};

// The program's one log at trace level, for the suites that share it: made on first use, stopped
// and its directory removed after the program's last test (see programobjects::one).
TempLog& sharedLog();

} // namespace templog
