// Build throughput of the page scanner on a 20 000-message list page (several
// megabytes) and on hostile nesting, in bytes per second.
#include <benchmark/benchmark.h>

#include "tests/webmail/HTMLPages.h"
#include "webmail/HTMLBody.h"

namespace {

void BuildPage(benchmark::State& state, const std::string& page) {
    for (auto _ : state) {
        THTMLStructure root;
        root.Build(page, true, 0);
        benchmark::DoNotOptimize(root.Children().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(page.size()));
    state.counters["page_bytes"] = static_cast<double>(page.size());
}

void BM_BuildListPage(benchmark::State& state) {
    static const std::string page = htmlpages::ListPage(static_cast<int>(state.range(0)));
    BuildPage(state, page);
}
BENCHMARK(BM_BuildListPage)->Arg(20000)->Unit(benchmark::kMillisecond);

// Closed tables nested 3000 deep (9000 containers), then unclosed divs.
void BM_BuildDeepTables(benchmark::State& state) {
    static const std::string page = htmlpages::DeepPage(3000);
    BuildPage(state, page);
}
BENCHMARK(BM_BuildDeepTables)->Unit(benchmark::kMillisecond);

// 100 000 unclosed cells: every level runs to the end of the page.
void BM_BuildUnclosedCells(benchmark::State& state) {
    static const std::string page = [] {
        std::string p;
        for (int i = 0; i < 100000; ++i) p += "<td>c";
        return p;
    }();
    BuildPage(state, page);
}
BENCHMARK(BM_BuildUnclosedCells)->Unit(benchmark::kMillisecond);

// The lookups a message list needs: every row, every row's cells.
void BM_VisitListRows(benchmark::State& state) {
    static const std::string page = htmlpages::ListPage(20000);
    for (auto _ : state) {
        THTMLStructure root;
        root.Build(page, true, 0);
        const THTMLStructure* list = root.TableAt(root.TableCount() - 1);
        int cells = 0;
        for (int i = 0; i < list->RowCount(); ++i) cells += list->RowAt(i)->DirectCellCount();
        benchmark::DoNotOptimize(cells);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_VisitListRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
