// The extended check's POP3 dialogue (connect, USER, PASS, STAT, TOP of each
// of 1000 messages, QUIT) over implicit TLS beside the same dialogue over
// plain POP3, on one Dovecot; and the start of a connection apart: TCP
// connect and the TLS handshake against TCP connect alone. The comparison is
// printed at the end from interleaved rounds (medians), target: TLS within
// 1.3 times plain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/Main_Object.h"
#include "engine/Pop3Client.h"
#include "platform/MainThread.h"
#include "platform/TcpSocket.h"
#include "platform/TlsStream.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TlsTestServer.h"

namespace {

constexpr int kMessages = 1000;
DovecotServer* g_dovecot = nullptr;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One whole dialogue; false when it did not read every message.
bool Dialogue(bool tls) {
    Pop3Client client;
    client.Host = "127.0.0.1";
    client.Port = std::to_string(tls ? g_dovecot->TlsPort() : g_dovecot->Port());
    client.Tls = tls ? Pop3Tls::Implicit : Pop3Tls::Off;
    client.UserName = "bench";
    client.PassWord = "bench";
    client.MsgLines = 1;
    if (!client.Connect() || !client.User() || !client.Pass() || !client.Stat()) return false;
    if (client.MsgCount() != kMessages) return false;
    // As the checker reads them from Dovecot, which lists PIPELINING: in
    // batches, refilled when half the window is answered. (The plain side
    // asks no CAPA, so it is told.)
    const bool pipelined = true;
    int read = 0;
    int sent = 0;
    for (int i = 1; i <= kMessages; ++i) {
        client.MsgNum = i;
        if (pipelined) {
            if (sent < kMessages && sent - (i - 1) <= Pop3Client::kPipelineWindow / 2) {
                const int to = std::min(kMessages, i - 1 + Pop3Client::kPipelineWindow);
                if (client.SendTops(sent + 1, to)) sent = to;
            }
            read += client.ReadTopAnswer() ? 1 : 0;
        } else {
            read += client.Top() ? 1 : 0;
        }
    }
    client.Quit();
    return read == kMessages;
}

// TCP connect, and with `tls` the handshake and certificate check.
double ConnectionStart(bool tls) {
    const auto start = Clock::now();
    auto socket = std::make_unique<TcpSocket>();
    socket->Connect("127.0.0.1", tls ? g_dovecot->TlsPort() : g_dovecot->Port(),
                    std::chrono::seconds(10));
    if (tls) {
        TlsStream stream(std::move(socket), TlsOptions{"127.0.0.1", ""});
        stream.Handshake(std::chrono::seconds(10));
        const double seconds = SecondsSince(start);
        stream.Close();
        return seconds;
    }
    const double seconds = SecondsSince(start);
    socket->Close();
    return seconds;
}

// Argument: 0 plain, 1 implicit TLS.
void BM_ExtendedCheckDialogue(benchmark::State& state) {
    const bool tls = state.range(0) == 1;
    for (auto _ : state)
        if (!Dialogue(tls)) state.SkipWithError("the dialogue did not read every message");
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExtendedCheckDialogue)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The checker itself over implicit TLS, for the whole picture.
void BM_CheckerOverImplicitTls(benchmark::State& state) {
    MainThreadPump pump;
    SetMainThread(&pump);
    TPOP3Checker checker;
    checker.FHost = "pop3s://127.0.0.1:" + std::to_string(g_dovecot->TlsPort());
    checker.FUserName = "bench";
    checker.FPassword = "bench";
    for (auto _ : state) {
        checker.Resume();
        while (!checker.WaitIdle(0)) pump.RunFor(std::chrono::milliseconds(5));
        pump.RunPending();
    }
    if (checker.Status() != "You have 1000 messages in box")
        state.SkipWithError(("unexpected status: " + checker.Status()).c_str());
    checker.EndItem();
    pump.RunPending();
    SetMainThread(nullptr);
}
BENCHMARK(BM_CheckerOverImplicitTls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Interleaved rounds, so that a drift of the machine weighs on both sides alike.
void Compare(int rounds) {
    std::vector<double> plain, tls, startPlain, startTls;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        if (!Dialogue(false)) return;
        plain.push_back(SecondsSince(start));
        start = Clock::now();
        if (!Dialogue(true)) return;
        tls.push_back(SecondsSince(start));
        for (int k = 0; k < 5; ++k) {
            startPlain.push_back(ConnectionStart(false));
            startTls.push_back(ConnectionStart(true));
        }
    }
    const double ratio = Median(tls) / Median(plain);
    std::printf(
        "extended check of %d messages: implicit TLS %.1f ms, plain %.1f ms (medians of %d "
        "interleaved "
        "rounds): %.2f times plain (target: at most 1.3) -> %s\n",
        kMessages, Median(tls) * 1000, Median(plain) * 1000, rounds, ratio,
        ratio <= 1.3 ? "met" : "missed");
    std::printf(
        "connection start: TCP + TLS handshake %.2f ms, TCP alone %.2f ms (medians of %zu)\n",
        Median(startTls) * 1000, Median(startPlain) * 1000, startTls.size());
}

}  // namespace

int main(int argc, char** argv) {
    TempDir folder("/tmp/qbbench.");
    SetProgramFolder(folder.Path());
    TestTrustStore store;
    DovecotServer dovecot;
    dovecot.UseTls(TestCertificates().Pem("good"), TestCertificates().Key("good"), false);
    if (auto started = dovecot.Start({{"bench", "bench"}}); !started) {
        std::fprintf(stderr, "Dovecot did not start: %s\n", started.message());
        return 1;
    }
    std::vector<std::string> messages;
    for (int i = 0; i < kMessages; ++i)
        messages.push_back(
            MakeTestMessage("Sender " + std::to_string(i) + " <s@example.org>",
                            "=?utf-8?B?0J/RgNC40LLQtdGC?= number " + std::to_string(i)));
    if (!dovecot.AddMessages("bench", messages)) return 1;
    g_dovecot = &dovecot;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Compare(9);
    benchmark::Shutdown();
    return 0;
}
