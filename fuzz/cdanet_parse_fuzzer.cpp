// fuzz/cdanet_parse_fuzzer.cpp -- libFuzzer target: arbitrary bytes read as a CDAnet message by the
// engine (through the test message version), then translated and regenerated. The first byte picks
// the direction, the message versions, the accepted versions and a preset transaction code.
#include "support/cdanet_test_message.h"
#include "relay/string_utils/clock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void checkSound(ZIVAnetMsg& msg)
{
    if (msg.getErrorCount() > 10) std::abort();
    const long length = msg.getRecordLength();
    const std::string& wire = msg.getWire();
    if (msg.getFieldCount() > 0 && static_cast<long>(wire.size()) != length) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const kDirections[] = {"REQUEST", "RESPONSE", "", ""};
    static const char* const kVersions[] = {"234", "432", "3", ""};
    static const int kPresetCodes[] = {0, 0, 1, 11};
    relayclock::setNow(1718452800); // a fixed today keeps runs reproducible
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    const std::string wire(reinterpret_cast<const char*>(data) + 1, size - 1);

    CDAnetTestMsg msg(2 + choice % 3);
    msg.setDirection(kDirections[(choice >> 2) & 3]);
    msg.setValidVersions(kVersions[(choice >> 4) & 3]);
    msg.setTransactionCode(kPresetCodes[(choice >> 6) & 3]);
    msg.setWire(wire);
    msg.parse();
    checkSound(msg);

    CDAnetTestMsg translated(2 + (choice / 3) % 3);
    translated.parse(&msg);
    checkSound(translated);
    return 0;
}
