// The extended check as a user runs it, whole process and all: `quillbox
// check` of one POP3 item on a loopback Dovecot holding 1000 and 10000
// messages, beside its floors: a minimal compiled client of our own
// (bench/pop3_floor) reading "TOP n 1" of each message one at a time and
// pipelined, and Python's poplib doing the same. Every run is a process
// started and waited for; times are wall clock from start to exit.
// The table at the end comes from rounds that run all four in turn (so a
// drift of the machine weighs on all alike), medians of the rounds.
// Dovecot offers PIPELINING; so that the one-at-a-time way is measured too,
// the check and the sequential floor also read 1000 messages from our own
// stand-in server, which has no CAPA (tests/fixtures/FakePop3Server).
// Targets: the check within 1.2x the sequential floor without PIPELINING
// (1.5x the pipelined one where the server offers it), and ahead of poplib.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Main_Object.h"
#include "engine/SyncroList.h"
#include "platform/IniFile.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/FakePop3Server.h"
#include "tests/fixtures/TempDir.h"

extern char** environ;

namespace {

constexpr const char* kPassword = "bench";
constexpr int kSizes[] = {1000, 10000};
constexpr int kPipelineWindow = 64;

DovecotServer* g_dovecot = nullptr;
FakePop3Server* g_plain = nullptr;  // no CAPA, so no PIPELINING
constexpr int kPlainMessages = 1000;
std::string g_plainFolder;
std::map<int, std::string> g_folders;  // message count -> program folder with one item
int g_rounds = 7;

std::string User(int messages) { return "m" + std::to_string(messages); }

// A program folder holding one extended POP3 item. The check reads the
// headers of every message, as the floors and poplib do: by default it reads
// only the newest 2000, which left it a fifth of the work at 10000.
std::string MakeFolder(const std::string& folder, uint16_t port, int messages) {
    std::filesystem::create_directories(folder + "ini");
    std::filesystem::create_directories(folder + "log");
    IniFile settings(folder + "ini/gvars.ini");
    settings.WriteInteger("General_Settings", "CheckHeadersLimit", messages);
    settings.Save();
    SetProgramFolder(folder);
    TSyncro_List list;
    auto item = std::make_unique<TPOP3Checker>();
    item->FDescription = "bench";
    item->FHost = "127.0.0.1";
    item->FPort = port;
    item->FUserName = User(messages);
    item->FPassword = kPassword;
    item->FExtendedChecking = true;
    list.Append(std::move(item));
    list.SaveItems();
    return folder;
}

// Whether a check's report shows the headers of all `messages` messages
// read: no line saying only the newest were read, and entries, one log line
// each, for the messages in order up to the last one. The log keeps its
// newest lines only (about 256 KB), so a long one begins later than the first.
bool ListsEveryMessage(const std::string& report, int messages) {
    if (report.find("Headers of the newest") != std::string::npos) return false;
    constexpr std::string_view kEntry = "\n     Sender ";
    int expected = -1;
    for (size_t at = report.find(kEntry); at != std::string::npos;
         at = report.find(kEntry, at + 1)) {
        const int number = std::atoi(report.c_str() + at + kEntry.size());
        if (expected >= 0 && number != expected) return false;
        expected = number + 1;
    }
    return expected == messages;
}

struct Run {
    double seconds = 0;     // wall clock, start to exit
    double cpuSeconds = 0;  // user and system time of the process
    std::string out;
};

// Starts `argv`, reads its standard output to the end, waits for it.
Run RunTimed(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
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
    Run run;
    char buffer[65536];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        run.out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed: " + run.out);
    return run;
}

const char* const kPoplib = R"(
import poplib, sys
box = poplib.POP3(sys.argv[1], int(sys.argv[2]))
box.user(sys.argv[3]); box.pass_(sys.argv[4])
count = box.stat()[0]
headers = 0
for i in range(1, count + 1):
    for line in box.top(i, 1)[1]:
        low = line[:8].lower()
        if low.startswith((b'from:', b'subject:', b'date:')): headers += 1
box.quit()
print('messages\t%d\theaders\t%d' % (count, headers))
)";

enum class Runner { Check, FloorSequential, FloorPipelined, Poplib, PlainCheck, PlainFloor };
const char* Name(Runner r) {
    switch (r) {
        case Runner::Check: return "quillbox check";
        case Runner::FloorSequential: return "floor, one TOP at a time";
        case Runner::FloorPipelined: return "floor, pipelined";
        case Runner::Poplib: return "Python poplib";
        case Runner::PlainCheck: return "quillbox check, no CAPA";
        case Runner::PlainFloor: return "floor, no CAPA";
    }
    return "";
}

// One run; throws unless every message was read.
Run RunOnce(Runner runner, int messages) {
    const std::string port = g_dovecot->PortText();
    const std::string user = User(messages);
    Run run;
    std::string expected = "messages\t" + std::to_string(messages) + "\theaders\t" +
                           std::to_string(3 * messages) + "\n";
    switch (runner) {
        case Runner::Check:
            run =
                RunTimed({QB_BINARY_DIR "/bin/quillbox", "check", "--folder", g_folders[messages]});
            expected = "You have " + std::to_string(messages) + " messages in box";
            break;
        case Runner::FloorSequential:
            run = RunTimed({QB_BINARY_DIR "/bench/pop3_floor", "127.0.0.1", port, user, kPassword});
            break;
        case Runner::FloorPipelined:
            run = RunTimed({QB_BINARY_DIR "/bench/pop3_floor", "127.0.0.1", port, user, kPassword,
                            "--pipeline", std::to_string(kPipelineWindow)});
            break;
        case Runner::Poplib:
            run = RunTimed({QB_PYTHON, "-c", kPoplib, "127.0.0.1", port, user, kPassword});
            break;
        case Runner::PlainCheck:
            run = RunTimed({QB_BINARY_DIR "/bin/quillbox", "check", "--folder", g_plainFolder});
            expected = "You have " + std::to_string(messages) + " messages in box";
            break;
        case Runner::PlainFloor:
            run = RunTimed({QB_BINARY_DIR "/bench/pop3_floor", "127.0.0.1", g_plain->PortText(),
                            user, kPassword});
            break;
    }
    const bool check = runner == Runner::Check || runner == Runner::PlainCheck;
    if (run.out.find(expected) == std::string::npos ||
        (check && !ListsEveryMessage(run.out, messages)))
        throw std::runtime_error(std::string(Name(runner)) +
                                 " did not read every message: " + run.out.substr(0, 300));
    return run;
}

void BM_Check(benchmark::State& state) {
    const auto runner = static_cast<Runner>(state.range(0));
    const int messages = static_cast<int>(state.range(1));
    state.SetLabel(Name(runner));
    try {
        for (auto _ : state) state.SetIterationTime(RunOnce(runner, messages).seconds);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(messages) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Check)
    ->ArgNames({"runner", "messages"})
    ->ArgsProduct({{0, 1, 2, 3}, {1000, 10000}})
    ->Args({4, kPlainMessages})
    ->Args({5, kPlainMessages})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Medians of `rounds` in which every runner runs once, in turn; ratios of
// `ours` to each.
void Compare(const char* title, Runner ours, const std::vector<Runner>& runners, int messages,
             int rounds) {
    std::map<Runner, std::vector<double>> times, cpu;
    for (int i = 0; i < rounds; ++i)
        for (Runner r : runners) {
            const Run run = RunOnce(r, messages);
            times[r].push_back(run.seconds);
            cpu[r].push_back(run.cpuSeconds);
        }
    const double check = Median(times[ours]);
    const double checkCpu = Median(cpu[ours]);
    std::printf("%d messages %s, medians of %d rounds in turn (wall clock; CPU of the process):\n",
                messages, title, rounds);
    for (Runner r : runners)
        std::printf("  %-26s %8.1f ms  check / this = %.2fx   CPU %7.1f ms  check / this = %.2fx\n",
                    Name(r), Median(times[r]) * 1000, check / Median(times[r]),
                    Median(cpu[r]) * 1000, checkCpu / Median(cpu[r]));
}

void CompareWithTheFloors(int rounds) {
    if (rounds <= 0) return;
    for (int messages : kSizes)
        Compare("on Dovecot (PIPELINING offered)", Runner::Check,
                {Runner::Check, Runner::FloorSequential, Runner::FloorPipelined, Runner::Poplib},
                messages, rounds);
    Compare("on a server without CAPA", Runner::PlainCheck,
            {Runner::PlainCheck, Runner::PlainFloor}, kPlainMessages, rounds);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // --rounds=N: rounds of the comparison at the end (7; 0 leaves it out).
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--rounds=", 0) == 0) {
            g_rounds = std::atoi(argv[i] + 9);
            for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    // --serve: start the servers, print each runner's command line and keep
    // serving until standard input ends (for profiling a runner by hand).
    bool serve = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--serve") {
            serve = true;
            for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TempDir scratch("/tmp/qbcheck.");
    // The children find the secret key through the environment, as a user's would.
    setenv("XDG_CONFIG_HOME", (scratch.Path() + "/config").c_str(), 1);
    DovecotServer dovecot;
    std::map<std::string, std::string> users;
    for (int messages : kSizes) users[User(messages)] = kPassword;
    if (auto started = dovecot.Start(users); !started) {
        std::fprintf(stderr, "Dovecot did not start: %s\n", started.message());
        return 1;
    }
    for (int messages : kSizes) {
        std::vector<std::string> raws;
        for (int i = 0; i < messages; ++i)
            raws.push_back(
                MakeTestMessage("Sender " + std::to_string(i) + " <s@example.org>",
                                "=?utf-8?B?0J/RgNC40LLQtdGC?= number " + std::to_string(i)));
        if (!dovecot.AddMessages(User(messages), raws)) return 1;
        g_folders[messages] =
            MakeFolder(scratch.Path() + "/" + User(messages) + "/", dovecot.Port(), messages);
    }
    g_dovecot = &dovecot;
    FakeMailbox box;
    box.user = User(kPlainMessages);
    box.password = kPassword;
    for (int i = 0; i < kPlainMessages; ++i)
        box.messages.push_back(
            MakeTestMessage("Sender " + std::to_string(i) + " <s@example.org>",
                            "=?utf-8?B?0J/RgNC40LLQtdGC?= number " + std::to_string(i)));
    FakePop3Server plain(box);
    g_plain = &plain;
    g_plainFolder = MakeFolder(scratch.Path() + "/plain/", plain.Port(), kPlainMessages);
    if (serve) {
        const std::string port = g_dovecot->PortText();
        std::printf("export XDG_CONFIG_HOME=%s/config\n", scratch.Path().c_str());
        for (int messages : kSizes) {
            std::printf("%s/bin/quillbox check --folder %s\n", QB_BINARY_DIR,
                        g_folders[messages].c_str());
            std::printf("%s/bench/pop3_floor 127.0.0.1 %s %s %s [--pipeline %d]\n", QB_BINARY_DIR,
                        port.c_str(), User(messages).c_str(), kPassword, kPipelineWindow);
        }
        std::printf("%s/bin/quillbox check --folder %s\n", QB_BINARY_DIR, g_plainFolder.c_str());
        std::printf("%s/bench/pop3_floor 127.0.0.1 %s %s %s\n", QB_BINARY_DIR,
                    g_plain->PortText().c_str(), User(kPlainMessages).c_str(), kPassword);
        std::fflush(stdout);
        for (char c; read(0, &c, 1) > 0;) {
        }
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    try {
        CompareWithTheFloors(g_rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
