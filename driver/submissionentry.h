// driver/submissionentry.h -- CSubmissionEntry: one request file found in a submission directory.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>
#include <utility>

// A plain record. Copies refer to the same open files; nothing here closes them (the batch loop
// that opened them does).
struct CSubmissionEntry {
    CSubmissionEntry(std::string destination, std::string fileSuffix)
        : suffix(std::move(fileSuffix)), destinationId(std::move(destination))
    {
    }

    std::string suffix;              // text after the last '.' of the request file's name
    std::string destinationId;       // destination whose directory holds the file
    std::string inputPath;           // the request file
    std::string outputPath;          // the final answer file
    FILE* inputFile = nullptr;       // open for reading, or none
    FILE* tempOutputFile = nullptr;  // the temporary answer file, open for writing, or none
    off_t inputSize = -1;            // the request's size when it was checked; no more is read (-1: unchecked)
    std::string answer;              // the envelope the temporary answer must hold (logged in full when
                                     // it cannot be written)
    int status = 0;                  // 0; 1001 / 1033 when the files could not be opened; 1034 when the
                                     // request is refused (no regular file, or too large)
};
