// The command-line paths as a user starts them, whole process and all:
// - `quillbox check` on an empty item list, beside /bin/true (the start of
//   any program at all);
// - `quillbox dump-html` of generated table-layout list pages of 50, 1000 and
//   20000 rows, beside xmllint printing libxml2's tree of the same page.
// Every run is a process started and waited for, its output read to the end;
// times are wall clock. The table at the end comes from rounds that run each
// pair in turn, medians of the rounds.
// Targets: the check's start within 5 ms; dump-html faster than xmllint at
// every size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fixtures/TempDir.h"
#include "tests/webmail/HTMLPages.h"

extern char** environ;

namespace {

constexpr int kRows[] = {50, 1000, 20000};
const std::string kQuillbox = QB_BINARY_DIR "/bin/quillbox";
std::string g_folder;                // an installation's data folder with an empty list
std::map<int, std::string> g_pages;  // rows -> page file

// Starts `argv`, reads its standard output to the end, waits; the seconds taken.
// Standard error goes to /dev/null: xmllint writes a parser error for every
// script line of a generated page, which would time our terminal, not it.
double RunTimed(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    size_t bytes = 0;
    char buffer[65536];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        bytes += static_cast<size_t>(n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed (run it by hand to see why)");
    benchmark::DoNotOptimize(bytes);
    return seconds;
}

std::vector<std::string> CheckEmpty() { return {kQuillbox, "check", "--folder", g_folder}; }
std::vector<std::string> True() { return {"/bin/true"}; }
std::vector<std::string> DumpHtml(int rows) { return {kQuillbox, "dump-html", g_pages[rows]}; }
std::vector<std::string> Xmllint(int rows) { return {"/usr/bin/xmllint", "--html", g_pages[rows]}; }

void Timed(benchmark::State& state, const std::vector<std::string>& argv) {
    try {
        for (auto _ : state) state.SetIterationTime(RunTimed(argv));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_CheckEmptyList(benchmark::State& state) { Timed(state, CheckEmpty()); }
void BM_TrueFloor(benchmark::State& state) { Timed(state, True()); }
void BM_DumpHtml(benchmark::State& state) {
    Timed(state, DumpHtml(static_cast<int>(state.range(0))));
}
void BM_XmllintFloor(benchmark::State& state) {
    Timed(state, Xmllint(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_CheckEmptyList)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TrueFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DumpHtml)
    ->ArgName("rows")
    ->Arg(50)
    ->Arg(1000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_XmllintFloor)
    ->ArgName("rows")
    ->Arg(50)
    ->Arg(1000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Medians of `rounds` runs of `ours` and `floor` in turn.
void Compare(const char* what, const std::vector<std::string>& ours, const char* floorName,
             const std::vector<std::string>& floor, int rounds) {
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        a.push_back(RunTimed(ours));
        b.push_back(RunTimed(floor));
    }
    std::printf("  %-28s %8.2f ms   %-22s %8.2f ms   ratio %.2fx\n", what, Median(a) * 1000,
                floorName, Median(b) * 1000, Median(a) / Median(b));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TempDir scratch("/tmp/qbcmd.");
    g_folder = scratch.Path() + "/program/";
    std::filesystem::create_directories(g_folder + "log");
    std::filesystem::copy(QB_SOURCE_DIR "/data/ini", g_folder + "ini");
    for (int rows : kRows) {
        g_pages[rows] = scratch.Path() + "/list" + std::to_string(rows) + ".html";
        std::ofstream(g_pages[rows], std::ios::binary) << htmlpages::ListPage(rows);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    try {
        std::printf("medians of rounds in turn:\n");
        Compare("check, empty list", CheckEmpty(), "/bin/true", True(), 201);
        for (int rows : kRows)
            Compare(("dump-html, " + std::to_string(rows) + " rows").c_str(), DumpHtml(rows),
                    "xmllint --html", Xmllint(rows), rows > 1000 ? 21 : 101);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
