// tests/support/templog.cpp -- the temporary direct-mode logger of the tests.
#include "support/templog.h"

#include <fstream>
#include <sstream>

namespace templog {

TempLog::TempLog(int level) : m_logger(std::make_unique<CLogger>("test.log", m_dir.path().c_str()))
{
    m_logger->setThreadMode(0);
    m_logger->setLevel(level);
    m_logger->start();
}

TempLog::~TempLog()
{
    m_logger->stop();
}

std::string TempLog::text() const
{
    std::ifstream in(m_dir.file("test.log"));
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void TempLog::mark()
{
    m_mark = text().size();
}

std::string TempLog::fresh() const
{
    const std::string all = text();
    return m_mark < all.size() ? all.substr(m_mark) : std::string();
}

int TempLog::countFresh(const std::string& needle) const
{
    std::istringstream in(fresh());
    int count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) ++count;
    return count;
}

} // namespace templog
