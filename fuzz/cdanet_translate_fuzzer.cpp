// fuzz/cdanet_translate_fuzzer.cpp -- libFuzzer target: arbitrary bytes read as a CDAnet message of
// version 2, 3 or 4 (the version its A03 names, else one chosen by the input's length), then that
// message as the source of a message of every version. Each message must stay sound: at most ten
// errors, a wire as long as its fields, A07 stating that length, and a translation whose wire, read
// in its own version, settles after one reading.
#include "relay/cdanet/cdanet2.h"
#include "relay/cdanet/cdanet3.h"
#include "relay/cdanet/cdanet4.h"
#include "relay/string_utils/clock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::unique_ptr<ZIVAnetMsg> makeMessage(int version)
{
    if (version == 2) return std::make_unique<ZIVAnet2Msg>();
    if (version == 3) return std::make_unique<ZIVAnet3Msg>();
    return std::make_unique<ZIVAnet4Msg>();
}

int versionOf(const std::string& wire)
{
    if (wire.size() >= 20 && wire[18] == '0' && wire[19] >= '2' && wire[19] <= '4') return wire[19] - '0';
    return 2 + static_cast<int>(wire.size() % 3);
}

void checkSound(ZIVAnetMsg& msg)
{
    if (msg.getErrorCount() > static_cast<int>(ZIVAnetMsg::kMaxErrors)) std::abort();
    if (msg.getFieldCount() == 0) return;
    const std::string& wire = msg.getWire();
    if (static_cast<long>(wire.size()) != msg.getRecordLength()) std::abort();
}

std::string reread(int version, const std::string& wire)
{
    auto msg = makeMessage(version);
    msg->setWire(wire);
    msg->parse();
    checkSound(*msg);
    return msg->getWire();
}

// A translation states its own length, and reading it in its version settles at once: what the
// reading normalises (a version number, a default) reads back unchanged.
void checkTranslation(ZIVAnetMsg& translated)
{
    checkSound(translated);
    if (translated.getFieldCount() == 0) return;
    const std::string wire = translated.getWire();
    if (translated.fieldExists("A07", 0)) {
        const std::string a07 = translated.getFieldValue("A07", 0);
        if (std::strtoul(a07.c_str(), nullptr, 10) != wire.size()) std::abort();
    }
    const std::string once = reread(translated.getVersion(), wire);
    if (reread(translated.getVersion(), once) != once) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    relayclock::setNow(1718452800); // a fixed today keeps runs reproducible
    const std::string wire(reinterpret_cast<const char*>(data), size);
    auto source = makeMessage(versionOf(wire));
    source->setWire(wire);
    source->parse();
    checkSound(*source);
    for (int version = 2; version <= 4; ++version) {
        auto translated = makeMessage(version);
        translated->parse(source.get());
        checkTranslation(*translated);
    }
    return 0;
}
