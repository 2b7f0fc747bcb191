// tests/e2e/e2e_claims.h -- what the end-to-end tests share: the CDAnet fixtures as offices and the
// insurer send them, and JSON claims posted to the daemon's REST listener.
#pragma once

#include "driver/codepage.h"
#include "support/daemon_under_test.h"
#include "support/fixture_dir.h"
#include "support/test_insurer.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <csignal>
#include <iostream>
#include <string>

namespace e2e {

// Starts the daemon on its written configuration and waits until it listens on port.
inline void startDaemon(daemontest::CDaemonUnderTest& daemon, unsigned short port)
{
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForPort(port)) << daemontest::CDaemonUnderTest::read(daemon.file("console.log"));
}

// Stops the daemon (which must exit with status 0) and then the insurer; after a failed test the
// daemon's two logs go to standard error.
inline void stopBoth(daemontest::CDaemonUnderTest& daemon, soaptest::TestInsurer& insurer, bool failed)
{
    if (daemon.running()) daemon.signal(SIGTERM); // some tests stop it themselves
    EXPECT_EQ(daemon.waitForExit(10000), 0);
    insurer.stop();
    if (failed)
        for (const char* log : {"vivaz.log", "vivaz_rest.log"})
            std::cerr << "--- " << log << "\n" << daemontest::CDaemonUnderTest::read(daemon.file(log));
}

// A version 2 claim (provider 123456789, office 0001) with sequence number (A02) sequence.
inline std::string claimV2(const char* sequence)
{
    std::string claim = fixtures::readCdanet("v2/01_shortest.txt");
    claim.replace(12, 6, sequence);
    return claim;
}

// The insurer's version 4 answer to the claim of that sequence number as it goes on the wire:
// UTF-8. Its message reads "RÉSEAU", É being 0x90 in code page 850.
inline std::string answerV4Utf8(const char* sequence)
{
    return cp850ToUtf8(fixtures::withSequence(fixtures::readCdanet("v4/11_shortest.txt"), sequence));
}

inline size_t collectBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// POSTs a JSON claim to the listener (https: without checking its certificate, a test one); the
// answer's body, "" on failure.
inline std::string postClaim(const std::string& scheme, unsigned short port, const std::string& destination,
                             const std::string& claim)
{
    std::string json = "{\"destination\": \"" + destination + "\", \"input\": \"";
    for (char c : claim) json += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    json += "\"}";
    std::string body;
    CURL* curl = curl_easy_init();
    const std::string url = scheme + "://127.0.0.1:" + std::to_string(port) + "/dentalClaim";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK) body.clear();
    curl_easy_cleanup(curl);
    return body;
}

// The "output" member of a JSON answer, unescaped as far as these answers need.
inline std::string outputOf(const std::string& json)
{
    const std::string key = "\"output\":";
    size_t at = json.find(key);
    if (at == std::string::npos) return "<no output in " + json + ">";
    at = json.find('"', at + key.size());
    std::string text;
    for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) ++i;
        text += json[i];
    }
    return text;
}

} // namespace e2e
