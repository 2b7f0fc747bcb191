// tests/support/templog.h -- a real CLogger writing directly (no writer thread) into a file in its
// own temporary directory, with the file's text read back for checks. Stopping a logger takes half
// a second, so a test suite shares one and marks where each test's lines begin.
#pragma once

#include "relay/logger/logger.h"
#include "support/test_certs.h"

#include <memory>
#include <string>

namespace templog {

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
};

} // namespace templog
