// driver/spool/submissionentry.h -- CSubmissionEntry: one request file found in a submission directory.
#pragma once

#include "driver/spool/fileidentity.h"
#include "driver/spool/stdiofile.h"

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// One request file from the scan until its files are closed. Move-only: the entry owns the request
// and the temporary answer while they are open, so that whatever way its handling ends (an early
// return, an exception) they are closed; closeFiles closes them in order and checks the answer.
// File sessions borrow the streams for the entry's lifetime. The request stream reads what was read
// of the request file, which the entry holds: the office may change the file itself at any moment.
struct CSubmissionEntry {
    CSubmissionEntry(std::string destination, std::string fileSuffix)
        : suffix(std::move(fileSuffix)), destinationId(std::move(destination))
    {
    }
    CSubmissionEntry(CSubmissionEntry&&) = default;
    CSubmissionEntry& operator=(CSubmissionEntry&&) = default;
    CSubmissionEntry(const CSubmissionEntry&) = delete;
    CSubmissionEntry& operator=(const CSubmissionEntry&) = delete;

    std::string suffix;           // text after the last '.' of the request file's name
    std::string destinationId;    // destination whose directory holds the file
    std::string inputPath;        // the request file
    std::string outputPath;       // the final answer file
    FileIdentity found;           // the request file as the scan judged it complete; unknown when the
                                  // scan could not look at it (the open then judges alone)
    std::vector<char> inputBytes; // the request as read; before inputFile, which reads from it
    StdioFile inputFile;          // open for reading over inputBytes, or none
    StdioFile tempOutputFile;     // the temporary answer file, open for writing, or none
    off_t inputSize = -1;         // the request's size when it was checked; no more is read (-1: nothing read)
    FileIdentity requestFile;     // the file read, as it was read, or judged when refused: with the
                                  // bytes read, the request to be moved aside
    std::string answer;           // the envelope the temporary answer must hold (logged in full when
                                  // it cannot be written)
    int status = 0;               // 0; 1001 when the temporary answer could not be made or the request
                                  // could not be set aside; 1033 when the request could not be opened
                                  // or read as the scan found it; 1034 when the request is refused (no
                                  // regular file, or too large)
};
