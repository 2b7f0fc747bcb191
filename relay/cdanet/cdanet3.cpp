// relay/cdanet/cdanet3.cpp -- CDAnet version 3 dictionary and transaction layouts.
#include "relay/cdanet/cdanet3.h"

#include "relay/cdanet/cdanet23_rules.h"
#include "relay/cdanet/cdanet_text.h"

#include <string>

using cdanet23::fromSourceOfVersion;

// Rows come from the included list, and the constructor's index is built from this array.
const CDAnetFldDef ZIVAnet3Msg::CDAnet3Flds[] = {
#include "relay/cdanet/cdanet3_fields.inc"
};

ZIVAnet3Msg::ZIVAnet3Msg(const char* wire) : ZIVAnetMsg(wire)
{
    // The version is recorded so that a translation from this message, such as ZIVAnet2Msg's
    // fromLaterVersion, sees 3.
    setVersion(3);
    // One index of the dictionary serves every version 3 message of the process.
    static const CDAnetFieldIndex kIndex(CDAnet3Flds);
    setFieldTable(kIndex);
}

ZIVAnet3Msg::~ZIVAnet3Msg() = default;

// ---------------------------------------------------------------- requests

int ZIVAnet3Msg::parseTx01()
{
    return readTreatment(true);
}

int ZIVAnet3Msg::parseTx03()
{
    return readTreatment(false);
}

int ZIVAnet3Msg::readTreatment(bool claim)
{
    readField("A05", 1, 0);
    readField("A06", 1, 0);
    readField("A07", 1, 0);
    // A08 is read as given, with no rewrite from other versions.
    readField("A08", 0, 0);
    readProviders();
    readPatient();
    // The plan flag announces the band number, family number and missing-teeth map at the end.
    const bool planFields = !cdanet_text::rtrimSpace(readField("C12", 0, 0)).empty();

    // Subscriber.
    cdanet23::checkAge(*this, "D01", readField("D01", 1, 0));
    const SubscriberAddress subscriber = readSubscriberAddress(VAL_CDA3_PROV);
    cdanet23::readLanguage(*this, VAL_CDA3_LANG);

    readSecondaryCoverage();

    if (claim) cdanet23::readPayee(*this, subscriber.street, subscriber.city, subscriber.province);
    cdanet23::readAccidentDate(*this);
    if (claim) readField("F03", 0, 0);
    const std::string_view f15 = cdanet23::readInitialPlacement(*this, VAL_CDA3_YNX);
    cdanet23::readInitialPlacementDate(*this, f15);
    // Unlike version 2, the F05 rule applies to predeterminations as well as claims.
    cdanet23::readOrthodonticAnswer(*this, VAL_CDA3_YN);
    const int lines = cdanet23::groupCount(readField("F06", 1, 1, 7, 0));
    if (!readProcedureLines(claim, lines)) return cdanet23::abandonTranslation(*this);

    // Without the plan flag, C13, C14 and C15 are not part of the layout and are not read.
    if (planFields) {
        readField("C13", 0, 0);
        readField("C14", 0, 0);
        readField("C15", 0, 0);
    }
    return getErrorCount();
}

void ZIVAnet3Msg::readProviders()
{
    readField("B01", 1, 0);
    readField("B02", 1, 0);
    readField("B03", 1, 0);
    readField("B04", 1, 0);
    // Version 2 has no billing provider: the treating provider bills.
    if (fromSourceOfVersion(*this, 2)) {
        // B03 and B04 are overwritten after their mandatory reads. fromSourceOfVersion has just
        // confirmed that a source exists.
        setFieldValue("B03", getSource()->fieldValue("B01", 0), 0);
        setFieldValue("B04", getSource()->fieldValue("B02", 0), 0);
    }
    readField("B05", 0, 0);
    readField("B06", 0, 0);
}

void ZIVAnet3Msg::readPatient()
{
    const std::string_view c01 = cdanet_text::trimBoth(readField("C01", 1, 0));
    // After trimming both ends, only an inner blank records the error. Unlike version 2, no tail
    // is kept.
    if (c01.find(' ') != std::string_view::npos) addError("C01", nullptr, 0, 0);
    readField("C11", 0, 0);
    readField("C02", 1, 0);
    readField("C03", 1, 1, 5, 0);
    readField("C04", 1, VAL_CDA3_SEX, 0);
    const std::string_view c05 = readField("C05", 1, 0);
    cdanet23::checkAge(*this, "C05", c05);
    readField("C06", 1, 0);
    readField("C07", 1, 0);
    readField("C08", 0, 0);
    // In version 3, C09 is mandatory with the range 1-4.
    const std::string_view c09 = readField("C09", 1, 1, 4, 0);
    // Version 2's "0" (no exception) is version 3's "4".
    if (c09 == "0" && fromSourceOfVersion(*this, 2)) setFieldValue("C09", "4", 0);
    // c09 holds the value read before the rewrite; only "1" affects schoolMandatory.
    readField("C10", cdanet23::schoolMandatory(*this, c09, c05), 0);
}

void ZIVAnet3Msg::readSecondaryCoverage()
{
    // Version 3 always carries the secondary coverage block: every field is mandatory.
    readField("E01", 1, 0);
    const std::string_view e02 = cdanet_text::trimBoth(readField("E02", 1, 0));
    // E02 records an error for an inner blank after trimming.
    if (e02.find(' ') != std::string_view::npos) addError("E02", nullptr, 0, 0);
    readField("E05", 0, 0);
    readField("E03", 1, 0);
    // E06 is read here as a mandatory field.
    readField("E06", 1, 0);
    cdanet23::checkAge(*this, "E04", readField("E04", 1, 0));
}

bool ZIVAnet3Msg::readProcedureLines(bool claim, int count)
{
    for (int i = 0; i < count; ++i) {
        readField("F07", 1, 1, 7, i);
        readField("F08", 1, i);
        if (claim) cdanet23::readServiceDate(*this, i);
        readField("F10", 0, i);
        readField("F11", 0, VAL_CDA3_SURFACE, i);
        // F12 is mandatory only in predeterminations.
        readField("F12", claim ? 0 : 1, i);
        if (!cdanet23::readLabFee(*this, i)) return false;
        // Unlike version 2, F14 is mandatory, and F16 is checked against the procedure type list.
        readField("F14", 1, i);
        readField("F16", 1, VAL_CDA3_PROCTYPE, i);
        readField("F17", 0, i);
    }
    return true;
}

// ---------------------------------------------------------------- responses

int ZIVAnet3Msg::parseTx11()
{
    // A version 3 acknowledgement keeps G27 and the rejection rule, but its A07 is optional,
    // unlike version 2.
    static const cdanet23::AckLayout kLayout = {0, true, true, true, true};
    return cdanet23::readAcknowledgement(*this, kLayout);
}

int ZIVAnet3Msg::parseTx13()
{
    static const cdanet23::AckLayout kLayout = {0, true, false, true, true};
    return cdanet23::readAcknowledgement(*this, kLayout);
}

int ZIVAnet3Msg::parseTx21()
{
    return cdanet23::readBenefits(*this);
}

int ZIVAnet3Msg::parseTx23()
{
    // Response 23 has the same layout in both versions.
    static const cdanet23::AckLayout kLayout = {0, true, false, false, true};
    return cdanet23::readAcknowledgement(*this, kLayout);
}
