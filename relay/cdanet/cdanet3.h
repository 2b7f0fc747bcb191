// relay/cdanet/cdanet3.h -- CDAnet version 3 messages: the version 3 field dictionary and the
// layouts of requests 01 and 03 and responses 11, 13, 21 and 23, which also re-express messages of
// versions 2 and 4 in version 3.
#pragma once

#include "relay/cdanet/zivanetmsg.h"

// A CDAnet message of version 3, created and owned by the CDAnet payload. Read from a source of
// version 2 or 4, its readers apply the rewrites into version 3; a translation that would have to cut
// an amount leaves the message without fields (empty wire), which the caller treats as a failure.
class ZIVAnet3Msg : public ZIVAnetMsg {
public:
    explicit ZIVAnet3Msg(const char* wire = nullptr);
    ~ZIVAnet3Msg() override;

    // Sorted by id as the engine's lookup requires, ended by a row whose id is nullptr.
    static const CDAnetFldDef CDAnet3Flds[];

protected:
    int parseTx01() override;
    int parseTx03() override;
    int parseTx11() override;
    int parseTx13() override;
    int parseTx21() override;
    int parseTx23() override;

private:
    // Claims (01) and predeterminations (03) share one layout; `claim` adds the payee, the
    // predetermination number and the dates of service, and makes the dentist's fee optional.
    int readTreatment(bool claim);
    void readProviders();
    void readPatient();
    void readSecondaryCoverage();
    // False when a translated lab fee does not fit; the translation is then abandoned.
    bool readProcedureLines(bool claim, int count);
};
