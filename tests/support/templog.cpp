// tests/support/templog.cpp -- the temporary direct-mode logger of the tests.
#include "support/templog.h"

#include "support/program_objects.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace templog {

TempLog::TempLog(int level) : m_logger(std::make_unique<CLogger>("test.log", m_dir.path().c_str())), m_maker(::getpid())
{
    m_logger->setThreadMode(0);
    m_logger->setLevel(level);
    m_logger->start();
}

TempLog::~TempLog()
{
    if (::getpid() != m_maker) {
        (void)m_logger.release(); // its closing banner would go into the parent's file
        return;
    }
    m_logger->stop();
}

TempLog& sharedLog()
{
    return programobjects::one<TempLog>([] { return std::make_unique<TempLog>(logTrace); });
}

namespace {

// The file's text from offset on; empty when it holds no more than offset bytes.
std::string readFrom(const std::string& path, size_t offset)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= static_cast<std::streamoff>(offset)) return "";
    std::string text(static_cast<size_t>(size) - offset, '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

} // namespace

std::string TempLog::text() const
{
    return readFrom(m_dir.file("test.log"), 0);
}

// A suite's log grows through every test it runs (whole answers at trace level among them), so the
// mark is the file's size and only what follows it is ever read.
void TempLog::mark()
{
    struct stat status {};
    m_mark = ::stat(m_dir.file("test.log").c_str(), &status) == 0 ? static_cast<size_t>(status.st_size) : 0;
}

std::string TempLog::fresh() const
{
    return readFrom(m_dir.file("test.log"), m_mark);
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
