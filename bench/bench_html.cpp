// Build throughput of the page scanner on message-list pages of 50, 1000 and
// 20 000 rows and on a deeply nested page, each beside libxml2's HTML parser
// on the very same bytes, in bytes per second. After the runs a verdict table
// gives our throughput over libxml2's per page, how our time grows from the
// 1000-row to the 20 000-row page, and the peak memory of building the
// 20 000-row page.
//
// Peak memory is counted by this binary's own global operator new/delete
// (and, for libxml2, by counting allocators installed with xmlMemSetup): each
// block adds its malloc_usable_size while it is live, so the figure is the
// most bytes live at once during one Build, the finished tree included, minus
// what was live before. Counting is switched on only for that measurement, so
// the timed runs pay one untaken branch per allocation.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "tests/webmail/HTMLPages.h"
#include "webmail/HTMLBody.h"

// ---- Counting allocation ----------------------------------------------------

namespace {

// Single-threaded: the benchmarks and the measurement run on the main thread.
bool gCounting = false;
std::int64_t gLive = 0;
std::int64_t gPeak = 0;

void NoteAlloc(void* p) {
    if (!gCounting || p == nullptr) return;
    gLive += static_cast<std::int64_t>(malloc_usable_size(p));
    gPeak = std::max(gPeak, gLive);
}

void NoteFree(void* p) {
    if (gCounting && p != nullptr) gLive -= static_cast<std::int64_t>(malloc_usable_size(p));
}

void* CountedAlloc(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    NoteAlloc(p);
    return p;
}

void* CountedAlignedAlloc(std::size_t size, std::align_val_t align) {
    auto a = static_cast<std::size_t>(align);
    void* p = std::aligned_alloc(a, (std::max<std::size_t>(size, 1) + a - 1) / a * a);
    if (p == nullptr) throw std::bad_alloc();
    NoteAlloc(p);
    return p;
}

void CountedFree(void* p) noexcept {
    NoteFree(p);
    std::free(p);
}

// libxml2 allocates through these once xmlMemSetup installed them.
void* XmlMalloc(std::size_t size) {
    void* p = std::malloc(size);
    NoteAlloc(p);
    return p;
}
void* XmlRealloc(void* old, std::size_t size) {
    NoteFree(old);
    void* p = std::realloc(old, size);
    NoteAlloc(p != nullptr ? p : old);  // a failed realloc keeps the old block
    return p;
}
void XmlFree(void* p) { CountedFree(p); }
char* XmlStrdup(const char* s) {
    std::size_t n = std::strlen(s) + 1;
    auto* p = static_cast<char*>(XmlMalloc(n));
    if (p != nullptr) std::memcpy(p, s, n);
    return p;
}

}  // namespace

void* operator new(std::size_t n) { return CountedAlloc(n); }
void* operator new[](std::size_t n) { return CountedAlloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return CountedAlloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) { return CountedAlignedAlloc(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return CountedAlignedAlloc(n, a); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { CountedFree(p); }

namespace {

struct MemoryUse {
    std::int64_t Peak = 0;   // most bytes live at once, above the start
    std::int64_t Final = 0;  // bytes still live at the end (the tree)
};

template <typename F>
MemoryUse MeasurePeak(F&& work) {
    gLive = 0;
    gPeak = 0;
    gCounting = true;
    work();
    gCounting = false;
    return {gPeak, gLive};
}

// ---- The pages and the two parsers -----------------------------------------

struct Page {
    const char* Label;
    std::string Bytes;
    bool Deep;  // libxml2 needs XML_PARSE_HUGE past 256 levels
};

std::vector<Page>& Pages() {
    static std::vector<Page> pages = {
        {"list50", htmlpages::ListPage(50), false},
        {"list1000", htmlpages::ListPage(1000), false},
        {"list20000", htmlpages::ListPage(20000), false},
        // Closed tables nested 3000 deep (9000 containers), then unclosed divs.
        {"deep3000", htmlpages::DeepPage(3000), true},
    };
    return pages;
}

int LibxmlOptions(const Page& page) {
    int options = HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    if (page.Deep) options |= XML_PARSE_HUGE;
    return options;
}

htmlDocPtr LibxmlParse(const Page& page) {
    return htmlReadMemory(page.Bytes.data(), static_cast<int>(page.Bytes.size()), nullptr, nullptr,
                          LibxmlOptions(page));
}

void SetBytes(benchmark::State& state, const std::string& page) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(page.size()));
    state.counters["page_bytes"] = static_cast<double>(page.size());
}

// Both sides build the tree and free it in the timed loop.
void OursBuild(benchmark::State& state, const Page* page) {
    for (auto _ : state) {
        THTMLStructure root;
        root.Build(page->Bytes, true, 0);
        benchmark::DoNotOptimize(root.Children().size());
    }
    SetBytes(state, page->Bytes);
}

void LibxmlBuild(benchmark::State& state, const Page* page) {
    for (auto _ : state) {
        htmlDocPtr doc = LibxmlParse(*page);
        if (doc == nullptr) {
            state.SkipWithError("htmlReadMemory gave no document");
            break;
        }
        benchmark::DoNotOptimize(doc->children);
        xmlFreeDoc(doc);
    }
    SetBytes(state, page->Bytes);
}

std::string RunName(const char* parser, const Page& page) {
    return std::string(parser) + "/" + page.Label;
}

// 100 000 unclosed cells: every level runs to the end of the page.
void BM_BuildUnclosedCells(benchmark::State& state) {
    static const std::string page = [] {
        std::string p;
        for (int i = 0; i < 100000; ++i) p += "<td>c";
        return p;
    }();
    for (auto _ : state) {
        THTMLStructure root;
        root.Build(page, true, 0);
        benchmark::DoNotOptimize(root.Children().size());
    }
    SetBytes(state, page);
}
BENCHMARK(BM_BuildUnclosedCells)->Unit(benchmark::kMillisecond);

// The lookups a message list needs: every row, every row's cells.
void BM_VisitListRows(benchmark::State& state) {
    const std::string& page = Pages()[2].Bytes;
    for (auto _ : state) {
        THTMLStructure root;
        root.Build(page, true, 0);
        const THTMLStructure* list = root.TableAt(root.TableCount() - 1);
        int cells = 0;
        for (int i = 0; i < list->RowCount(); ++i) cells += list->RowAt(i)->DirectCellCount();
        benchmark::DoNotOptimize(cells);
    }
    SetBytes(state, page);
}
BENCHMARK(BM_VisitListRows)->Unit(benchmark::kMillisecond);

// ---- Verdict ---------------------------------------------------------------

// Keeps the best time per iteration of every run, and prints as usual.
class VerdictReporter : public benchmark::ConsoleReporter {
public:
    // A display reporter of our own does not get --benchmark_color applied.
    VerdictReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
                continue;
            }
            double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            auto [it, fresh] = seconds_.emplace(run.run_name.function_name, seconds);
            if (!fresh) it->second = std::min(it->second, seconds);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Seconds per Build, or 0 when that run did not take place.
    double Seconds(const std::string& name) const {
        auto it = seconds_.find(name);
        return it == seconds_.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> seconds_;
};

const char* Mark(bool met) { return met ? "met" : "MISSED"; }

void PrintVerdict(const VerdictReporter& reporter) {
    std::printf("\nVerdict (MB = 10^6 bytes; best time per Build of the runs above)\n");
    std::printf("%-10s %10s %10s %10s %7s  %s\n", "page", "bytes", "ours MB/s", "libxml2", "ratio",
                "target ratio >= 2");
    for (const Page& page : Pages()) {
        double ours = reporter.Seconds(RunName("ours", page));
        double theirs = reporter.Seconds(RunName("libxml2", page));
        if (ours == 0 || theirs == 0) {
            std::printf("%-10s %10zu (not run)\n", page.Label, page.Bytes.size());
            continue;
        }
        double mb = static_cast<double>(page.Bytes.size()) / 1e6;
        std::printf("%-10s %10zu %10.1f %10.1f %7.2f  %s\n", page.Label, page.Bytes.size(),
                    mb / ours, mb / theirs, theirs / ours, Mark(theirs / ours >= 2));
    }

    const Page& small = Pages()[1];
    const Page& large = Pages()[2];
    double t1000 = reporter.Seconds(RunName("ours", small));
    double t20000 = reporter.Seconds(RunName("ours", large));
    if (t1000 > 0 && t20000 > 0) {
        std::printf(
            "linearity  time(20000)/time(1000) = %.2f for %.2fx the bytes "
            "(target <= 25)  %s\n",
            t20000 / t1000,
            static_cast<double>(large.Bytes.size()) / static_cast<double>(small.Bytes.size()),
            Mark(t20000 / t1000 <= 25));
        double x1000 = reporter.Seconds(RunName("libxml2", small));
        double x20000 = reporter.Seconds(RunName("libxml2", large));
        if (x1000 > 0 && x20000 > 0) {
            std::printf("           libxml2 for comparison: %.2f\n", x20000 / x1000);
        }
    }

    MemoryUse ours;
    {
        THTMLStructure root;
        ours = MeasurePeak([&] { root.Build(large.Bytes, true, 0); });
    }
    htmlDocPtr doc = nullptr;
    MemoryUse theirs = MeasurePeak([&] { doc = LibxmlParse(large); });
    xmlFreeDoc(doc);
    double size = static_cast<double>(large.Bytes.size());
    std::printf(
        "peak memory of Build(list20000), counted by operator new/delete "
        "(usable sizes, live above the start):\n"
        "           ours %.1f MB = %.2fx the page (tree kept: %.1f MB)  "
        "(target < 4x)  %s\n"
        "           libxml2 %.1f MB = %.2fx the page (document kept: %.1f MB)\n",
        static_cast<double>(ours.Peak) / 1e6, static_cast<double>(ours.Peak) / size,
        static_cast<double>(ours.Final) / 1e6, Mark(static_cast<double>(ours.Peak) < 4 * size),
        static_cast<double>(theirs.Peak) / 1e6, static_cast<double>(theirs.Peak) / size,
        static_cast<double>(theirs.Final) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    // Before the parser's first use, so that every libxml2 block is counted alike.
    xmlMemSetup(XmlFree, XmlMalloc, XmlRealloc, XmlStrdup);
    xmlInitParser();

    for (const Page& page : Pages()) {
        benchmark::RegisterBenchmark(RunName("ours", page).c_str(), OursBuild, &page)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(RunName("libxml2", page).c_str(), LibxmlBuild, &page)
            ->Unit(benchmark::kMicrosecond);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    VerdictReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintVerdict(reporter);
    benchmark::Shutdown();
    xmlCleanupParser();
    return 0;
}
