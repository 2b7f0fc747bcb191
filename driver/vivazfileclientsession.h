// driver/vivazfileclientsession.h -- CVivazFileClientSession: the driver's session for one request
// file of the batch loop.
#pragma once

#include "driver/spool/submissionentry.h"
#include "driver/vivazclientsession.h"

#include <cstdio>
#include <string>

// Reads the whole request file into the input envelope, and writes the generated response envelope
// (code page 850, unconverted) to the temporary answer file. Serves exactly one request. The two
// files are borrowed from the batch loop, which closes them.
class CVivazFileClientSession : public CVivazClientSession {
public:
    CVivazFileClientSession(const CSubmissionEntry& entry, int sessionId, CLogger* log, CConfig* cfg,
                            const char* section, CServerSessions* pool);
    ~CVivazFileClientSession() override;

    // Clears the response error, notes the PayloadType, then populateRequest().
    unsigned long recvRequestMsg() override;
    // Writes the whole envelope; a short write is an error whatever errno says.
    unsigned long sendResponseMsg() override;
    int waitForRequest() override;

    // The request file's text, cut at its first zero byte and without trailing CR, LF or BEL,
    // becomes the input envelope's text. A short read is an error whatever errno says. No more
    // than the size the batch loop checked is read, should the file have grown since.
    unsigned long populateRequest();

private:
    std::string m_inputPath;
    std::string m_outputPath;
    FILE* m_inputFile;      // borrowed
    FILE* m_tempOutputFile; // borrowed
    off_t m_inputSize;      // the request's checked size; -1: unchecked
    std::string m_payloadType;
    int m_served = 0;
};
