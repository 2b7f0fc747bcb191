// relay/payloadcdanet/wholemessage.h -- whether a parsed CDAnet payload is the whole message it
// claims to be, and whether an insurer's answer can be delivered as the answer to a claim.
#pragma once

#include <string>
#include <vector>

class CPayloadCDAnet;

// A parse never fails on what a message holds: it records CDAnet errors. Most are about a field's
// content, which the insurer judges. A few say the text itself is not the whole message, and a
// message regenerated from such a text would go out with the missing fields made up. These checks
// read what the last parse recorded; each fault is one short text, and no fault means whole.
// Neither quotes more of a message than its header fields.
namespace wholemessage {

// The reading errors of the payload's last parse that say its text is not all of the message, as
// "NNN: English text": 044 (the text's length differs from its A07) and 133 (an embedded transaction
// whose stated length differs from what the text holds). A field cut off by the end of the text has
// no error of its own (an empty mandatory field records the same row), and a cut text's length
// differs from its A07. A message whose layout has no A07 (a code its version lays out as the header
// alone) states no length, so its 044 does not count. Codes an answer's carrier lists in G08 are its
// verdict on the claim, not reading errors. Without those errors, a text shorter than its layout
// (cut, with A07 made to match) is not whole either. Empty when whole; also for a payload without a
// message.
std::vector<std::string> truncationFaults(CPayloadCDAnet& payload);

// What keeps `answer` (the insurer's, as parsed) from being delivered as the answer to `request`
// (the office's claim, as parsed): it must be a CDAnet message of a known version, its header must
// read (A03, A04 a response transaction code), it must hold no NUL byte, be whole, and its A02 must
// be the claim's (compared as numbers) unless the claim asks for outstanding transactions (04),
// whose answers are earlier transactions. Empty when it can be delivered.
std::vector<std::string> answerFaults(CPayloadCDAnet& answer, CPayloadCDAnet& request);

// The faults joined by "; ".
std::string joined(const std::vector<std::string>& faults);

} // namespace wholemessage
