// tests/driver/soapsession/identity_test.cpp -- the provider identity shared between attempts, as the
// insurer sees it: a certificate and key replaced on disk are presented from the next claim on (in the
// TLS handshake and in the WS-Security token), and a TLS session is resumed only after a call that
// completed, never across a failure or a change of identity.
#include "soap_session_env.h"
#include "support/fixture_dir.h"

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>

namespace {

using soapenv::OfficeSession;
using soapenv::Pki;
using soaptest::ScriptedReply;

constexpr const char* kRequest = "v4/01_shortest.txt";

// A destination whose CertificateFile is a file the test replaces, talking to an insurer that wants
// a client certificate and a signed request with an X.509 token.
class SharedIdentity : public soapenv::SoapSessionTest {
protected:
    void SetUp() override
    {
        SoapSessionTest::SetUp();
        certificateFile = Pki::get().dir.file("replaced-" + std::to_string(++files) + ".pem");
        replaceWith(Pki::get().providerA);
        cfg.setValue(soapenv::kSection, "CertificateFile", certificateFile);
        cfg.setValue(soapenv::kSection, "WS-Security", "1");
        cfg.setValue(soapenv::kSection, "Authentication", "BinarySecurityToken");
        cfg.setValue(soapenv::kSection, "SignMessageBody", "1");
        cfg.setValue(soapenv::kSection, "MaxRetries", "0");
        startInsurer(securedInsurer());
    }

    // Puts source's content at certificateFile the way files are replaced: a new file renamed over.
    void replaceWith(const std::string& source)
    {
        const std::string temporary = certificateFile + ".new";
        std::ofstream(temporary, std::ios::binary) << Pki::read(source);
        ASSERT_EQ(std::rename(temporary.c_str(), certificateFile.c_str()), 0);
    }

    // One claim through session (a new one when null); the request as the insurer saw it.
    soaptest::ReceivedRequest claim(CVivazSoapServerSession* session, unsigned long expected = 0)
    {
        OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
        std::unique_ptr<CVivazSoapServerSession> own;
        if (session == nullptr) {
            own = makeSession(office);
            session = own.get();
        } else {
            session->setClient(&office);
            EXPECT_EQ(session->configure(), 0u);
        }
        const size_t before = insurer->requestCount();
        EXPECT_EQ(submit(*session), expected) << soapenv::sharedLog().fresh();
        session->setClient(nullptr);
        EXPECT_EQ(insurer->requestCount(), before + 1);
        return insurer->received().back();
    }

    static int files;
    std::string certificateFile;
};

int SharedIdentity::files = 0;

struct ReplacementCase {
    const char* name;
    bool reusedSession; // both claims through one pooled session, or a new session each
};

void PrintTo(const ReplacementCase& c, std::ostream* os)
{
    *os << c.name;
}

const ReplacementCase kReplacements[] = {
    {"reused_session", true},
    {"new_session_per_claim", false},
};

class CertificateReplaced : public SharedIdentity, public ::testing::WithParamInterface<ReplacementCase> {};

TEST_P(CertificateReplaced, IsPresentedFromTheNextClaimOn)
{
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    std::unique_ptr<CVivazSoapServerSession> pooled = GetParam().reusedSession ? makeSession(office) : nullptr;

    const soaptest::ReceivedRequest first = claim(pooled.get());
    EXPECT_NE(first.clientSubject.find("CN=Provider A"), std::string::npos) << first.clientSubject;
    EXPECT_NE(first.tokenSubject.find("CN=Provider A"), std::string::npos) << first.tokenSubject;
    EXPECT_TRUE(first.bodySigned);

    replaceWith(Pki::get().providerB);
    const soaptest::ReceivedRequest second = claim(pooled.get());
    EXPECT_NE(second.clientSubject.find("CN=Provider B"), std::string::npos) << second.clientSubject;
    EXPECT_NE(second.tokenSubject.find("CN=Provider B"), std::string::npos) << second.tokenSubject;
    EXPECT_TRUE(second.bodySigned) << "signed with the new key: the insurer verified it with the new token";
    EXPECT_FALSE(second.resumedSession) << "a session of the old identity is never resumed";
}

INSTANTIATE_TEST_SUITE_P(SoapSession, CertificateReplaced, ::testing::ValuesIn(kReplacements),
                         [](const auto& i) { return std::string(i.param.name); });

// A file replaced by one the TLS library cannot use fails the next claim before any connection.
TEST_F(SharedIdentity, ReplacedFileThatCannotBeReadFailsTheNextClaim)
{
    claim(nullptr);
    replaceWith(Pki::get().providerACert); // a certificate without its key
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    EXPECT_EQ(submit(*session), 1001u);
    EXPECT_EQ(insurer->requestCount(), 1u);
    EXPECT_GE(soapenv::sharedLog().countFresh("Can't read private key PEM file"), 1) << soapenv::sharedLog().fresh();
}

TEST_F(SharedIdentity, SessionIsResumedOnlyAfterACompletedCall)
{
    EXPECT_FALSE(claim(nullptr).resumedSession) << "the first call has nothing to resume";
    EXPECT_TRUE(claim(nullptr).resumedSession) << "the next call of the identity resumes";

    insurer->pushReply(ScriptedReply::status(503));
    insurer->pushReply(ScriptedReply::response("CDANET4", ""));
    claim(nullptr, 1001);
    EXPECT_FALSE(claim(nullptr).resumedSession) << "the failed call left no session to resume";
    EXPECT_TRUE(claim(nullptr).resumedSession);
}

} // namespace
