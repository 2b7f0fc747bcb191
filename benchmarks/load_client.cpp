// benchmarks/load_client.cpp -- the office side of the load run: a fixed number of clients, each on a
// thread of its own, POSTing one request per connection as offices' software does; reports
// throughput, latency percentiles and its own CPU time.
//
//   vivaz_load_client URL BODY_FILE CONCURRENCY TOTAL [HEADER...]
//
// Prints one line: "ok=<n> failed=<n> seconds=<s> per_second=<r> p50_ms=<ms> p99_ms=<ms> cpu_ms=<ms>".
// A request counts as ok with HTTP status 200 and a body that holds ",0," (an answer envelope of
// status 0), unless the environment sets LOAD_ACCEPT to another text to look for. TLS peers are not
// verified: the load runs against local test certificates only. cpu_ms is this process's user and
// system time for the whole run, so a run can show the client was not what limited it.
#include "load_stats.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}


} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s URL BODY_FILE CONCURRENCY TOTAL [HEADER...]\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    const std::string request((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int concurrency = std::max(1, std::atoi(argv[3]));
    const int total = std::max(1, std::atoi(argv[4]));
    const char* acceptEnv = std::getenv("LOAD_ACCEPT");
    const std::string accept = acceptEnv != nullptr ? acceptEnv : ",0,";

    curl_global_init(CURL_GLOBAL_ALL);
    curl_slist* headers = nullptr;
    for (int i = 5; i < argc; ++i) headers = curl_slist_append(headers, argv[i]);

    std::atomic<int> next{0};
    loadstats::Totals totals;
    const double cpuBefore = loadstats::cpuMilliseconds();
    const auto begin = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < concurrency; ++i) {
        clients.emplace_back([&] {
            CURL* easy = curl_easy_init();
            std::string body;
            while (next.fetch_add(1) < total) {
                body.clear();
                curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.c_str());
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.size()));
                curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
                curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
                curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
                curl_easy_setopt(easy, CURLOPT_TIMEOUT, 60L);
                curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
                curl_easy_setopt(easy, CURLOPT_PROXY, "");
                curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
                curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
                // One request per connection, as the offices' software sends them.
                curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
                const auto started = Clock::now();
                const CURLcode rc = curl_easy_perform(easy);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                long status = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                const bool good = rc == CURLE_OK && status == 200 && body.find(accept) != std::string::npos;
                totals.add(good, ms);
            }
            curl_easy_cleanup(easy);
        });
    }
    for (std::thread& t : clients) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

    totals.print(seconds, loadstats::cpuMilliseconds() - cpuBefore);
    curl_slist_free_all(headers);
    curl_global_cleanup();
    return totals.failed() == 0 ? 0 : 1;
}
