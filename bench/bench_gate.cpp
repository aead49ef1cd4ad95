// The gate's cost over its floor: 200 messages retrieved through the POP3
// gate by Python's poplib (login, STAT, RETR of each, QUIT; BM_GatePoplib),
// against fetching the very pages the gate fetched for that, in the same
// order, with libcurl from the same test web-mail site (BM_CurlFloor), for
// both connection kinds of the gate item (the pages recorded are those of
// the first run, kind 1, the test site's templates' choice). Both
// time only the dialogue (the client's own start-up is left out). The ratio
// is printed at the end, from interleaved rounds; the target: the gate adds
// less than 20% over the floor.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

#include "engine/SyncroList.h"
#include "gate/Pop3Listener.h"
#include "gate/QtMainThread.h"
#include "gate/WEBChecker_Object.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/ItemHarness.h"
#include "tests/fixtures/WebmailSite.h"

namespace {

constexpr int kMessages = 200;
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "secret";
constexpr int kClientTimeoutMs = 300000;

// Everything the two benchmarks share, made once: the site, a program
// folder with the phrase file, the Qt loop, the gate item and its listener.
struct GateBench {
    ScratchFolder folder;
    WebmailSite site;
    std::unique_ptr<QtMainThread> mainThread;
    TSyncro_List list;
    std::unique_ptr<Pop3Listener> listener;
    TWEBPOP3Gate* gate = nullptr;
    // The gate's requests of one retrieval ("METHOD<TAB>target<TAB>Host").
    std::vector<std::string> gateRequests;

    GateBench() {
        std::filesystem::copy_file(std::string(QB_SOURCE_DIR) + "/data/ini/vars.ini",
                                   folder.Path() + "ini/vars.ini");
        (void)StartUp();
        WebmailSiteOptions options;
        options.generatedMessages = kMessages;
        if (!site.Start(options)) throw std::runtime_error("the test site did not start");
        mainThread = std::make_unique<QtMainThread>();
        SetMainThread(mainThread.get());
        auto item = std::make_unique<TWEBPOP3Gate>();
        item->FDescription = "bench";
        item->FHost = site.LoginUrl();
        item->SetServiceID("bench");
        item->SetLayout(0);
        item->SetConnectionKind(1);
        item->SetCorrectionList("var_msg_delete_form=delform\r\nvar_correct_url=y");
        gate = item.get();
        list.Append(std::move(item));
        listener = std::make_unique<Pop3Listener>(list);
        if (!listener->Start("127.0.0.1", 0).empty())
            throw std::runtime_error("the listener did not start");
    }
    ~GateBench() {
        listener.reset();
        list.Clear();
        QCoreApplication::processEvents();
        SetMainThread(nullptr);
    }
};

GateBench& Bench() {
    static int argc = 1;
    static char name[] = "bench_gate";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static GateBench bench;
    return bench;
}

struct ClientResult {
    double seconds = 0;
    int64_t bytes = 0;
    int messages = 0;
};

// One poplib retrieval of the whole box through the gate, the loop spinning.
ClientResult RunPoplib(uint16_t port) {
    QProcess process;
    process.start(QB_PYTHON, {QB_SOURCE_DIR "/tests/gate/pop3_client.py", "timed",
                              QString::number(port), QString("bench.") + kUser, kPassword});
    if (!process.waitForStarted(10000)) throw std::runtime_error("python did not start");
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kClientTimeoutMs, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning) loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        throw std::runtime_error("the POP3 client did not finish");
    }
    const std::string out = process.readAllStandardOutput().toStdString();
    ClientResult r;
    // "seconds<TAB>S<TAB>BYTES<TAB>COUNT"
    const size_t a = out.find('\t'), b = out.find('\t', a + 1), c = out.find('\t', b + 1);
    if (out.rfind("seconds\t", 0) != 0 || b == std::string::npos || c == std::string::npos)
        throw std::runtime_error("the POP3 client failed: " + out +
                                 process.readAllStandardError().toStdString());
    r.seconds = std::stod(out.substr(a + 1, b - a - 1));
    std::from_chars(out.data() + b + 1, out.data() + c, r.bytes);
    std::from_chars(out.data() + c + 1, out.data() + out.size(), r.messages);
    return r;
}

size_t Append(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

std::string Field(const std::string& line, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = line.find('\t', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    return line.substr(start, line.find('\t', start) - start);
}

// The login form's token on the login page.
std::string Token(const std::string& page) {
    const std::string tag = "name=\"token\" value=\"";
    const size_t at = page.find(tag);
    if (at == std::string::npos) return {};
    const size_t start = at + tag.size();
    return page.substr(start, page.find('"', start) - start);
}

// Fetches `requests` in order with one libcurl handle and its cookie engine;
// the login POST sends the form a browser would. Returns the bytes received.
int64_t FetchLikeTheGate(const std::string& base, const std::vector<std::string>& requests) {
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    std::string body, lastPage;
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    int64_t bytes = 0;
    std::string form;
    for (const std::string& request : requests) {
        const std::string method = Field(request, 0);
        const std::string target = Field(request, 1);
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, (base + target).c_str());
        if (method == "POST") {
            form = "token=" + Token(lastPage) + "&lang=en&username=" + kUser +
                   "&password=" + kPassword + "&signin=Sign+in";
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        if (curl_easy_perform(curl) != CURLE_OK) {
            curl_easy_cleanup(curl);
            throw std::runtime_error("curl failed on " + target);
        }
        bytes += static_cast<int64_t>(body.size());
        lastPage = body;
    }
    curl_easy_cleanup(curl);
    return bytes;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time (user and system) of this process so far: the gate's threads and
// the floor's libcurl, not the site's nor the client's.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The ratio, from rounds that each run both gate kinds with the floor
// before, between and after them (the floor after one round is the floor
// before the next). The site's speed drifts over a run by more than the
// gate's share, so each gate run is set against the mean of the two floor
// runs either side of it, which takes out a drift that is steady over the
// round, and the median of those ratios is taken; the ratio of the medians
// is printed beside it.
void CompareWithTheFloor(int rounds) {
    GateBench& b = Bench();
    if (b.gateRequests.empty()) return;
    std::vector<double> gate[2], floor, ratio[2], gateCpu[2], floorCpu;
    const auto runFloor = [&b, &floorCpu] {
        const double cpu = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        FetchLikeTheGate(b.site.BaseUrl(), b.gateRequests);
        const double seconds = SecondsSince(start);
        floorCpu.push_back(ProcessCpuSeconds() - cpu);
        return seconds;
    };
    double before = runFloor();
    for (int i = 0; i < rounds; ++i) {
        // Alternate which kind goes first, so neither always follows the floor
        // run of the round before.
        const int first = i % 2;
        for (int kind : {first, 1 - first}) {
            b.gate->SetConnectionKind(kind);
            const double cpu = ProcessCpuSeconds();
            gate[kind].push_back(RunPoplib(b.listener->Port()).seconds);
            QCoreApplication::processEvents();
            gateCpu[kind].push_back(ProcessCpuSeconds() - cpu);
            const double after = runFloor();
            floor.push_back(after);
            ratio[kind].push_back(gate[kind].back() / ((before + after) / 2));
            before = after;
        }
        std::printf("round %2d: floor %.1f ms, kind 1 %+.1f%%, kind 0 %+.1f%%\n", i + 1,
                    floor.back() * 1000, (ratio[1].back() - 1) * 100, (ratio[0].back() - 1) * 100);
    }
    const double floorSeconds = Median(floor);
    const double perRequest = floorSeconds * 1000 / static_cast<double>(b.gateRequests.size());
    std::printf("floor: %zu pages, %.2f ms a page (the test site's own time is most of it)\n",
                b.gateRequests.size(), perRequest);
    // The steadier measure: this process's own CPU time (the client's and the
    // site's are left out), per message for the gate and per page for the floor.
    std::printf(
        "CPU of this process: floor %.1f us a page; gate kind 1 %.1f, kind 0 %.1f us a "
        "message (medians)\n",
        Median(floorCpu) * 1e6 / static_cast<double>(b.gateRequests.size()),
        Median(gateCpu[1]) * 1e6 / kMessages, Median(gateCpu[0]) * 1e6 / kMessages);
    for (int kind : {1, 0}) {
        const double paired = Median(ratio[kind]);
        // The gate's own share, with the client's: what it adds per message.
        const double addedPerMessage = (paired - 1) * floorSeconds * 1000 / kMessages;
        std::printf(
            "connection kind %d: gate %.1f ms, floor %.1f ms for %d messages (medians of %d "
            "interleaved rounds); the gate adds %.1f%% (median of the runs' ratios to the floor "
            "around them; ratio of the medians %.1f%%), %.3f ms a message (target: under 20%%) "
            "-> %s\n",
            kind, Median(gate[kind]) * 1000, floorSeconds * 1000, kMessages, rounds,
            (paired - 1) * 100, (Median(gate[kind]) / floorSeconds - 1) * 100, addedPerMessage,
            paired < 1.2 ? "met" : "missed");
    }
}

// Argument: the gate item's connection kind (0 libcurl, 1 the own socket client);
// connection sessions take it from the item at USER.
void BM_GatePoplib(benchmark::State& state) {
    GateBench& b = Bench();
    const int kind = static_cast<int>(state.range(0));
    b.gate->SetConnectionKind(kind);
    int64_t bytes = 0;
    for (auto _ : state) {
        const size_t before = b.site.Requests().size();
        const ClientResult r = RunPoplib(b.listener->Port());
        if (r.messages != kMessages) state.SkipWithError("not every message came");
        state.SetIterationTime(r.seconds);
        bytes += r.bytes;
        if (b.gateRequests.empty()) {
            const std::vector<std::string> all = b.site.Requests();
            b.gateRequests.assign(all.begin() + static_cast<long>(before), all.end());
        }
        QCoreApplication::processEvents();
    }
    state.SetBytesProcessed(bytes);
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GatePoplib)
    ->ArgName("kind")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_CurlFloor(benchmark::State& state) {
    GateBench& b = Bench();
    if (b.gateRequests.empty()) {
        state.SkipWithError("run BM_GatePoplib first: it records the pages to fetch");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bytes += FetchLikeTheGate(b.site.BaseUrl(), b.gateRequests);
        state.SetIterationTime(SecondsSince(start));
    }
    state.SetBytesProcessed(bytes);
    state.counters["requests"] = static_cast<double>(b.gateRequests.size());
}
BENCHMARK(BM_CurlFloor)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

// Besides the benchmark library's flags: --rounds=N, the interleaved rounds of
// the comparison (25; 0 leaves it out, e.g. to profile one kind with
// --benchmark_filter=BM_GatePoplib/kind:0).
int main(int argc, char** argv) {
    int rounds = 25;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) {
            const std::string_view value = arg.substr(9);
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), rounds);
            if (ec != std::errc() || end != value.data() + value.size() || rounds < 0) {
                std::fprintf(stderr, "bench_gate: bad --rounds value\n");
                return 2;
            }
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (rounds > 0) CompareWithTheFloor(rounds);
    curl_global_cleanup();
    return 0;
}
