// fuzz/requestfile_fuzzer.cpp -- libFuzzer target for the request-file envelope: any bytes as the
// request file an office drops in a submission directory, read by the batch session
// (CVivazFileClientSession) and parsed as the office's CDAnet request; the answer envelope is then
// generated and written as the batch loop writes it (no insurer is reached). The request must be
// the file's text cut at its first zero byte without trailing CR, LF or BEL; the answer file must
// hold exactly the generated envelope, whose header is three comma-terminated fields (a decimal
// sequence, the status "0" or "1001", the suffix) so that the office reads the status the session
// reached, followed by the answer only when that status is "0".
#include "driver/msgzuv.h"
#include "fuzz_signals.h"
#include "driver/vivazfileclientsession.h"
#include "relay/config/config.h"
#include "relay/string_utils/clock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kSuffix[] = "001";

// The request file: one memory file, rewritten for every input.
int g_file = -1;

// An answer file in memory. The stream goes to the submission entry, which closes it; closing
// writes its last bytes to data, so the entry must go first and data is freed after it.
struct MemoryAnswer {
    MemoryAnswer() : file(open_memstream(&data, &size))
    {
        if (!file) std::abort();
    }
    ~MemoryAnswer() { std::free(data); }
    MemoryAnswer(const MemoryAnswer&) = delete;
    MemoryAnswer& operator=(const MemoryAnswer&) = delete;
    std::string text()
    {
        std::fflush(file);
        return std::string(data, size);
    }
    char* data = nullptr;
    size_t size = 0;
    FILE* file;
};

std::string expectedRequest(const std::string& file)
{
    std::string text = file.substr(0, file.find('\0'));
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '\a')) text.pop_back();
    return text;
}

bool isDecimal(const std::string& text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    giveSignalsToFuzzer();
    g_file = memfd_create("requestfile_fuzzer", 0);
    if (g_file < 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    relayclock::setNow(1718452800); // a fixed today keeps runs reproducible
    if (ftruncate(g_file, 0) != 0 || pwrite(g_file, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    MemoryAnswer answer;

    CConfig cfg;
    CSubmissionEntry entry("ins1", kSuffix);
    entry.inputPath = "ins1/input.001";
    entry.outputPath = "ins1/output.001";
    entry.inputFile.reset(fdopen(dup(g_file), "rb"));
    if (!entry.inputFile) std::abort();
    entry.tempOutputFile.reset(answer.file);
    CVivazFileClientSession session(entry, 1, nullptr, &cfg, "Main", nullptr);
    session.createMsgBuffers();
    if (!session.waitForRequest()) std::abort();
    if (session.recvRequestMsg() != 0) std::abort();
    const std::string file(reinterpret_cast<const char*>(data), size);
    if (session.getInputMsg()->str() != expectedRequest(file)) std::abort();
    session.parseRequestMsg();
    session.generateResponseMsg();
    if (session.sendResponseMsg() != 0) std::abort();

    const std::string written = answer.text();
    if (written != session.getOutputMsg()->str()) std::abort();
    const std::string status = session.getPropertyStr("submissionStatus");
    const std::string sequence = session.getPropertyStr("sequence");
    if (status != "0" && status != "1001") std::abort();
    if (!isDecimal(sequence)) std::abort();
    const std::string header = sequence + "," + status + "," + kSuffix + ",";
    if (written.compare(0, header.size(), header) != 0) std::abort();
    const std::string message = status == "0" ? session.getOutputPayload()->str() : "";
    if (written.substr(header.size()) != message) std::abort();
    return 0;
}
