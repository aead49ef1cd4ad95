// Web-mail scraping throughput against its floor, the raw download of the
// same bytes with libcurl from the same local server:
// - a 1000-message table list read into entries (BM_TableList: read again,
//   into the last read's entries; BM_TableListNewEntries: into new ones)
//   against the download of that list page (BM_TableListDownloadFloor);
// - a message page with three attachments of 1 MiB turned into its RETR
//   answer: the conversion alone, on bytes at hand (BM_RetrConversion), and
//   the whole RETR through the session's own downloader (BM_RetrAnswer),
//   against the download of the page and the three attachments
//   (BM_RetrDownloadFloor).
// Every benchmark reports bytes per second of the bytes the site served.
// The targets: BM_RetrConversion costs less than BM_RetrDownloadFloor, and
// the table list at most twice its download, in the ratio printed at the end
// (medians of the two measured in turn).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/HTTP_Downloader.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/FixedPageSite.h"
#include "tests/webmail/HTMLPages.h"
#include "webmail/Message_Object.h"
#include "webmail/Session_Object.h"

namespace {

constexpr int kListMessages = 1000;
constexpr size_t kAttachmentBytes = 1 << 20;
constexpr int kAttachments = 3;

size_t AppendBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The floor: every URL fetched with one libcurl handle into memory.
size_t CurlFetchAll(CURL* curl, const std::vector<std::string>& urls) {
    size_t bytes = 0;
    for (const std::string& url : urls) {
        std::string body;
        body.reserve(kAttachmentBytes + 4096);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl) != CURLE_OK) throw std::runtime_error("curl failed");
        bytes += body.size();
        benchmark::DoNotOptimize(body.data());
    }
    return bytes;
}

std::string MessagePage() {
    std::string page =
        "<html><body><form name=bar action=/move><input name=id value=5>"
        "<input type=submit name=m value=Move></form><table>"
        "<tr><td>From:</td><td>Ann Lee &lt;ann@example.org&gt;</td></tr>"
        "<tr><td>To:</td><td>bob@example.org</td></tr>"
        "<tr><td>Subject:</td><td>Quarterly figures</td></tr>"
        "<tr><td>Date:</td><td>Fri, 5 Jan 2024 10:00:00 "
        "+0000</td></tr><tr><td>Attachments:</td><td>";
    for (int k = 1; k <= kAttachments; ++k)
        page += "<a href=\"/att/part" + std::to_string(k) + ".bin?id=5&amp;k=" + std::to_string(k) +
                "\">part" + std::to_string(k) + ".bin</a> ";
    page += "</td></tr><tr><td></td></tr></table>";
    for (int i = 0; i < 200; ++i)
        page +=
            "<p>Line " + std::to_string(i) + " of the message text, with <b>markup</b>.</p>\r\n";
    page +=
        "<form name=bar action=/move><input name=id value=5>"
        "<input type=submit name=m value=Move></form>"
        "<form action=/delete><input name=id value=5>"
        "<input type=submit name=d value=Delete></form></body></html>";
    return page;
}

struct RetrFixture {
    std::string page = MessagePage();
    std::vector<std::string> parts;
    std::map<std::string, std::string> served;
    std::vector<std::string> paths;
    RetrFixture() {
        served["/read?id=5"] = page;
        paths.push_back("/read?id=5");
        for (int k = 1; k <= kAttachments; ++k) {
            parts.push_back(RandomBytes(kAttachmentBytes, static_cast<uint32_t>(k)));
            const std::string path =
                "/att/part" + std::to_string(k) + ".bin?id=5&k=" + std::to_string(k);
            served[path] = parts.back();
            paths.push_back(path);
        }
    }
    size_t Bytes() const { return page.size() + kAttachments * kAttachmentBytes; }
};

const RetrFixture& Retr() {
    static const RetrFixture fixture;
    return fixture;
}

const std::string& ListPage() {
    static const std::string page = htmlpages::ListPage(kListMessages);
    return page;
}

void BM_TableList(benchmark::State& state) {
    TPOP3Session session(1);
    for (auto _ : state) {
        session.ParseTableList(ListPage(), "http://127.0.0.1/mail/list");
        if (session.FMessages.size() != kListMessages) {
            state.SkipWithError("the list was not read");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ListPage().size()));
}
BENCHMARK(BM_TableList)->Unit(benchmark::kMillisecond);

// The same read into new entries, as a session's first read of its list:
// the last list's entries are taken away (and freed) each time, so none is
// there to be filled again.
void BM_TableListNewEntries(benchmark::State& state) {
    TPOP3Session session(1);
    for (auto _ : state) {
        std::vector<std::unique_ptr<TPOP3Message>> last;
        last.swap(session.FMessages);
        session.ParseTableList(ListPage(), "http://127.0.0.1/mail/list");
        if (session.FMessages.size() != kListMessages) {
            state.SkipWithError("the list was not read");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ListPage().size()));
}
BENCHMARK(BM_TableListNewEntries)->Unit(benchmark::kMillisecond);

// The page tree alone, the larger part of BM_TableList.
void BM_TableListTree(benchmark::State& state) {
    THTMLStructure tree;
    for (auto _ : state) {
        tree.Clear();
        tree.Build(ListPage(), true, 0);
        benchmark::DoNotOptimize(tree.Children().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ListPage().size()));
}
BENCHMARK(BM_TableListTree)->Unit(benchmark::kMillisecond);

void BM_TableListDownloadFloor(benchmark::State& state) {
    FixedPageSite site({{"/list", ListPage()}});
    CURL* curl = curl_easy_init();
    size_t bytes = 0;
    for (auto _ : state) bytes += CurlFetchAll(curl, {site.Url("/list")});
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_TableListDownloadFloor)->Unit(benchmark::kMillisecond);

void BM_RetrConversion(benchmark::State& state) {
    const RetrFixture& f = Retr();
    THTTPDownloader downloader;
    for (auto _ : state) {
        TPOP3Message message(&downloader);
        message.FSize = 3072;
        message.LoadFromPage(f.page, "http://127.0.0.1/read?id=5", "");
        if (message.FAttachments.size() != kAttachments) {
            state.SkipWithError("attachments not found");
            break;
        }
        const std::string answer = BuildRetrAnswer(message, f.parts);
        benchmark::DoNotOptimize(answer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.Bytes()));
}
BENCHMARK(BM_RetrConversion)->Unit(benchmark::kMillisecond);

void BM_RetrAnswer(benchmark::State& state) {
    const RetrFixture& f = Retr();
    FixedPageSite site(f.served);
    TPOP3Session session(1);
    auto message = std::make_unique<TPOP3Message>(session.FDownloader.get());
    message->SetSource("", site.Url("/read?id=5"), "");
    session.FMessages.push_back(std::move(message));
    session.FCurrentURL = site.Url("/list");
    const size_t minimum = kAttachments * kAttachmentBytes * 4 / 3;
    for (auto _ : state) {
        const std::string answer = session.AnswerRetr("1");
        if (answer.size() < minimum) {
            state.SkipWithError("the answer lacks its attachments");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.Bytes()));
}
BENCHMARK(BM_RetrAnswer)->Unit(benchmark::kMillisecond);

void BM_RetrDownloadFloor(benchmark::State& state) {
    const RetrFixture& f = Retr();
    FixedPageSite site(f.served);
    std::vector<std::string> urls;
    for (const std::string& path : f.paths) urls.push_back(site.Url(path));
    CURL* curl = curl_easy_init();
    size_t bytes = 0;
    for (auto _ : state) bytes += CurlFetchAll(curl, urls);
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RetrDownloadFloor)->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename Work>
double Seconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The table list against its download in turn, `rounds` times: medians and
// their ratio, the figure the list is judged by.
bool CompareTableList(int rounds) {
    FixedPageSite site({{"/list", ListPage()}});
    const std::vector<std::string> urls = {site.Url("/list")};
    CURL* curl = curl_easy_init();
    TPOP3Session session(1);
    std::vector<double> list, download;
    bool read = true;
    for (int i = 0; i < rounds && read; ++i) {
        list.push_back(
            Seconds([&] { session.ParseTableList(ListPage(), "http://127.0.0.1/mail/list"); }));
        read = session.FMessages.size() == kListMessages;
        download.push_back(Seconds([&] { CurlFetchAll(curl, urls); }));
    }
    curl_easy_cleanup(curl);
    if (!read) {
        std::fprintf(stderr, "the list was not read\n");
        return false;
    }
    std::printf("medians of rounds in turn:\n");
    std::printf("  %-34s %8.3f ms   %-18s %8.3f ms   ratio %.2fx\n", "table list, 1000 messages",
                Median(list) * 1000, "its download (curl)", Median(download) * 1000,
                Median(list) / Median(download));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    SetGlobalSettings({});  // no trace, no stored pages
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bool ok = true;
    try {
        ok = CompareTableList(201);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ok = false;
    }
    curl_global_cleanup();
    return ok ? 0 : 1;
}
