// fuzz/msgzuv_fuzzer.cpp -- libFuzzer target for the response envelope (CMsgZuv). The last byte
// picks what the rest is (each part is read as FuzzedDataProvider reads it):
//  - even: an envelope text as an office would get it, parsed twice by one envelope (the second
//    time a shorter text, so that a header length left from the first parse is used again);
//  - odd: the three header fields and a CDAnet answer, generated into an envelope, which is then
//    parsed again as the office reads it.
// A parse must cut the header where its fields end and hand the rest to the payload; a generated
// envelope must read back as the fields and message it was made from (a sequence that is not a
// decimal number as the failure envelope with sequence 0).
#include "driver/msgzuv.h"
#include "fuzz_signals.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "relay/string_utils/clock.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kSessionId = 1;
constexpr size_t kHeaderScan = 20; // the header is looked for in this many bytes

// An envelope with the CDAnet answer payload the client sessions give it.
struct Envelope {
    Envelope() : payload(kSessionId, nullptr, nullptr, "Main"), zuv(kSessionId, nullptr, nullptr, "Main")
    {
        payload.setProperty("MessageDirection", "RESPONSE", 0);
        zuv.setPayload(&payload);
    }
    CPayloadCDAnet payload;
    CMsgZuv zuv;
};

// The text split at ',' with empty fields dropped, as the header is read.
std::vector<std::string> commaFields(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

void parseAndCheck(Envelope& e, const std::string& text)
{
    const int before = e.zuv.getHeaderLength();
    e.zuv.str(text);
    const unsigned long rc = e.zuv.parse();
    if (text.size() <= 2) {
        if (rc != 6011) std::abort();
        return;
    }
    const std::vector<std::string> header = commaFields(text.substr(0, kHeaderScan));
    const std::string sequence = e.zuv.getPropertyStr("sequence", 0);
    const std::string status = e.zuv.getPropertyStr("status", 0);
    const std::string suffix = e.zuv.getPropertyStr("suffix", 0);
    int length = before;
    if (header.size() >= 4) {
        if (sequence != header[0] || status != header[1] || suffix != header[2]) std::abort();
        length = static_cast<int>(sequence.size() + status.size() + suffix.size() + 3);
        if (length > static_cast<int>(text.size())) std::abort();
    } else if (!sequence.empty() || !status.empty() || !suffix.empty()) {
        std::abort();
    }
    if (e.zuv.getHeaderLength() != length) std::abort();
    // The payload received the text after the header (nothing when the header is longer).
    const std::string rest = static_cast<size_t>(length) <= text.size() ? text.substr(static_cast<size_t>(length)) : "";
    if (e.payload.str() != rest && rc == 0) std::abort();
}

void parseTwice(FuzzedDataProvider& in)
{
    const std::string first = in.ConsumeRandomLengthString(256);
    const std::string second = in.ConsumeRemainingBytesAsString();
    Envelope e;
    parseAndCheck(e, first);
    parseAndCheck(e, second);
}

// A field as the sessions fill it: no comma, so that the header stays three fields, and no zero
// byte, since the fields are set as C texts.
std::string field(FuzzedDataProvider& in, size_t max)
{
    std::string text = in.ConsumeRandomLengthString(max);
    for (char& c : text)
        if (c == ',' || c == '\0') c = '.';
    return text;
}

void generateAndReadBack(FuzzedDataProvider& in)
{
    static const char* const kStatuses[] = {"0", "1001", "00", " 0"};
    const std::string sequence = field(in, 8);
    const std::string status = kStatuses[in.ConsumeIntegralInRange<int>(0, 3)];
    const std::string suffix = field(in, 8);
    Envelope made;
    made.payload.str(in.ConsumeRemainingBytesAsString());
    made.payload.parse();
    made.zuv.setProperty("SEQUENCE", sequence, 0);
    made.zuv.setProperty("status", status, 0);
    made.zuv.setProperty("Suffix", suffix, 0);
    made.zuv.generate();

    // A sequence that is not a decimal number could move the status an office reads: it gives the
    // failure envelope with sequence 0.
    const bool decimal = !sequence.empty() && sequence.find_first_not_of("0123456789") == std::string::npos;
    const std::string wroteSequence = decimal ? sequence : "0";
    const std::string wroteStatus = decimal ? status : "1001";
    const std::string header = wroteSequence + "," + wroteStatus + "," + suffix + ",";
    const std::string text = made.zuv.str();
    const std::string message = wroteStatus == "0" ? made.payload.str() : "";
    if (text != header + message) std::abort();

    // The office reads the fields back when the header fits the scanned bytes and a message
    // follows within them.
    const bool readable = !suffix.empty() && header.size() < kHeaderScan &&
                          !commaFields(text.substr(header.size(), kHeaderScan - header.size())).empty();
    if (!readable) return;
    Envelope read;
    read.zuv.str(text);
    read.zuv.parse();
    if (read.zuv.getPropertyStr("sequence", 0) != wroteSequence ||
        read.zuv.getPropertyStr("status", 0) != wroteStatus || read.zuv.getPropertyStr("suffix", 0) != suffix)
        std::abort();
    if (read.payload.str() != message) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    giveSignalsToFuzzer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    relayclock::setNow(1718452800); // a fixed today keeps runs reproducible
    FuzzedDataProvider in(data, size);
    if (in.ConsumeIntegral<uint8_t>() % 2 == 0) {
        parseTwice(in);
    } else {
        generateAndReadBack(in);
    }
    return 0;
}
