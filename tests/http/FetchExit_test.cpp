// `quillbox fetch` as a user runs it: the page and exit code 0 over https in
// both connection kinds, exit code 1 with the reason on standard error when
// the network or TLS failed, 2 for a bad command line.
#include <gtest/gtest.h>

#include <string>

#include "tests/fixtures/HttpsSite.h"
#include "tests/fixtures/Loopback.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/fixtures/TlsTestServer.h"

namespace {

const std::string kBin = QB_BINARY_DIR "/bin/";

CommandRun Fetch(const std::string& arguments) {
    TempDir dir("/tmp/qbfetch.");
    // No proxy of the machine may stand between the command and the loopback site.
    return RunShellCommand(
        "env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy " + kBin +
        "quillbox fetch --folder " + dir.Path() + " " + arguments);
}

TEST(FetchExit, CodesAndReasonsInBothKinds) {
    TestTrustStore store;  // the environment the command inherits
    HttpsSite good, expired;
    ASSERT_TRUE(good.Start("good"));
    ASSERT_TRUE(expired.Start("expired"));
    uint16_t closedPort;
    {
        LoopbackListener closed;
        closedPort = closed.Port();
    }
    for (const char* kind : {"0", "1"}) {
        SCOPED_TRACE(std::string("kind ") + kind);
        const std::string k = std::string("--kind ") + kind + " ";

        CommandRun run = Fetch(k + good.HttpsUrl("/page"));
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find("secure page"), std::string::npos) << run.out;

        run = Fetch(k + expired.HttpsUrl("/page"));
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.out.find("quillbox fetch: certificate not trusted: expired"),
                  std::string::npos)
            << run.out;

        run = Fetch(k + "http://127.0.0.1:" + std::to_string(closedPort) + "/");
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.out.find("quillbox fetch: connection refused"), std::string::npos) << run.out;

        run = Fetch(k + "http://no-such-host.invalid/");
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.out.find("quillbox fetch: name not found"), std::string::npos) << run.out;
    }
    EXPECT_EQ(Fetch("--kind 3 http://127.0.0.1/").exitCode, 2);
    EXPECT_EQ(Fetch("").exitCode, 2);
}

}  // namespace
