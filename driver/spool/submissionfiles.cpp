// driver/spool/submissionfiles.cpp -- CSubmissionFiles: creating, opening, finishing and moving a
// submission's files.
//
// A submission's state is in its file names (defaults shown):
//   input.S                 request waiting
//   input.S + _utput.S      being handled (or a guard: see closeFiles)
//   _nput.S + _utput.S      request handled, answer not yet published (a crash between two renames),
//                           or not publishable (see closeFiles); after a crash while a file put in
//                           the request's place (or the request written in place) was being put
//                           back, _nput.S may be that file, never submitted (see requestmove.cpp)
//   _nput.S + output.S      done
//   output.S alone          done, the request having been removed while its claim was out
//   _nput.S alone           refused, as no answer file could be named for it
// input.S may stand beside the last three: a request of its own, waiting. A directory that is not
// empty stays input.S, alone: refused, unanswered, never set aside.
// A request is only ever submitted while its temporary answer did not exist before the pass: the
// temporary answer is created exclusively first, so any leftover of it keeps the claim from going
// to the insurer twice until someone removes it. Room for the largest answer is reserved in it
// before the claim goes out, so that an answer is never lost to a full file system.
//
// A request file is read only when it is a regular file with a single link and of at most [Main]
// MaxInputFileSize bytes, and only as the scan found it complete: the same file, of the same size,
// modification time and change time, judged on the descriptor that is read, and unchanged across the
// read. The change time decides what the office could set back: a claim written over another of the
// same size, its modification time restored, has moved it.
// Otherwise it is left for a later pass, unread and unanswered, and that pass judges it afresh; what
// is sent is what was read, held in memory. Anything but a regular file is answered as failed and
// moved aside like a handled request, without a byte of it read or sent; a directory only when it is
// empty (see requestfile.cpp). Moving renames the request's name only: another name of the same file
// keeps it as it was. A request whose answer could have no name (the file system finds it too long)
// cannot be answered at all: it is refused with a level-1 line instead, and moved aside the same way.
//
// Nothing is submitted, nor answered as refused, before the handled name can take the request (see
// roomAside): what the daemon set aside there never holds back the next request of its suffix.
//
// What is moved aside is the request that was read (or judged, when refused unread), never merely
// whatever has the request's name by then: the same file (device and inode) holding the very bytes
// read and sent, or, refused unread, the same file as it was judged (see HeldRequest).
// The office may replace, remove or rewrite the request while its claim is at the insurer: a file
// put in its place, or the file read written since, stays input.S and is taken in a later pass as a
// request of its own; a request gone leaves nothing to move. Either way the answer to what was read
// is published and no _utput.S is kept, since the name no longer holds the claim it would guard; a
// level-2 line names the request file.
#include "driver/spool/submissionfiles.h"

#include "driver/spool/answerspace.h"
#include "driver/spool/requestfile.h"
#include "driver/spool/requestmove.h"
#include "driver/vivazerr.h"
#include "relay/fileio/fileutil.h"
#include "relay/string_utils/string_utils.h"
#include "relay/relayerr/relayerr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kOpenInputTries = 4;
const unsigned long kOpenInputPauseMs = 250;
const int kCannotCreateAnswer = VIVAZ_GENERAL_ERROR;
const int kCannotOpenRequest = VIVAZ_READ_INPUT_ERROR;
const int kCannotSetAside = VIVAZ_GENERAL_ERROR;
const mode_t kWidestAnswerMode = 0640;

// "_" followed by base without its first character, then "." and the suffix.
std::string hiddenName(const std::string& base, const std::string& suffix)
{
    return "_" + (base.empty() ? std::string() : base.substr(1)) + "." + suffix;
}

// "error N: <the system's text>" for an errno.
std::string systemReason(int error)
{
    std::string text; // strerror is not safe in threads
    GetRelayBaseErrorText(static_cast<unsigned long>(error), "", text);
    return stringfmt("error %d: ", error) + text;
}

// The level-1 header of an answer that could not get its final name: the failed step, its reason,
// then the paths, which may be long enough to be cut off the log line.
std::string unplacedAnswerHeader(const std::string& failure, int error, const std::string& paths)
{
    return failure + " (" + systemReason(error) + ") " + paths + "; the answer stays under the first name, in full:";
}

// The request as the entry holds it: the bytes read, or, refused unread, the file as it was judged.
HeldRequest heldRequest(const CSubmissionEntry& entry)
{
    HeldRequest held;
    held.file = entry.requestFile;
    held.read = entry.inputSize >= 0;
    if (held.read) held.bytes = std::string_view(entry.inputBytes.data(), static_cast<size_t>(entry.inputSize));
    return held;
}

} // namespace

CSubmissionFiles::CSubmissionFiles(const CSpoolSettings& settings, CSpoolHost& host)
    : m_settings(settings), m_host(host)
{
}

std::string CSubmissionFiles::submissionDirectory(const CSubmissionEntry& entry) const
{
    return m_settings.rootDir + "/" + entry.destinationId;
}

std::string CSubmissionFiles::tempOutputPath(const CSubmissionEntry& entry) const
{
    return submissionDirectory(entry) + "/" + hiddenName(m_settings.outputFilename, entry.suffix);
}

std::string CSubmissionFiles::handledInputPath(const CSubmissionEntry& entry) const
{
    return submissionDirectory(entry) + "/" + hiddenName(m_settings.inputFilename, entry.suffix);
}

int CSubmissionFiles::openFiles(CSubmissionEntry& entry)
{
    const std::string dir = submissionDirectory(entry);
    entry.inputPath = dir + "/" + m_settings.inputFilename + "." + entry.suffix;
    entry.outputPath = dir + "/" + m_settings.outputFilename + "." + entry.suffix;
    const std::string temp = tempOutputPath(entry);
    entry.status = 0;

    const int createError = createTempAnswer(entry, temp);
    if (createError == ENAMETOOLONG) {
        refuseUnanswerable(entry, temp);
        return entry.status;
    }
    if (createError != 0 || !reserveAnswer(entry, temp)) {
        entry.status = kCannotCreateAnswer;
        return entry.status;
    }
    openRequest(entry, temp);
    return entry.status;
}

// No answer file can hold the answer, so the office could never learn that the claim was answered:
// it is not sent, and the level-1 line is the request's only answer. The request's path may be
// longer than a log line, so it comes last. The handled name is as long as the request's and
// therefore fits. A request that cannot be moved aside either stays, is not counted, and is refused
// again in the next pass, as any request its directory will not let go of.
void CSubmissionFiles::refuseUnanswerable(CSubmissionEntry& entry, const std::string& temp)
{
    // Refused for its name: the file judged is the one that has it now.
    struct stat named {};
    bool directory = false;
    if (::lstat(entry.inputPath.c_str(), &named) == 0) {
        entry.requestFile = FileIdentity::of(named);
        directory = S_ISDIR(named.st_mode);
    }
    const std::string refusal = "Input file refused (" + answerNameRefusal(entry, temp) + "), not submitted and ";
    if (directory) {
        const RequestFileOpening judged = judgeDirectoryRequest(entry.inputPath);
        if (judged.keptInPlace) {
            spoolLogLine(m_host, logCritical,
                         refusal + "left where it is (" + judged.refusal + "): " + entry.inputPath);
            entry.status = kCannotSetAside;
            return;
        }
        if (judged.judged.known) entry.requestFile = judged.judged;
    }
    if (!roomAside(entry, directory)) {
        entry.status = kCannotSetAside;
        return;
    }
    const RequestMove move = moveRequestAside(entry.inputPath, handledInputPath(entry), heldRequest(entry));
    if (move.outcome == RequestMove::Outcome::Moved) {
        entry.status = kRefusedRequest;
        spoolLogLine(m_host, logCritical, refusal + "moved aside unanswered: " + entry.inputPath);
        return;
    }
    entry.status = kCannotCreateAnswer;
    if (move.outcome != RequestMove::Outcome::Stuck) {
        reportDisplacedRequest(entry, move); // whatever has the name now is judged in a later pass
        return;
    }
    spoolLogLine(m_host, logCritical,
                 refusal + "left unanswered; it cannot be moved aside (" + systemReason(move.error) +
                     "): " + entry.inputPath);
}

std::string CSubmissionFiles::answerNameRefusal(const CSubmissionEntry& entry, const std::string& temp) const
{
    const size_t nameLength = temp.size() - temp.rfind('/') - 1;
    const long nameMax = ::pathconf(submissionDirectory(entry).c_str(), _PC_NAME_MAX);
    if (nameMax > 0 && nameLength > static_cast<size_t>(nameMax))
        return stringfmt("its answer's name would have %lu characters, more than the %ld the file system allows",
                         static_cast<unsigned long>(nameLength), nameMax);
    return stringfmt("its answer's path would have %lu characters: ", static_cast<unsigned long>(temp.size())) +
           systemReason(ENAMETOOLONG);
}

void CSubmissionFiles::openRequest(CSubmissionEntry& entry, const std::string& temp)
{
    RequestFileOpening request;
    for (int attempt = 0; attempt < kOpenInputTries; ++attempt) {
        request = openRequestFile(entry.inputPath, m_settings.maxInputFileSize, entry.found);
        if (request.error == 0) break;
        spoolLogLine(m_host, logWarning, "Couldn't open input file " + entry.inputPath + ", trying again");
        m_host.spoolPause(kOpenInputPauseMs);
    }
    if (request.error != 0) {
        spoolLogLine(m_host, logError,
                     "Couldn't open input file " + entry.inputPath + ". Is ZUV monitoring this directory?");
        leaveForLaterPass(entry, kCannotOpenRequest);
        return;
    }
    if (request.unsettled) {
        // Being written, most likely: what a later pass finds complete goes then, whole.
        spoolLogLine(m_host, logWarning,
                     "Input file changed since the scan found it complete; it is left unread for a later pass, "
                     "which judges it again: " +
                         entry.inputPath);
        leaveForLaterPass(entry, kCannotOpenRequest);
        return;
    }
    if (request.keptInPlace) {
        spoolLogLine(m_host, logError,
                     "Input file " + entry.inputPath + " refused: " + request.refusal +
                         "; it is left where it is, unanswered, until the office removes it (set aside, it would "
                         "stand in the way of every later request of its suffix)");
        leaveForLaterPass(entry, kCannotSetAside);
        return;
    }
    if (!roomAside(entry, request.directory)) {
        leaveForLaterPass(entry, kCannotSetAside);
        return;
    }
    protectAnswer(entry, temp, request.mode);
    entry.requestFile = request.judged;
    if (!request.refusal.empty()) {
        // Answered as failed and moved aside by the caller, so that no later pass sees it again.
        entry.status = kRefusedRequest;
        spoolLogLine(m_host, logError,
                     "Input file " + entry.inputPath + " refused: " + request.refusal +
                         "; it is answered as failed and not submitted");
        return;
    }
    entry.inputBytes = std::move(request.bytes); // their storage, which the stream reads, moves along
    entry.inputFile = std::move(request.file);
    entry.inputSize = request.size;
}

void CSubmissionFiles::leaveForLaterPass(CSubmissionEntry& entry, int status)
{
    discardTempAnswer(entry);
    entry.status = status;
}

// A request is submitted, or answered as refused, only once it is sure to be set aside afterwards:
// one that could not be would keep its temporary answer as the guard, and hold back every later
// request of its suffix. What an earlier move left at the handled name is cleared where that loses
// nothing (see makeRoomAside); anything else in the way is named, with what the operator must do,
// in every pass until it is gone.
bool CSubmissionFiles::roomAside(const CSubmissionEntry& entry, bool requestIsDirectory)
{
    const std::string handled = handledInputPath(entry);
    const HandledNameRoom room = makeRoomAside(handled, requestIsDirectory);
    switch (room.outcome) {
    case HandledNameRoom::Outcome::Free:
        return true;
    case HandledNameRoom::Outcome::Blocked:
        spoolLogLine(m_host, logError,
                     "Input file not submitted: its handled name is a directory that is not empty, which the daemon "
                     "never removes; move it away and a later pass takes the request: " +
                         handled);
        return false;
    case HandledNameRoom::Outcome::Failed:
        spoolLogLine(m_host, logError,
                     "Input file not submitted: its handled name cannot be cleared (" + systemReason(room.error) +
                         "); clear it and a later pass takes the request: " + handled);
        return false;
    }
    return false;
}

// Exclusive: an existing temporary answer means the claim is being, or may have been, submitted,
// or holds an answer that could not be published; the request waits, and every pass says so.
// Private until the request's own permissions are known (protectAnswer).
int CSubmissionFiles::createTempAnswer(CSubmissionEntry& entry, const std::string& temp)
{
    const int tempFd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int createError = errno;
    if (tempFd >= 0) {
        entry.tempOutputFile.reset(::fdopen(tempFd, "wb+"));
        if (!entry.tempOutputFile) {
            createError = errno;
            ::close(tempFd);
            ::unlink(temp.c_str());
        }
    }
    if (entry.tempOutputFile) return 0;
    if (createError == EEXIST) {
        spoolLogLine(m_host, logError,
                     "Temporary output file " + temp + " already exists. Are other VIVAZ instances running?");
    } else if (createError != ENAMETOOLONG) {
        spoolLogLine(m_host, logError,
                     "Couldn't create temporary output file (" + systemReason(createError) + ") " + temp);
    }
    return createError != 0 ? createError : EIO;
}

// Without the room for its answer the claim waits in its directory for a later pass: an answer
// that could not be written after the insurer took the claim would be lost to the office.
bool CSubmissionFiles::reserveAnswer(CSubmissionEntry& entry, const std::string& temp)
{
    const int rc = reserveAnswerSpace(::fileno(entry.tempOutputFile.get()), entry.suffix);
    if (rc == 0) return true;
    spoolLogLine(m_host, logError,
                 stringfmt("Couldn't reserve %lld bytes for temporary output file (",
                           static_cast<long long>(largestAnswer(entry.suffix))) +
                     systemReason(rc) + ") " + temp + "; " + entry.inputPath + " is tried again in a later pass");
    discardTempAnswer(entry);
    return false;
}

// The answer tells what the request told: whoever may read the request may read the answer, and no
// more than the owner's group (an answer holds patient data). Whatever the umask, never wider.
void CSubmissionFiles::protectAnswer(CSubmissionEntry& entry, const std::string& temp, mode_t requestMode)
{
    if (::fchmod(::fileno(entry.tempOutputFile.get()), requestMode & kWidestAnswerMode) != 0)
        spoolLogLine(m_host, logWarning,
                     stringfmt("Error %d setting the permissions of temporary output file ", errno) + temp +
                         "; it stays readable by its owner only");
}

void CSubmissionFiles::discardTempAnswer(CSubmissionEntry& entry)
{
    entry.tempOutputFile.reset();
    ::unlink(tempOutputPath(entry).c_str());
}

// The answer is made durable and checked before anything moves; only a whole answer is published.
// A guard (the temporary answer kept beside the request) stays only while the request's name still
// holds the request read, as it was read: a name that no longer does guards nothing, and would hold
// back every later request of its suffix.
//  - Answer incomplete (a write, flush, truncation, sync or close failed): nothing moves and the
//    answer is logged in full. The request and the temporary answer stay; the latter guards the
//    request from a second submission (every pass reports it as existing) until someone removes it.
//    With the request no longer under its name as it was read, the temporary answer is removed.
//  - Request cannot be moved (openFiles made room for it, so something came in the way while the
//    claim was out): the answer is published under its final name by a second link and the
//    temporary answer stays as the guard, since the request still has its waiting name.
//  - Request replaced, written since it was read, or gone (see the top of this file): the answer is
//    published, no guard stays.
//  - Answer cannot get its final name (a directory is there): the request is already handled; the
//    answer stays under its temporary name and is logged in full with the reason. A later request
//    of the same suffix waits behind it until someone collects and removes it.
//  - A crash between moving the request and the answer leaves _nput.S and _utput.S: never
//    submitted again, the answer waits under its temporary name.
// A refused request was never opened, and is moved the same way. An existing answer file is
// replaced.
bool CSubmissionFiles::closeFiles(CSubmissionEntry& entry)
{
    const std::string temp = tempOutputPath(entry);
    const bool answerWhole = finishAnswer(entry, temp);
    const bool requestHeld = entry.inputFile || entry.status == kRefusedRequest;
    entry.inputFile.reset();
    if (!requestHeld) return false;
    if (!answerWhole) {
        keepIncompleteAnswer(entry, temp);
        return false;
    }
    const bool placed = moveAsideAndPublish(entry, temp);
    const std::string dir = submissionDirectory(entry);
    const int rc = syncDirectory(dir);
    if (rc != 0) spoolLogLine(m_host, logError, stringfmt("Error %d syncing directory ", rc) + dir);
    return placed;
}

void CSubmissionFiles::keepIncompleteAnswer(const CSubmissionEntry& entry, const std::string& temp)
{
    if (nameHolds(entry.inputPath, heldRequest(entry))) {
        spoolLogLine(m_host, logError,
                     "Output file " + temp + " is incomplete and was not published; " + entry.inputPath +
                         " is not submitted again while it exists");
    } else {
        ::unlink(temp.c_str());
        spoolLogLine(m_host, logError,
                     "Output file " + temp + " is incomplete and was not published; it was removed, since " +
                         entry.inputPath + " no longer holds the request it answers");
    }
    logAnswerInFull(entry, stringfmt("Answer of %lu bytes for ", static_cast<unsigned long>(entry.answer.size())) +
                               entry.inputPath + " could not be written to " + temp + "; it follows in full:");
}

bool CSubmissionFiles::moveAsideAndPublish(CSubmissionEntry& entry, const std::string& temp)
{
    const std::string handled = handledInputPath(entry);
    const RequestMove move = moveRequestAside(entry.inputPath, handled, heldRequest(entry));
    if (move.outcome == RequestMove::Outcome::Stuck) {
        spoolLogLine(m_host, logError,
                     "Couldn't rename input file (" + systemReason(move.error) + ") " + entry.inputPath + " to " +
                         handled);
        return publishKeepingGuard(entry, temp);
    }
    reportDisplacedRequest(entry, move);
    if (::rename(temp.c_str(), entry.outputPath.c_str()) == 0) return true;
    const int renameError = errno;
    logAnswerInFull(entry,
                    unplacedAnswerHeader("Couldn't rename output file", renameError, temp + " to " + entry.outputPath));
    return false;
}

void CSubmissionFiles::reportDisplacedRequest(const CSubmissionEntry& entry, const RequestMove& move)
{
    switch (move.outcome) {
    case RequestMove::Outcome::Gone:
        spoolLogLine(m_host, logError, "Input file gone before it was moved aside: " + entry.inputPath);
        break;
    case RequestMove::Outcome::Replaced:
        spoolLogLine(m_host, logError,
                     "Input file replaced before it was moved aside; the file now there was not read and is taken "
                     "in a later pass as a request of its own: " +
                         entry.inputPath);
        break;
    case RequestMove::Outcome::Changed:
        spoolLogLine(m_host, logError,
                     "Input file changed after it was read; what it holds now was not read and is taken in a later "
                     "pass as a request of its own: " +
                         entry.inputPath);
        break;
    case RequestMove::Outcome::Stranded:
        spoolLogLine(m_host, logCritical,
                     "Input file replaced before it was moved aside, and the file that replaced it could not be put "
                     "back (" +
                         systemReason(move.error) + "): it was not submitted and now lies at " +
                         handledInputPath(entry));
        break;
    case RequestMove::Outcome::StrandedChanged:
        spoolLogLine(m_host, logCritical,
                     "Input file changed after it was read, and could not be put back (" + systemReason(move.error) +
                         "): what it holds now was not submitted and lies at " + handledInputPath(entry));
        break;
    case RequestMove::Outcome::Moved:
    case RequestMove::Outcome::Stuck:
        break;
    }
}

bool CSubmissionFiles::finishAnswer(CSubmissionEntry& entry, const std::string& temp)
{
    // Closed by hand below: the result of fclose says whether the answer reached the file.
    FILE* answer = entry.tempOutputFile.release();
    if (answer == nullptr) return false;
    // The error flag says that an earlier write of the session came up short.
    bool whole = std::ferror(answer) == 0;
    int error = 0;
    off_t written = -1;
    // Each step keeps the errno of its own failure; the room reserved beyond the answer goes back.
    if (std::fflush(answer) != 0 || (written = ::ftello(answer)) < 0 || ::ftruncate(::fileno(answer), written) != 0 ||
        ::fsync(::fileno(answer)) != 0)
        error = errno;
    if (std::fclose(answer) != 0 && error == 0) error = errno;
    if (error != 0) {
        spoolLogLine(m_host, logError, stringfmt("Error %d closing temporary output file ", error) + temp, nullptr,
                     false);
        whole = false;
    }
    return whole;
}

void CSubmissionFiles::logAnswerInFull(const CSubmissionEntry& entry, const std::string& header)
{
    std::istringstream text(entry.answer);
    spoolLogLine(m_host, logCritical, header, &text);
}

bool CSubmissionFiles::publishKeepingGuard(CSubmissionEntry& entry, const std::string& temp)
{
    if (::unlink(entry.outputPath.c_str()) != 0 && errno != ENOENT)
        spoolLogLine(m_host, logError, "Couldn't remove old output file " + entry.outputPath);
    const bool linked = ::link(temp.c_str(), entry.outputPath.c_str()) == 0;
    if (!linked) {
        const int linkError = errno;
        logAnswerInFull(entry,
                        unplacedAnswerHeader("Couldn't link output file", linkError, temp + " to " + entry.outputPath));
    }
    spoolLogLine(m_host, logError,
                 "Kept " + temp + " so that " + entry.inputPath +
                     " is not submitted again; remove both once the answer is collected");
    return linked;
}
