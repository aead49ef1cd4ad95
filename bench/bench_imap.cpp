// The IMAP checker on a loopback Dovecot, side by side in one run with
// Python's imaplib doing the same work and with a minimal pipelined floor:
// one check of a folder of 10000 messages of which 1000 are unseen (log in,
// EXAMINE, SEARCH UNSEEN, FETCH of the three header fields of each unseen
// message, LOG OUT). Then the time from a message's delivery to the changed
// status while the checker sits in IDLE, over 20 deliveries (median counter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/IMAPChecker_Object.h"
#include "engine/ImapClient.h"
#include "platform/MainThread.h"
#include "platform/TcpSocket.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestEnv.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kMessages = 10000;
// Must divide kMessages evenly: main leaves message i unseen when i % (10000 / 1000) is 0, so 0,
// 10, ... 9990 give exactly 1000. The expected status text and the assert in the Python script
// spell out 1000 themselves and have to change along with it.
constexpr int kUnseen = 1000;
constexpr int kDeliveries = 20;
// Points at the server local to main. It is set before the benchmarks run, and they use it without
// a null check.
DovecotServer* g_dovecot = nullptr;
std::string g_scriptDir;

// Times whole rounds of the checker, each started by Resume and ended when WaitIdle reports it
// idle. The status is compared once, after the loop, so it vouches for the last round.
void BM_ImapCheckerCheck(benchmark::State& state) {
    MainThreadPump pump;
    // The pump is a local declared before the checker, so the checker is destroyed first. The
    // registered pointer has to be cleared before the function returns.
    SetMainThread(&pump);
    TIMAPChecker checker;
    checker.FHost = "127.0.0.1";
    checker.FPort = g_dovecot->ImapPort();
    checker.FUserName = "bench";
    checker.FPassword = "bench";
    checker.singleCheck_ = true;  // each resume: connect, check, log out
    for (auto _ : state) {
        // The loop below polls without waiting and runs the pump between polls. The end of a check
        // is therefore noticed only between two pump runs of 1 ms, which is the grain of this
        // measurement.
        checker.Resume();
        while (!checker.WaitIdle(0)) pump.RunFor(1ms);
        pump.RunPending();
    }
    if (checker.Status() != "You have 1000 unread messages")
        state.SkipWithError(("unexpected status: " + checker.Status()).c_str());
    // The pump stays registered and runs once more after EndItem, and only then is it withdrawn.
    checker.EndItem();
    pump.RunPending();
    SetMainThread(nullptr);
}

// The client alone, without the item around it: what the check costs beyond
// the wire.
void BM_ImapClientAlone(benchmark::State& state) {
    for (auto _ : state) {
        // A new client per iteration puts connecting and logging in inside the measured time, as
        // in the checker's rounds and the Python script.
        ImapClient c;
        c.Host = "127.0.0.1";
        c.Port = g_dovecot->ImapPort();
        std::vector<uint32_t> unseen;
        std::vector<ImapClient::Headers> headers;
        // The steps run in order and the first failure stops the chain, so no command is sent
        // after a failed one. A header count other than 1000 counts as a failure too.
        if (!c.Connect() || !c.Login("bench", "bench") || !c.Examine("INBOX") ||
            !c.SearchUnseen(unseen) || !c.FetchHeaders(unseen, headers) ||
            headers.size() != kUnseen) {
            state.SkipWithError(("client failed: " + c.LastError()).c_str());
            return;
        }
        (void)c.Logout();
    }
}

// imaplib, timed inside Python (no interpreter start): one line per check.
const char* kImaplib = R"py(
import imaplib, sys, time
port, runs = int(sys.argv[1]), int(sys.argv[2])
for _ in range(runs):
    t = time.perf_counter()
    m = imaplib.IMAP4("127.0.0.1", port)
    m.login("bench", "bench")
    m.select("INBOX", readonly=True)
    typ, data = m.search(None, "UNSEEN")
    nums = data[0].split()
    typ, rows = m.fetch(b",".join(nums), "(UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])")
    assert len([r for r in rows if isinstance(r, tuple)]) == len(nums) == 1000, len(nums)
    m.logout()
    print(time.perf_counter() - t, flush=True)
)py";

// The script runs once, before the timing loop, and does all the checks itself. The loop then only
// hands its printed times to the library, which is why the benchmark is registered with manual
// time.
void BM_ImaplibSameWork(benchmark::State& state) {
    const std::string script = g_scriptDir + "/imaplib_check.py";
    {
        FILE* f = std::fopen(script.c_str(), "w");
        if (!f) {
            state.SkipWithError("cannot write the script");
            return;
        }
        std::fputs(kImaplib, f);
        std::fclose(f);
    }
    const CommandRun run =
        RunShellCommand("python3 " + script + " " + std::to_string(g_dovecot->ImapPort()) + " " +
                        std::to_string(state.max_iterations));
    std::istringstream lines(run.out);
    std::vector<double> seconds;
    // Reading stops at the first word that is not a number, so a traceback or a missing line shows
    // up as a wrong count below.
    for (double s; lines >> s;) seconds.push_back(s);
    // Exactly one time per iteration is required. With 10 iterations the loop below reads
    // seconds[0] to seconds[9], and this check keeps the index in range.
    if (run.exitCode != 0 || seconds.size() != static_cast<size_t>(state.max_iterations)) {
        state.SkipWithError(("imaplib failed: " + run.out).c_str());
        return;
    }
    size_t i = 0;
    for (auto _ : state) state.SetIterationTime(seconds[i++]);
}

// The floor: a bare socket that sends the commands with no parsing beyond
// finding each tagged answer; EXAMINE and SEARCH go in one write.
bool ReadUntil(TcpSocket& s, std::string& buffer, const std::string& tagLine) {
    char chunk[65536];
    for (;;) {
        // The leading line break ties the tag to the start of a line, so callers begin their
        // buffer with one in case the answer comes first. Searching from the start again finds a
        // tag that was split between two receives.
        const size_t at = buffer.find("\r\n" + tagLine);
        // The tagged line must also have its own end. The search starts at at + 2 to step over the
        // line break in front of the tag.
        if (at != std::string::npos && buffer.find("\r\n", at + 2) != std::string::npos)
            return true;
        const size_t got = s.ReceiveSome(chunk, sizeof chunk, 10s);
        // Also the way out for a refused command: a tagged NO never matches an awaited OK, so the
        // wait goes on until a receive yields nothing.
        if (got == 0) return false;
        buffer.append(chunk, got);
    }
}

void BM_FloorPipelined(benchmark::State& state) {
    for (auto _ : state) {
        TcpSocket s;
        s.Connect("127.0.0.1", g_dovecot->ImapPort(), 10s);
        std::string buffer = "\r\n";
        s.SendAll("a LOGIN bench bench\r\n", 10s);
        bool ok = ReadUntil(s, buffer, "a OK");
        // Only the answer to c is awaited. SEARCH needs a selected folder, so a failed EXAMINE
        // leaves c without its OK as well.
        s.SendAll("b EXAMINE INBOX\r\nc SEARCH UNSEEN\r\n", 10s);
        ok = ok && ReadUntil(s, buffer, "c OK");
        // The pattern is 10 characters long, so the numbers start at search + 10 and run to the
        // next line break. For "\r\n* SEARCH 1 11\r\n" at position 0 that break is at 15, the cut
        // is 15 - 0 - 10 = 5 characters, " 1 11", and the set becomes "1,11".
        const size_t search = buffer.find("\r\n* SEARCH");
        std::string set;
        if (search != std::string::npos) {
            std::istringstream numbers(
                buffer.substr(search + 10, buffer.find("\r\n", search + 2) - search - 10));
            for (std::string n; numbers >> n;) set += (set.empty() ? "" : ",") + n;
        }
        // Drops the earlier answers, so they are not scanned again, and restores the line break
        // that ReadUntil relies on.
        buffer = "\r\n";
        s.SendAll("d FETCH " + set +
                      " (UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])\r\ne LOGOUT\r\n",
                  10s);
        ok = ok && ReadUntil(s, buffer, "e OK");
        // LOGOUT is answered even when the FETCH before it had no message numbers, so an empty set
        // needs its own test.
        if (!ok || set.empty()) {
            state.SkipWithError("the floor's dialogue failed");
            return;
        }
    }
}

void BM_IdleDeliveryToStatus(benchmark::State& state) {
    MainThreadPump pump;
    SetMainThread(&pump);
    TIMAPChecker checker;
    checker.FHost = "127.0.0.1";
    checker.FPort = g_dovecot->ImapPort();
    checker.FUserName = "idle";
    checker.FPassword = "idle";
    // singleCheck_ is left alone here, unlike in BM_ImapCheckerCheck, since the checker has to
    // stay connected and reach IDLE. That start-up is waited for outside the timing, for at most
    // 30 seconds.
    checker.Resume();
    const auto deadline = Clock::now() + 30s;
    while (!checker.Idling() && Clock::now() < deadline) pump.RunFor(1ms);
    if (!checker.Idling()) {
        state.SkipWithError(("not in IDLE: " + checker.Status()).c_str());
        checker.EndItem();
        SetMainThread(nullptr);
        return;
    }
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        ++n;
        // The nth delivery must show n unread messages, so the "idle" mailbox has to be empty at
        // the start. The status uses the singular for 1.
        const std::string want = n == 1 ? "You have 1 unread message"
                                        : "You have " + std::to_string(n) + " unread messages";
        // The clock starts before the message is handed over, so writing it into the mailbox is
        // part of the result. The wait for the status gives up after 10 seconds.
        const auto start = Clock::now();
        (void)g_dovecot->AddMessage("idle",
                                    MakeTestMessage("a@x", "delivery " + std::to_string(n)));
        while (checker.Status() != want && Clock::now() - start < 10s) pump.RunFor(1ms);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        // Manual time keeps the later return to IDLE out of the reported figure.
        state.SetIterationTime(took);
        ms.push_back(took * 1000);
        if (checker.Status() != want)
            state.SkipWithError(("status stayed " + checker.Status()).c_str());
        // Let the checker settle back into IDLE before the next delivery.
        while (!checker.Idling() && Clock::now() - start < 10s) pump.RunFor(1ms);
    }
    std::sort(ms.begin(), ms.end());
    // With 20 samples this takes index 10, the upper of the two middle values. The test for an
    // empty list protects the index.
    if (!ms.empty()) state.counters["median_ms"] = ms[ms.size() / 2];
    checker.EndItem();
    pump.RunPending();
    SetMainThread(nullptr);
}

// The same deliveries seen by a bare IDLE in Python: the time from the
// message's arrival in the Maildir to Dovecot's EXISTS, the server's share.
const char* kImaplibIdle = R"py(
import imaplib, os, sys, time
port, maildir, runs = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
m = imaplib.IMAP4("127.0.0.1", port)
m.login("idle2", "idle2")
m.select("INBOX", readonly=True)
for i in range(runs):
    tag = m._new_tag()
    m.send(tag + b" IDLE\r\n")
    while not m.readline().startswith(b"+"):
        pass
    name = "%d.M%dP%d.pyidle" % (1700000000 + i, i, os.getpid())
    with open(os.path.join(maildir, "tmp", name), "wb") as f:
        f.write(b"From: a@x\r\nSubject: d\r\n\r\nbody\r\n")
    t = time.perf_counter()
    os.rename(os.path.join(maildir, "tmp", name), os.path.join(maildir, "new", name))
    while not m.readline().rstrip().endswith(b"EXISTS"):
        pass
    print(time.perf_counter() - t, flush=True)
    m.send(b"DONE\r\n")
    while not m.readline().startswith(tag):
        pass
m.logout()
)py";

void BM_ImaplibIdleDeliveryToExists(benchmark::State& state) {
    const std::string script = g_scriptDir + "/imaplib_idle.py";
    FILE* f = std::fopen(script.c_str(), "w");
    if (!f) {
        state.SkipWithError("cannot write the script");
        return;
    }
    std::fputs(kImaplibIdle, f);
    std::fclose(f);
    // The arguments follow the order the script reads them in: port, Maildir, number of runs. The
    // script needs the Maildir because it delivers the messages itself, by renaming them from tmp
    // to new.
    const CommandRun run = RunShellCommand(
        "python3 " + script + " " + std::to_string(g_dovecot->ImapPort()) + " " +
        g_dovecot->Folder() + "/home/idle2/Maildir " + std::to_string(state.max_iterations));
    std::istringstream lines(run.out);
    std::vector<double> seconds;
    for (double s; lines >> s;) seconds.push_back(s);
    if (run.exitCode != 0 || seconds.size() != static_cast<size_t>(state.max_iterations)) {
        state.SkipWithError(("imaplib IDLE failed: " + run.out).c_str());
        return;
    }
    size_t i = 0;
    for (auto _ : state) state.SetIterationTime(seconds[i++]);
    std::sort(seconds.begin(), seconds.end());
    // The count check above guarantees one sample per iteration, so the list is not empty here.
    state.counters["median_ms"] = seconds[seconds.size() / 2] * 1000;
}

// Real time is used because much of the work happens in the server process, which this process's
// CPU time would not show.
BENCHMARK(BM_ImapClientAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ImapCheckerCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ImaplibSameWork)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_FloorPipelined)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
// The fixed count also means the library does not call the function several times in search of a
// suitable one, which would meet a mailbox already holding messages.
BENCHMARK(BM_IdleDeliveryToStatus)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kDeliveries);
BENCHMARK(BM_ImaplibIdleDeliveryToExists)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kDeliveries);

}  // namespace

int main(int argc, char** argv) {
    // Declared before the server, so it outlives it: locals are destroyed in reverse order.
    TempDir folder("/tmp/qbbench.");
    SetProgramFolder(folder.Path());
    g_scriptDir = folder.Path();
    DovecotServer dovecot;
    if (auto started = dovecot.Start({{"bench", "bench"}, {"idle", "idle"}, {"idle2", "idle2"}});
        !started) {
        std::fprintf(stderr, "Dovecot did not start: %s\n", started.message());
        return 1;
    }
    for (int i = 0; i < kMessages; ++i) {
        const bool seen = i % (kMessages / kUnseen) != 0;  // every tenth unseen
        if (!dovecot.AddMessageTo(
                "bench", "INBOX",
                MakeTestMessage("Sender " + std::to_string(i) + " <s@example.org>",
                                "=?utf-8?B?0J/RgNC40LLQtdGC?= number " + std::to_string(i)),
                seen))
            return 1;
    }
    g_dovecot = &dovecot;
    // Dovecot indexes the folder and caches the header fields at the first
    // openings and fetches; no benchmark pays that.
    for (int round = 0; round < 3; ++round) {
        // Each round opens its own connection and repeats the benchmark's commands. The count of
        // unseen messages is checked here as well, so a wrongly filled folder ends the program
        // before anything is timed.
        ImapClient warm;
        warm.Host = "127.0.0.1";
        warm.Port = dovecot.ImapPort();
        std::vector<uint32_t> unseen;
        std::vector<ImapClient::Headers> headers;
        if (!warm.Connect() || !warm.Login("bench", "bench") || !warm.Examine("INBOX") ||
            !warm.SearchUnseen(unseen) || unseen.size() != kUnseen ||
            !warm.FetchHeaders(unseen, headers)) {
            std::fprintf(stderr, "warm-up failed: %s\n", warm.LastError().c_str());
            return 1;
        }
        (void)warm.Logout();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
