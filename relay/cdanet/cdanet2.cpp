// relay/cdanet/cdanet2.cpp -- CDAnet version 2 dictionary and transaction layouts.
#include "relay/cdanet/cdanet2.h"

#include "relay/cdanet/cdanet23_rules.h"

#include <string>

using cdanet23::fromSourceOfVersion;

const CDAnetFldDef ZIVAnet2Msg::CDAnet2Flds[] = {
#include "relay/cdanet/cdanet2_fields.inc"
};

namespace {

bool fromLaterVersion(const ZIVAnetMsg& msg) { return fromSourceOfVersion(msg, 3) || fromSourceOfVersion(msg, 4); }

} // namespace

ZIVAnet2Msg::ZIVAnet2Msg(const char* wire) : ZIVAnetMsg(wire)
{
    setVersion(2);
    setFieldTable(CDAnet2Flds);
}

ZIVAnet2Msg::~ZIVAnet2Msg() = default;

// ---------------------------------------------------------------- requests

int ZIVAnet2Msg::parseTx01() { return readTreatment(true); }

int ZIVAnet2Msg::parseTx03() { return readTreatment(false); }

int ZIVAnet2Msg::parseTx02()
{
    parseField("A05", 1, 0);
    parseField("A06", 1, 0);
    parseField("A07", 1, 0);
    parseField("B01", 1, 0);
    parseField("B02", 1, 0);
    readPlanNumber("C01", 1, true, false);
    parseField("C11", 0, 0);
    parseField("C02", 1, 0);
    parseField("C03", 1, 0);
    parseField("D02", 1, 0);
    parseField("D03", 1, 0);
    parseField("D04", 0, 0);
    parseField("G01", 0, 0);
    return getErrorCount();
}

int ZIVAnet2Msg::parseTx04()
{
    parseField("A06", 1, 0);
    parseField("A07", 1, 0);
    parseField("B01", 1, 0);
    parseField("B02", 1, 0);
    return getErrorCount();
}

int ZIVAnet2Msg::readTreatment(bool claim)
{
    parseField("A05", 1, 0);
    parseField("A06", 1, 0);
    parseField("A07", 1, 0);
    readEmailFlag();
    parseField("B01", 1, 0);
    parseField("B02", 1, 0);
    readPatient(claim);

    // Subscriber.
    cdanet23::checkAge(*this, "D01", parseField("D01", 1, 0));
    parseField("D02", 1, 0);
    parseField("D03", 1, 0);
    parseField("D04", 0, 0);
    const std::string d05 = parseField("D05", 0, 0);
    parseField("D06", 0, 0);
    const std::string d07 = parseField("D07", 0, 0);
    const std::string d08 = parseField("D08", 0, VAL_CDA2_PROV, 0);
    parsePostalCodeField("D09", d08.c_str());
    cdanet23::readLanguage(*this, VAL_CDA2_LANG);

    readSecondaryCoverage();

    if (claim) cdanet23::readPayee(*this, d05, d07, d08);
    cdanet23::readAccidentDate(*this);
    if (claim) parseField("F03", 0, 0);
    const std::string f15 = cdanet23::readInitialPlacement(*this, VAL_CDA2_YNX);
    cdanet23::readInitialPlacementDate(*this, f15);
    if (claim) cdanet23::readOrthodonticAnswer(*this, VAL_CDA2_YN);
    else parseField("F05", 0, 0);
    const int lines = cdanet23::groupCount(parseField("F06", 1, 1, 7, 0));
    if (!readProcedureLines(claim, lines)) return cdanet23::abandonTranslation(*this);
    return getErrorCount();
}

void ZIVAnet2Msg::readPatient(bool claim)
{
    readPlanNumber("C01", 1, true, true);
    parseField("C11", 0, 0);
    readPlanNumber("C02", 1, false, true);
    if (claim) parseField("C03", 1, 1, 5, 0);
    else parseField("C03", 1, 0);
    parseField("C04", 1, VAL_CDA2_SEX, 0);
    const std::string c05 = parseField("C05", 1, 0);
    cdanet23::checkAge(*this, "C05", c05);
    parseField("C06", 1, 0);
    parseField("C07", 1, 0);
    parseField("C08", 0, 0);
    const std::string c09 = parseField("C09", 0, 0, 3, 0);
    // Version 4's exception "4" (none of the others) does not exist in version 2: no exception.
    if (c09 == "4" && fromSourceOfVersion(*this, 4)) setFieldValue("C09", "0", 0);
    parseField("C10", cdanet23::schoolMandatory(*this, c09, c05), 0);
}

bool ZIVAnet2Msg::readSecondaryCoverage()
{
    const std::string e01 = parseField("E01", 0, 0);
    // A blank carrier number counts as present: only zeros (or nothing) mean no secondary coverage.
    const bool secondary = e01.find_first_not_of('0') != std::string::npos;
    const int mandatory = secondary ? 1 : 0;
    readPlanNumber("E02", mandatory, true, true);
    parseField("E05", 0, 0);
    readPlanNumber("E03", mandatory, false, true);
    cdanet23::checkAge(*this, "E04", parseField("E04", mandatory, 0));
    return secondary;
}

void ZIVAnet2Msg::readPlanNumber(const char* id, int mandatory, bool blankCheck, bool keepTail)
{
    const std::string trimmed = cdanet23::trimBoth(parseField(id, mandatory, 0));
    if (blankCheck && trimmed.find(' ') != std::string::npos) {
        addError(id, nullptr, 0, 0);
        return;
    }
    if (!keepTail || !fromLaterVersion(*this)) return;
    const size_t width = static_cast<size_t>(getFieldLength(id));
    if (trimmed.size() > width) setFieldValue(id, trimmed.substr(trimmed.size() - width), 0);
}

void ZIVAnet2Msg::readEmailFlag()
{
    const std::string value = parseField("A08", 0, 0);
    if (!fromLaterVersion(*this)) return;
    if (value == " ") setFieldValue("A08", "0", 0);
    else if (value == "E") setFieldValue("A08", "1", 0);
    else setFieldValue("A08", "2", 0);
}

bool ZIVAnet2Msg::readProcedureLines(bool claim, int count)
{
    for (int i = 0; i < count; ++i) {
        parseField("F07", 1, 1, 7, i);
        parseField("F08", 1, i);
        if (claim) cdanet23::readServiceDate(*this, i);
        parseField("F10", 0, i);
        parseField("F11", 0, VAL_CDA2_SURFACE, i);
        parseField("F12", 0, i);
        if (!cdanet23::readLabFee(*this, i)) return false;
        parseField("F14", 0, i);
    }
    return true;
}

// ---------------------------------------------------------------- responses

int ZIVAnet2Msg::parseTx11()
{
    static const cdanet23::AckLayout kLayout = {1, true, true, true, true};
    return cdanet23::readAcknowledgement(*this, kLayout);
}

int ZIVAnet2Msg::parseTx12()
{
    static const cdanet23::AckLayout kLayout = {1, false, false, true, false};
    return cdanet23::readAcknowledgement(*this, kLayout);
}

int ZIVAnet2Msg::parseTx13()
{
    static const cdanet23::AckLayout kLayout = {1, true, false, true, true};
    return cdanet23::readAcknowledgement(*this, kLayout);
}

int ZIVAnet2Msg::parseTx21() { return cdanet23::readBenefits(*this); }

int ZIVAnet2Msg::parseTx23()
{
    static const cdanet23::AckLayout kLayout = {0, true, false, false, true};
    return cdanet23::readAcknowledgement(*this, kLayout);
}
