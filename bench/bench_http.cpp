// Page download throughput on loopback: our own HTTP/1.0 client (connection
// kind 1, THTTPDownloader) against libcurl fetching the same bytes from the
// same local server. Bodies of 1 MiB and 3 MiB; each benchmark reports the
// body bytes per second. The socket way should come close to libcurl, both
// with one downloader for all pages (BM_SocketDownload, as a session fetches
// a message page and its attachments) and with a new one for every page
// (BM_SocketDownloadFirstPage).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <stdexcept>
#include <string>

#include "http/HTTP_Downloader.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/FixedPageSite.h"

namespace {

constexpr size_t kMiB = 1 << 20;
const std::string& Body(size_t mebibytes) {
    static const std::string all = RandomBytes(3 * kMiB, 7);
    static const std::string one = all.substr(0, kMiB);
    return mebibytes == 1 ? one : all;
}

void BM_SocketDownload(benchmark::State& state) {
    const std::string& body = Body(static_cast<size_t>(state.range(0)));
    FixedPageSite site({{"/page.bin", body}});
    const std::string url = site.Url("/page.bin");
    THTTPDownloader downloader;
    downloader.ConnectionKind = 1;
    for (auto _ : state) {
        const std::string page = downloader.Download(url, "", false, false);
        if (page.size() != body.size()) {
            state.SkipWithError("the page did not arrive whole");
            break;
        }
        benchmark::DoNotOptimize(page.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SocketDownload)
    ->ArgName("MiB")
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same with a new downloader for every page: no storage kept from an
// earlier response, so this is the cost of a downloader's first large page.
void BM_SocketDownloadFirstPage(benchmark::State& state) {
    const std::string& body = Body(static_cast<size_t>(state.range(0)));
    FixedPageSite site({{"/page.bin", body}});
    const std::string url = site.Url("/page.bin");
    for (auto _ : state) {
        THTTPDownloader downloader;
        downloader.ConnectionKind = 1;
        const std::string page = downloader.Download(url, "", false, false);
        if (page.size() != body.size()) {
            state.SkipWithError("the page did not arrive whole");
            break;
        }
        benchmark::DoNotOptimize(page.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SocketDownloadFirstPage)
    ->ArgName("MiB")
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

size_t AppendBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The floor: one libcurl handle (its connection is closed by the server after
// every answer, as ours is), the body collected into a string.
void BM_CurlDownload(benchmark::State& state) {
    const std::string& body = Body(static_cast<size_t>(state.range(0)));
    FixedPageSite site({{"/page.bin", body}});
    const std::string url = site.Url("/page.bin");
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    for (auto _ : state) {
        std::string page;
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page);
        if (curl_easy_perform(curl) != CURLE_OK || page.size() != body.size()) {
            state.SkipWithError("curl failed");
            break;
        }
        benchmark::DoNotOptimize(page.data());
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_CurlDownload)
    ->ArgName("MiB")
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    SetGlobalSettings({});  // debug level 0: no trace, no stored pages
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
