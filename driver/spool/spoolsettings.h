// driver/spool/spoolsettings.h -- CSpoolSettings: what the spool takes from the application's
// configuration.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// Read once by the application after its configuration; constant for the spool's life.
struct CSpoolSettings {
    std::string rootDir;                    // each destination's submission directory is below it
    std::string inputFilename = "input";    // request base name
    std::string outputFilename = "output";  // answer base name
    off_t maxInputFileSize = 10485760;      // largest request file read, in bytes
    unsigned long submissionPauseMs = 500;  // after each request file
    std::chrono::milliseconds settle{1000}; // how long a request file must stay unchanged
    std::vector<std::string> destinations;  // scanned in this order
};
