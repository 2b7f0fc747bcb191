// driver/spool/submissionfiles.h -- CSubmissionFiles: a submission's files from the temporary
// answer's creation to the request's handled name and the published answer.
#pragma once

#include "driver/spool/requestmove.h"
#include "driver/spool/spoolhost.h"
#include "driver/spool/spoolsettings.h"
#include "driver/spool/submissionentry.h"
#include "driver/vivazerr.h"

#include <string>
#include <sys/types.h>

// Every step logs its own failure; nothing here throws on purpose. Owned by the spool and used on
// the batch loop's thread only.
class CSubmissionFiles {
public:
    // The status openFiles gives a request that is answered as failed without being read.
    static constexpr int kRefusedRequest = VIVAZ_REQUEST_INVALID;

    // Both outlive this object.
    CSubmissionFiles(const CSpoolSettings& settings, CSpoolHost& host);

    // Sets the entry's paths, creates the temporary answer exclusively, reserves room in it for the
    // largest answer, reads the request and makes sure that it can be moved aside. Returns the
    // entry's status: 0 with both files open (the request as read); 1001 or 1033 with none (the
    // request is left for a later pass: the temporary answer could not be made, the request could
    // not be opened, was not as the scan found it complete, or could not be set aside); 1034 when
    // the request is refused (no regular file, more than one link, or larger than
    // MaxInputFileSize): only the temporary answer is open, and the request is to be answered as
    // failed and moved aside with closeFiles. Also 1034, with neither file open, when no answer file
    // can be named for the request (its name would be longer than the file system allows): the
    // request was refused at level 1, its only answer, and already moved aside; nothing is left to
    // close.
    int openFiles(CSubmissionEntry& entry);
    // Finishes the answer (flushed, cut to what was written, synced, closed and checked), then moves
    // the request read to its handled name and the answer to its final name. True when the answer
    // got its final name; an answer that did not is a failure, whatever it says. See the comment in
    // the source for what a failure, a request replaced or removed meanwhile, or a crash between the
    // steps leaves behind.
    bool closeFiles(CSubmissionEntry& entry);
    // Closes and removes the temporary answer: the request was never submitted and waits for a
    // later pass.
    void discardTempAnswer(CSubmissionEntry& entry);

    // The temporary answer's path for an entry whose paths are set: "_" + the answer base name
    // without its first character + "." + suffix, beside the request.
    std::string tempOutputPath(const CSubmissionEntry& entry) const;
    // The handled request's path: "_" + the request base name without its first character + "." +
    // suffix.
    std::string handledInputPath(const CSubmissionEntry& entry) const;

private:
    // Creates the temporary answer exclusively. 0, or the errno of the failure, logged unless the
    // name is too long (the request is then refused instead).
    int createTempAnswer(CSubmissionEntry& entry, const std::string& temp);
    // Refuses a request for which no answer file can be named, and moves it aside; see openFiles.
    void refuseUnanswerable(CSubmissionEntry& entry, const std::string& temp);
    // Why the name temp, which the file system refused as too long, can be no answer's name.
    std::string answerNameRefusal(const CSubmissionEntry& entry, const std::string& temp) const;
    // Reserves room for the largest answer; false (logged, the temporary answer removed) without it.
    bool reserveAnswer(CSubmissionEntry& entry, const std::string& temp);
    // Opens and reads the request, trying again while it cannot be opened; sets the status of a
    // refused one, and of one left for a later pass (the temporary answer then removed).
    void openRequest(CSubmissionEntry& entry, const std::string& temp);
    // The request waits for a later pass, unanswered: the temporary answer goes, the status stays.
    void leaveForLaterPass(CSubmissionEntry& entry, int status);
    // True when the request can be moved aside once answered; else logged, with what is in the way.
    bool roomAside(const CSubmissionEntry& entry, bool requestIsDirectory);
    // Gives the temporary answer the request's permission bits, at most 0640.
    void protectAnswer(CSubmissionEntry& entry, const std::string& temp, mode_t requestMode);
    // Flushes, cuts, syncs and closes the temporary answer; true when all of it reached the file.
    bool finishAnswer(CSubmissionEntry& entry, const std::string& temp);
    // An incomplete answer, logged in full: kept as the guard while the request's name holds the
    // request read, else removed.
    void keepIncompleteAnswer(const CSubmissionEntry& entry, const std::string& temp);
    // Moves the request read aside and publishes its answer, or keeps the guard; see closeFiles.
    bool moveAsideAndPublish(CSubmissionEntry& entry, const std::string& temp);
    // The line of a request name that no longer held the request read, as read, when it was to be
    // moved: level 2, or level 1 with the place of a file that could not be put back. Nothing for
    // Moved or Stuck.
    void reportDisplacedRequest(const CSubmissionEntry& entry, const RequestMove& move);
    // An answer that did not reach its final name: header at level 1, then the answer's whole text,
    // so that it is never lost.
    void logAnswerInFull(const CSubmissionEntry& entry, const std::string& header);
    // The request could not be moved: the answer gets its final name as a second link and the
    // temporary answer stays, so the request is never submitted again. True when the link was made.
    bool publishKeepingGuard(CSubmissionEntry& entry, const std::string& temp);
    std::string submissionDirectory(const CSubmissionEntry& entry) const;

    const CSpoolSettings& m_settings;
    CSpoolHost& m_host;
};
