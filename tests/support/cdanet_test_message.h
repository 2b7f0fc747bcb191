// tests/support/cdanet_test_message.h -- a small CDAnet message version for testing the engine: its
// own little dictionary, one request layout (01) and one response layout (11), and wire builders.
#pragma once

#include "relay/cdanet/zivanetmsg.h"

#include <string>

// Version 4 by default (A03 "04"). Layout of request 01, after the 22-character header:
//   A06 plain M, A07 plain M, C04 list sex M, C06 default "UNKNOWN", D08 list province O,
//   D09 postal D08, F06 range 1..7 M, then F06 procedure lines of F07 range 1..7 M, F09 plain M
//   with the date-of-service rules, F11 list surfaces O; then F46 plain O and F47 length = F46 O.
// Layout of response 11: A07 plain M, G06 plain O, then G06 lines of G08 plain O and F07 plain O.
class CDAnetTestMsg : public ZIVAnetMsg {
public:
    static const CDAnetFldDef kFields[];

    explicit CDAnetTestMsg(int version = 4);

    const CDAnetFldDef* cursor() const { return fieldCursor(); }
    size_t readPosition() const { return m_readPosition; }

protected:
    int parseTx01() override;
    int parseTx11() override;
};

namespace cdanet_test {

// The 22-character header: prefix, sequence, version text and code text.
std::string header(const std::string& a03, const std::string& a04);

// A request 01 with `lines` procedure lines ("1" .. "7" line numbers, dates of service `date`),
// A07 holding the real length, and an attachment of `attachment`.
std::string request01(int lines, const std::string& date, const std::string& attachment = "");

// A response 11 carrying the given G08/F07 pairs, A07 holding the real length.
std::string response11(const std::string& pairs, int count);

// Writes the real length into A07 (characters 25-28) of a request 01 or characters 22-25 of a
// response 11.
std::string withLength(std::string wire, size_t a07Offset);

} // namespace cdanet_test
