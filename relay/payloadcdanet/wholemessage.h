// relay/payloadcdanet/wholemessage.h -- whether a parsed CDAnet payload is the whole message it
// claims to be, and whether an insurer's answer can be delivered as the answer to a claim.
#pragma once

#include <string>
#include <vector>

class CPayloadCDAnet;

// A parse never fails on what a message holds: it records CDAnet errors. Most are about a field's
// content, which the insurer judges, and an answer's carrier adds its own codes (G06/G08), its
// verdict on the claim, to the same list. Whether the text is the whole message is judged from the
// text itself instead: a message regenerated from a text that is not would go out with fields made
// up or dropped. Each fault is one short text, and no fault means whole. Neither check quotes more
// of a message than its header fields.
namespace wholemessage {

// What keeps the payload's text (as last parsed) from being all of the message its layout reads:
// - A04 is no transaction code of its direction, or one without a layout in its version (only the
//   header would be read);
// - A07 does not state the text's length (044), where the layout has an A07;
// - a request's embedded transaction whose stated length differs from what the text holds (133);
// - the text ends before the fields its layout announces (cut, with A07 made to match);
// - the text goes on after the last field its layout reads.
// Empty when whole; also for a payload without a message.
std::vector<std::string> framingFaults(CPayloadCDAnet& payload);

// What keeps `answer` (the insurer's, as parsed) from being delivered as the answer to `request`
// (the office's claim, as parsed): it must be a CDAnet message of a known version with no NUL byte;
// its A03 must state that version and A04 a response code that can answer the claim's code; it must
// be whole (framingFaults) and its code laid out in the office's version too, so that nothing of it
// is lost in translation; A02 must be the claim's (compared as numbers) and B01 and B02, where the
// answer's layout has them in its header part, the claim's. A request for outstanding transactions
// (04) is answered by earlier transactions: their A02, B01 and B02 are their own. An answer whose
// code its version does not lay out (only its header is read) is whole only as it stands: it can be
// delivered only to an office of the same version, which gets its text unchanged. Empty when it can
// be delivered.
std::vector<std::string> answerFaults(CPayloadCDAnet& answer, CPayloadCDAnet& request);

// The faults joined by "; ".
std::string joined(const std::vector<std::string>& faults);

} // namespace wholemessage
