// Checking a 1000-message box with extended checking on a loopback Dovecot,
// beside the floor: 1000 TOP commands on one open connection.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "engine/Main_Object.h"
#include "engine/Pop3Client.h"
#include "platform/MainThread.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/TempDir.h"

namespace {

// The status text expected below spells out 1000 itself and has to follow a change here.
constexpr int kMessages = 1000;
DovecotServer* g_dovecot = nullptr;

// One iteration is one complete check of the box, from Resume until the checker is idle again. The
// pump runs in steps of 5 ms, so the end is seen with about that grain.
void BM_CheckerExtendedCheck(benchmark::State& state) {
    MainThreadPump pump;
    SetMainThread(&pump);
    TPOP3Checker checker;
    checker.FHost = "127.0.0.1";
    checker.FPort = g_dovecot->Port();
    checker.FUserName = "bench";
    checker.FPassword = "bench";
    for (auto _ : state) {
        checker.Resume();
        while (!checker.WaitIdle(0)) pump.RunFor(std::chrono::milliseconds(5));
        pump.RunPending();
    }
    if (checker.Status() != "You have 1000 messages in box")
        state.SkipWithError(("unexpected status: " + checker.Status()).c_str());
    // The pump is a local, so it is run a last time and then withdrawn before it goes out of
    // scope.
    checker.EndItem();
    pump.RunPending();
    SetMainThread(nullptr);
    // A rate counter is divided by the elapsed time: 3 iterations count as 3000 messages over the
    // seconds they took.
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_FloorTopOnOpenConnection(benchmark::State& state) {
    Pop3Client client;
    client.Host = "127.0.0.1";
    client.Port = g_dovecot->PortText();
    client.UserName = "bench";
    client.PassWord = "bench";
    client.MsgLines = 1;
    client.MsgNum = 1;
    // Connecting and logging in happen before the timing loop, so the floor holds the TOP commands
    // alone.
    if (!client.Connect() || !client.User() || !client.Pass()) {
        state.SkipWithError("login failed");
        return;
    }
    for (auto _ : state) {
        // One iteration is 1000 commands, the same number as the messages in a check, which makes
        // the two times comparable.
        for (int i = 0; i < kMessages; ++i) benchmark::DoNotOptimize(client.Top());
    }
    client.Quit();
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// With a minimum time the library chooses the iteration count and may call the function more than
// once, so each call sets up and ends its own checker.
BENCHMARK(BM_CheckerExtendedCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FloorTopOnOpenConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    TempDir folder("/tmp/qbbench.");
    SetProgramFolder(folder.Path());
    DovecotServer dovecot;
    if (auto started = dovecot.Start({{"bench", "bench"}}); !started) {
        std::fprintf(stderr, "Dovecot did not start: %s\n", started.message());
        return 1;
    }
    // All messages are built first and delivered in a single call, before any benchmark can reach
    // the server through g_dovecot.
    std::vector<std::string> messages;
    for (int i = 0; i < kMessages; ++i)
        messages.push_back(
            MakeTestMessage("Sender " + std::to_string(i) + " <s@example.org>",
                            "=?utf-8?B?0J/RgNC40LLQtdGC?= number " + std::to_string(i)));
    if (!dovecot.AddMessages("bench", messages)) return 1;
    g_dovecot = &dovecot;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
