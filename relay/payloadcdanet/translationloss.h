// relay/payloadcdanet/translationloss.h -- what an insurer's answer loses when it is re-expressed in
// the office's CDAnet version: its verdict and amounts, which it may not lose, and the fields the
// office's version has no place for, which it may.
#pragma once

#include <string>
#include <vector>

class ZIVAnetMsg;

// A translation reads the office's layout of the code field by field from the insurer's answer:
// what that layout has no place for is left behind. The versions lay out some codes quite
// differently (a version 4 23 is a predetermination's explanation of benefits, an older 23 an
// acknowledgement), so that a translated answer can state less than the insurer did.
namespace translationloss {

// The fields of an answer that hold something (not blanks and zeros alone) and that its translation
// left out, as ids in the answer's dictionary order, each once whatever its occurrences.
struct Loss {
    // The insurer's verdict (response status, error codes and their lines, disposition message) or
    // benefits (procedure and carrier lines, notes) where the office's version knows the field but
    // its layout of the code has no place for it, and any amount (type "D") the office's version
    // neither carries nor holds within another amount: the answer would no longer state what the
    // insurer said, and cannot be delivered.
    std::vector<std::string> refused;
    // The rest: fields the office's version has no field for at all (display lines, an embedded
    // answer, the lab percentages only version 4 has) and fields that are neither verdict nor
    // benefits (the mailbox indicator, the payee, the insured's language).
    std::vector<std::string> dropped;
    // Amounts the office's version holds within another amount, each exactly: version 4's lab
    // amounts of a 21 within the amounts of their line in versions 2 and 3 (G12 holds G43 and G02,
    // G13 G56 and G59, G15 G58 and G61, G20 G44), and its total payable G55 where it is the total
    // benefit G28 plus the payment adjustment G33.
    std::vector<std::string> folded;
    // The insurer's sums of a line that the office's amount cannot hold, "G12 + G43 + G02 of line
    // 1": the sum needs more digits than the field has, or one of its terms is no amount. The answer
    // cannot be delivered.
    std::vector<std::string> unfit;

    // Whether the answer cannot be delivered.
    bool refusesAnswer() const { return !refused.empty() || !unfit.empty(); }
};

// What `translated`, re-expressed from `answer`, leaves out of it. An occurrence counts as carried
// where `translated` has the same occurrence of a field with the same id and the same name: an id
// that names another field in another version (G02) carries nothing. An amount counts as folded
// where the office's amount holds exactly the sum it belongs to.
Loss lossOf(const ZIVAnetMsg& answer, const ZIVAnetMsg& translated);

// "a version 4 23 has no place for the insurer's F07, G05, G06, G07, G08", and "the insurer's G12 +
// G43 + G02 of line 1 do not fit a version 2 21": the faults of a refused translation, joined by
// "; ".
std::string refusalText(const Loss& loss, const ZIVAnetMsg& translated);
// "A11, G31, G32 of the insurer's version 4 11 have no place in version 2 and are dropped".
std::string dropText(const Loss& loss, const ZIVAnetMsg& answer, const ZIVAnetMsg& translated);
// "G02, G43 of the insurer's version 4 21 are held within other amounts in version 2".
std::string foldText(const Loss& loss, const ZIVAnetMsg& answer, const ZIVAnetMsg& translated);

} // namespace translationloss
