// driver/spool/spoolscan.cpp -- CSpoolScan: the directories' listings, the completeness watch and
// the names that name no request file.
#include "driver/spool/spoolscan.h"

#include "relay/fileio/fileutil.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

CSpoolScan::CSpoolScan(const CSpoolSettings& settings, CSpoolHost& host)
    : m_settings(settings), m_host(host), m_watch(settings.settle)
{
}

void CSpoolScan::getSubmissions(std::list<CSubmissionEntry>& list)
{
    list.clear();
    m_watch.beginScan();
    for (const std::string& id : m_settings.destinations) getSubmissions(list, id);
    m_watch.endScan();
}

void CSpoolScan::getSubmissions(std::list<CSubmissionEntry>& list, const std::string& destinationId)
{
    const DirHandle dir(::opendir((m_settings.rootDir + "/" + destinationId).c_str()));
    if (!dir) return;
    const std::string marker = m_settings.inputFilename + ".";
    std::set<std::string> taken; // suffixes listed for this directory: one entry per request file
    while (const dirent* found = ::readdir(dir.get())) {
        const std::string name = found->d_name;
        if (name.find(marker) == std::string::npos) continue;
        const std::string suffix = name.substr(name.rfind('.') + 1);
        FileIdentity judged;
        if (isRequestReady(::dirfd(dir.get()), destinationId, name, marker + suffix, judged) &&
            taken.insert(suffix).second) {
            list.emplace_back(destinationId, suffix);
            list.back().found = judged;
        }
    }
}

bool CSpoolScan::isRequestReady(int dirFd, const std::string& destinationId, const std::string& listedName,
                                const std::string& requestName, FileIdentity& judged)
{
    struct stat status {};
    if (::fstatat(dirFd, requestName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        judged = FileIdentity::of(status);
        return m_watch.isComplete(destinationId + "/" + requestName, status);
    }
    if (errno != ENOENT) return true; // opening it says what is wrong with it
    // No request file: a name such as input.001.bak, or a request gone since the listing, has
    // nothing to submit. A stray name is reported once, not in every pass while it stays.
    if (listedName != requestName && m_watch.isNewStray(destinationId + "/" + listedName)) {
        const std::string dir = m_settings.rootDir + "/" + destinationId + "/";
        spoolLogLine(m_host, logError,
                     "File " + dir + listedName + " is passed over: " + dir + requestName +
                         ", the request file it names, does not exist");
    }
    return false;
}
