// Web-mail scraping throughput against its floor, the raw download of the
// same bytes with libcurl from the same local server:
// - a 1000-message table list read into entries (BM_TableList) against the
//   download of that list page (BM_TableListDownloadFloor);
// - a message page with three attachments of 1 MiB turned into its RETR
//   answer: the conversion alone, on bytes at hand (BM_RetrConversion), and
//   the whole RETR through the session's own downloader (BM_RetrAnswer),
//   against the download of the page and the three attachments
//   (BM_RetrDownloadFloor).
// Every benchmark reports bytes per second of the bytes the site served.
// The target: BM_RetrConversion costs less than BM_RetrDownloadFloor.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/HTTP_Downloader.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/Loopback.h"
#include "tests/webmail/HTMLPages.h"
#include "webmail/Message_Object.h"
#include "webmail/Session_Object.h"

namespace {

constexpr int kListMessages = 1000;
constexpr size_t kAttachmentBytes = 1 << 20;
constexpr int kAttachments = 3;

// Serves fixed bodies by request target, one connection at a time, closing
// after each answer (HTTP/1.0), and keeps nothing between requests.
class FixedSite {
  public:
    explicit FixedSite(std::map<std::string, std::string> pages)
        : pages_(std::move(pages)), thread_([this] { Loop(); }) {}
    ~FixedSite() {
        stop_ = true;
        thread_.join();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(listener_.Port()) + path;
    }

  private:
    void Loop() {
        while (!stop_) {
            const int fd = listener_.Accept(std::chrono::milliseconds(50));
            if (fd >= 0) Serve(fd);
        }
    }
    void Serve(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        const size_t a = request.find(' ');
        const size_t b = request.find(' ', a + 1);
        const std::string target = a == std::string::npos ? "" : request.substr(a + 1, b - a - 1);
        const auto page = pages_.find(target);
        const std::string body = page == pages_.end() ? std::string() : page->second;
        const std::string head =
            std::string(page == pages_.end() ? "HTTP/1.0 404 No\r\n" : "HTTP/1.0 200 OK\r\n") +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        for (const std::string* part : {&head, &body})
            for (size_t sent = 0; sent < part->size();) {
                const ssize_t n = send(fd, part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
        close(fd);
    }

    const std::map<std::string, std::string> pages_;
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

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

std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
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

void BM_TableListDownloadFloor(benchmark::State& state) {
    FixedSite site({{"/list", ListPage()}});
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
    FixedSite site(f.served);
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
    FixedSite site(f.served);
    std::vector<std::string> urls;
    for (const std::string& path : f.paths) urls.push_back(site.Url(path));
    CURL* curl = curl_easy_init();
    size_t bytes = 0;
    for (auto _ : state) bytes += CurlFetchAll(curl, urls);
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RetrDownloadFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    SetGlobalSettings({});  // no trace, no stored pages
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
