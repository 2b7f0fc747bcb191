// relay/cdanet/cdanet2.h -- CDAnet version 2 messages: the version 2 field dictionary and the
// layouts of requests 01-04 and responses 11, 12, 13, 21 and 23, which also re-express messages of
// versions 3 and 4 in version 2.
#pragma once

#include "relay/cdanet/zivanetmsg.h"

// A CDAnet message of version 2, created and owned by the CDAnet payload. Read from a source of
// version 3 or 4, its readers apply the rewrites into version 2; a translation that would have to cut
// an amount leaves the message without fields (empty wire), which the caller treats as a failure.
class ZIVAnet2Msg : public ZIVAnetMsg {
public:
    explicit ZIVAnet2Msg(const char* wire = nullptr);
    ~ZIVAnet2Msg() override;

    // Sorted by id as the engine's lookup requires, ended by a row whose id is nullptr.
    static const CDAnetFldDef CDAnet2Flds[];

protected:
    int parseTx01() override;
    int parseTx02() override;
    int parseTx03() override;
    int parseTx04() override;
    int parseTx11() override;
    int parseTx12() override;
    int parseTx13() override;
    int parseTx21() override;
    int parseTx23() override;

private:
    // Claims (01) and predeterminations (03) share one layout; `claim` adds the payee, the
    // predetermination number, the dates of service and the stricter checks of C03 and F05.
    int readTreatment(bool claim);
    void readPatient(bool claim);
    // Returns the secondary flag: E01 names a secondary carrier.
    bool readSecondaryCoverage();
    // Plan and subscriber numbers. `blankCheck` records an inner blank as the field's error; with
    // `keepTail`, a version 3 or 4 number longer than version 2 allows keeps its last characters.
    void readPlanNumber(const char* id, int mandatory, bool blankCheck, bool keepTail);
    // A08 from a version 3 or 4 source: its materials flag becomes the version 2 e-mail flag.
    void readEmailFlag();
    // False when a translated lab fee does not fit; the translation is then abandoned.
    bool readProcedureLines(bool claim, int count);
};
