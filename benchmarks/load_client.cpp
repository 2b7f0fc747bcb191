// benchmarks/load_client.cpp -- a small HTTP(S) load generator on libcurl's multi interface: keeps
// a fixed number of POST requests in flight and reports throughput and latency percentiles.
//
//   vivaz_load_client URL BODY_FILE CONCURRENCY TOTAL [HEADER...]
//
// Prints one line: "ok=<n> failed=<n> seconds=<s> per_second=<r> p50_ms=<ms> p99_ms=<ms>". A request
// counts as ok with HTTP status 200 and a body that holds ",0," (an answer envelope of status 0),
// unless the environment sets LOAD_ACCEPT to another text to look for. TLS peers are not verified:
// the load runs against local test certificates only.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
    CURL* easy = nullptr;
    std::string body;
    Clock::time_point started;
};

size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

}  // namespace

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
    CURLM* multi = curl_multi_init();
    std::vector<Transfer> slots(static_cast<size_t>(concurrency));
    std::vector<double> latencies;
    int started = 0, ok = 0, failed = 0;

    auto launch = [&](Transfer& t) {
        if (t.easy == nullptr) t.easy = curl_easy_init();
        else curl_easy_reset(t.easy);
        t.body.clear();
        curl_easy_setopt(t.easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(t.easy, CURLOPT_POSTFIELDS, request.c_str());
        curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.size()));
        curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t.body);
        curl_easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(t.easy, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(t.easy, CURLOPT_PROXY, "");
        curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYHOST, 0L);
        // One request per connection, as the offices' software sends them.
        curl_easy_setopt(t.easy, CURLOPT_FORBID_REUSE, 1L);
        t.started = Clock::now();
        curl_multi_add_handle(multi, t.easy);
        ++started;
    };

    const auto begin = Clock::now();
    for (Transfer& t : slots)
        if (started < total) launch(t);
    int running = 0;
    do {
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
            long status = 0;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            const bool good = msg->data.result == CURLE_OK && status == 200 && t->body.find(accept) != std::string::npos;
            (good ? ok : failed) += 1;
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t->started).count());
            curl_multi_remove_handle(multi, msg->easy_handle);
            if (started < total) launch(*t);
        }
        if (running > 0 || started < total) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    } while (running > 0 || ok + failed < started);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

    std::printf("ok=%d failed=%d seconds=%.2f per_second=%.1f p50_ms=%.1f p99_ms=%.1f\n", ok, failed, seconds,
                seconds > 0 ? ok / seconds : 0.0, percentile(latencies, 0.50), percentile(latencies, 0.99));
    for (Transfer& t : slots)
        if (t.easy != nullptr) curl_easy_cleanup(t.easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    curl_global_cleanup();
    return failed == 0 ? 0 : 1;
}
