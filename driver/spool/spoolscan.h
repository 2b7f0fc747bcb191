// driver/spool/spoolscan.h -- CSpoolScan: which request files of the submission directories are
// ready to be handled.
#pragma once

#include "driver/spool/fileidentity.h"
#include "driver/spool/spoolhost.h"
#include "driver/spool/spoolsettings.h"
#include "driver/spool/submissionentry.h"
#include "driver/spool/submissionwatch.h"

#include <list>
#include <string>

// A name is a request when it holds the request base name followed by a dot; its suffix is the
// text after its last dot, and the request file it names is "<base>.<suffix>". An entry is listed
// once per request file, only when that file exists and is complete (CSubmissionWatch), with the
// file as it was judged: only that file, unchanged since, is read. Owned by the spool and used on
// the batch loop's thread only.
class CSpoolScan {
public:
    // Both outlive the scan.
    CSpoolScan(const CSpoolSettings& settings, CSpoolHost& host);

    // Empties list, then scans the directory of every destination in order; a request file not
    // seen again is forgotten by the completeness watch.
    void getSubmissions(std::list<CSubmissionEntry>& list);
    // Appends one destination's complete request files, each once; an unreadable directory adds
    // nothing, silently. A name whose request file does not exist adds nothing and is logged the
    // first time it is seen.
    void getSubmissions(std::list<CSubmissionEntry>& list, const std::string& destinationId);

private:
    // True when the request file named requestName, found as listedName in the open directory
    // dirFd, is to be handled now: it exists and is complete (judged is then the file as it was
    // judged), or cannot be looked at (judged stays unknown).
    bool isRequestReady(int dirFd, const std::string& destinationId, const std::string& listedName,
                        const std::string& requestName, FileIdentity& judged);

    const CSpoolSettings& m_settings;
    CSpoolHost& m_host;
    CSubmissionWatch m_watch; // what the scans saw of each request file
};
