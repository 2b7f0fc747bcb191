// relay/cdanet/cdanet2.cpp -- CDAnet version 2 dictionary and transaction layouts.
#include "relay/cdanet/cdanet2.h"

#include "relay/cdanet/cdanet23_rules.h"
#include "relay/cdanet/cdanet_text.h"

#include <string>

using cdanet23::fromSourceOfVersion;

// The rows come from the included field list, and the constructor's index is built from this
// array, so every row added there must keep the id order and stay above the closing nullptr row.
const CDAnetFldDef ZIVAnet2Msg::CDAnet2Flds[] = {
#include "relay/cdanet/cdanet2_fields.inc"
};

namespace {

// True only while this message re-expresses a version 3 or 4 source. A message read from its own
// wire, or from a version 2 source, is left alone by readPlanNumber's tail rule and
// readEmailFlag's mapping.
bool fromLaterVersion(const ZIVAnetMsg& msg)
{
    return fromSourceOfVersion(msg, 3) || fromSourceOfVersion(msg, 4);
}

} // namespace

ZIVAnet2Msg::ZIVAnet2Msg(const char* wire) : ZIVAnetMsg(wire)
{
    // The version is recorded so that a message translated from this one sees 2 through its
    // fromSourceOfVersion checks, as ZIVAnet3Msg::readProviders does.
    setVersion(2);
    // One index of the dictionary serves every version 2 message of the process.
    static const CDAnetFieldIndex kIndex(CDAnet2Flds);
    // The static index is built on the first construction and then shared by every later version 2
    // message.
    setFieldTable(kIndex);
}

ZIVAnet2Msg::~ZIVAnet2Msg() = default;

// ---------------------------------------------------------------- requests

int ZIVAnet2Msg::parseTx01()
{
    return readTreatment(true);
}

int ZIVAnet2Msg::parseTx03()
{
    return readTreatment(false);
}

int ZIVAnet2Msg::parseTx02()
{
    // A reversal reads these fields in this order, each as occurrence 0. The second argument of
    // readField is the mandatory flag.
    readField("A05", 1, 0);
    readField("A06", 1, 0);
    readField("A07", 1, 0);
    readField("B01", 1, 0);
    readField("B02", 1, 0);
    // C01 gets the inner-blank check, but without the tail rule, so a longer version 3 or 4 plan
    // number is not shortened here.
    readPlanNumber("C01", 1, true, false);
    readField("C11", 0, 0);
    readField("C02", 1, 0);
    readField("C03", 1, 0);
    readField("D02", 1, 0);
    readField("D03", 1, 0);
    readField("D04", 0, 0);
    readField("G01", 0, 0);
    // The count covers every error recorded on the message during this parse.
    return getErrorCount();
}

int ZIVAnet2Msg::parseTx04()
{
    // A request for outstanding transactions carries only these four fields.
    readField("A06", 1, 0);
    readField("A07", 1, 0);
    readField("B01", 1, 0);
    readField("B02", 1, 0);
    return getErrorCount();
}

int ZIVAnet2Msg::readTreatment(bool claim)
{
    readField("A05", 1, 0);
    readField("A06", 1, 0);
    readField("A07", 1, 0);
    readEmailFlag();
    readField("B01", 1, 0);
    readField("B02", 1, 0);
    // The patient block is read before the subscriber; readField takes fields in layout order, so
    // moving this call breaks the layout.
    readPatient(claim);

    // Subscriber.
    cdanet23::checkAge(*this, "D01", readField("D01", 1, 0));
    // The subscriber's street, city and province are kept so that readPayee can require them when
    // the payee is "1".
    const SubscriberAddress subscriber = readSubscriberAddress(VAL_CDA2_PROV);
    cdanet23::readLanguage(*this, VAL_CDA2_LANG);

    // The secondary flag is not needed here; the call only reads the block and sets which of its
    // fields are mandatory.
    readSecondaryCoverage();

    if (claim) cdanet23::readPayee(*this, subscriber.street, subscriber.city, subscriber.province);
    cdanet23::readAccidentDate(*this);
    if (claim) readField("F03", 0, 0);
    const std::string_view f15 = cdanet23::readInitialPlacement(*this, VAL_CDA2_YNX);
    cdanet23::readInitialPlacementDate(*this, f15);
    // Claims check F05 against the list with the version 4 "O" rewrite; predeterminations read it
    // as an optional field with no rule.
    if (claim)
        cdanet23::readOrthodonticAnswer(*this, VAL_CDA2_YN);
    else
        readField("F05", 0, 0);
    // The raw text gives the loop count. For example "3" reads three lines and unreadable text
    // reads none. The 1-7 range check records an error, but it does not bound the loop.
    const int lines = cdanet23::groupCount(readField("F06", 1, 1, 7, 0));
    // An overflowing lab fee stops the read. Every field is then dropped and the message stays
    // empty.
    if (!readProcedureLines(claim, lines)) return cdanet23::abandonTranslation(*this);
    return getErrorCount();
}

void ZIVAnet2Msg::readPatient(bool claim)
{
    // C01 is checked for inner blanks and keeps its tail. C02 keeps its tail without the blank
    // check.
    readPlanNumber("C01", 1, true, true);
    readField("C11", 0, 0);
    readPlanNumber("C02", 1, false, true);
    // Only claims bound C03 to the range 1-5.
    if (claim)
        readField("C03", 1, 1, 5, 0);
    else
        readField("C03", 1, 0);
    readField("C04", 1, VAL_CDA2_SEX, 0);
    const std::string_view c05 = readField("C05", 1, 0);
    cdanet23::checkAge(*this, "C05", c05);
    readField("C06", 1, 0);
    readField("C07", 1, 0);
    readField("C08", 0, 0);
    // C09 is optional here, with the range 0-3.
    const std::string_view c09 = readField("C09", 0, 0, 3, 0);
    // Version 4's exception "4" (none of the others) does not exist in version 2: no exception.
    if (c09 == "4" && fromSourceOfVersion(*this, 4)) setFieldValue("C09", "0", 0);
    // c09 still holds the value read before any rewrite; only "1" matters to schoolMandatory, so
    // the rewrite to "0" does not change the outcome.
    readField("C10", cdanet23::schoolMandatory(*this, c09, c05), 0);
}

bool ZIVAnet2Msg::readSecondaryCoverage()
{
    const std::string_view e01 = readField("E01", 0, 0);
    // A blank carrier number counts as present: only zeros (or nothing) mean no secondary coverage.
    const bool secondary = !cdanet_text::isEmptyOrZeros(e01);
    // Example: E01 "0000" makes E02, E03 and E04 optional, while any other value, blanks included,
    // makes them mandatory.
    const int mandatory = secondary ? 1 : 0;
    readPlanNumber("E02", mandatory, true, true);
    readField("E05", 0, 0);
    readPlanNumber("E03", mandatory, false, true);
    cdanet23::checkAge(*this, "E04", readField("E04", mandatory, 0));
    return secondary;
}

void ZIVAnet2Msg::readPlanNumber(const char* id, int mandatory, bool blankCheck, bool keepTail)
{
    // Trimming both ends first means only an inner blank, as in "12 34", records the error.
    const std::string_view trimmed = cdanet_text::trimBoth(readField(id, mandatory, 0));
    if (blankCheck && trimmed.find(' ') != std::string_view::npos) {
        addError(id, nullptr, 0, 0);
        return;
    }
    // The tail rule applies only to a version 3 or 4 source, and only when keepTail is set.
    if (!keepTail || !fromLaterVersion(*this)) return;
    const size_t width = static_cast<size_t>(getFieldLength(id));
    // Example: a width of 8 and the trimmed value "1234567890" store "34567890". A value that fits
    // is left as read.
    if (trimmed.size() > width) setFieldValue(id, trimmed.substr(trimmed.size() - width), 0);
}

void ZIVAnet2Msg::readEmailFlag()
{
    const std::string_view value = readField("A08", 0, 0);
    if (!fromLaterVersion(*this)) return;
    // From a version 3 or 4 source, " " becomes "0", "E" becomes "1", and any other value becomes
    // "2".
    if (value == " ")
        setFieldValue("A08", "0", 0);
    else if (value == "E")
        setFieldValue("A08", "1", 0);
    else
        setFieldValue("A08", "2", 0);
}

bool ZIVAnet2Msg::readProcedureLines(bool claim, int count)
{
    // All the fields of line i are read before line i+1, each at occurrence i.
    for (int i = 0; i < count; ++i) {
        readField("F07", 1, 1, 7, i);
        readField("F08", 1, i);
        // Dates of service are read only for claims.
        if (claim) cdanet23::readServiceDate(*this, i);
        readField("F10", 0, i);
        readField("F11", 0, VAL_CDA2_SURFACE, i);
        readField("F12", 0, i);
        // The read stops at the first lab fee that does not fit, leaving the later lines unread,
        // and readTreatment abandons the translation.
        if (!cdanet23::readLabFee(*this, i)) return false;
        readField("F14", 0, i);
    }
    return true;
}

// ---------------------------------------------------------------- responses

int ZIVAnet2Msg::parseTx11()
{
    // The fields are {A07 mandatory, G02, G27, rejection rule, F07 per error line}. An
    // acknowledgement (11) has all of them.
    static const cdanet23::AckLayout kLayout = {1, true, true, true, true};
    return cdanet23::readAcknowledgement(*this, kLayout);
}

int ZIVAnet2Msg::parseTx12()
{
    // A reversal response (12) has a mandatory A07 and the rejection rule, but no G02, no G27 and
    // no F07.
    static const cdanet23::AckLayout kLayout = {1, false, false, true, false};
    return cdanet23::readAcknowledgement(*this, kLayout);
}

int ZIVAnet2Msg::parseTx13()
{
    // A predetermination acknowledgement (13) is like 11 without G27.
    static const cdanet23::AckLayout kLayout = {1, true, false, true, true};
    return cdanet23::readAcknowledgement(*this, kLayout);
}

int ZIVAnet2Msg::parseTx21()
{
    return cdanet23::readBenefits(*this);
}

int ZIVAnet2Msg::parseTx23()
{
    // Response 23 has an optional A07 and no rejection rule.
    static const cdanet23::AckLayout kLayout = {0, true, false, false, true};
    return cdanet23::readAcknowledgement(*this, kLayout);
}
