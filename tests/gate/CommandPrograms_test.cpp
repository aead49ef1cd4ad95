// The quillbox command and the programs it hands over to: which libraries
// each one loads at start and on a plain check, the hand-over when a sibling
// is missing, and a page fetched through the HTTP library that is loaded only
// when asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/HttpTestServer.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestEnv.h"

namespace {

const std::string kBin = QB_BINARY_DIR "/bin/";

// Every shared object the dynamic loader maps when the program starts.
std::string LoadedAtStart(const std::string& program) {
    const CommandRun run = RunShellCommand("LD_TRACE_LOADED_OBJECTS=1 " + kBin + program);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    return run.out;
}

struct ProgramCase {
    const char* program;
    std::vector<const char*> never;   // parts of library names it must not load
    std::vector<const char*> always;  // and some it must, so the listing is real
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.program; }

class ProgramLibraries : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramLibraries, LoadOnlyWhatTheirPathNeeds) {
    const ProgramCase& c = GetParam();
    const std::string loaded = LoadedAtStart(c.program);
    for (const char* name : c.never)
        EXPECT_EQ(loaded.find(name), std::string::npos) << name << "\n" << loaded;
    for (const char* name : c.always)
        EXPECT_NE(loaded.find(name), std::string::npos) << name << "\n" << loaded;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramLibraries,
    ::testing::Values(
        // check, dump-html and fetch: no Qt at all, no D-Bus or sound; the HTTP and TLS
        // libraries are loaded when first used.
        ProgramCase{"quillbox",
                    {"libQt6", "libdbus", "libcurl", "libssl", "libcrypto", "libpulse", "libgst",
                     "libasound", "libsecret", "libglib", "libgio", "libgobject"},
                    {"libsodium", "libc.so"}},
        // --headless: the event loop and the listener, no windows, sound or D-Bus.
        ProgramCase{"quillbox-headless",
                    {"libQt6Widgets", "libQt6Gui", "libQt6Multimedia", "libQt6DBus", "libdbus",
                     "libgst", "libX11", "libxcb"},
                    {"libQt6Core", "libQt6Network"}},
        ProgramCase{"quillbox-desktop", {}, {"libQt6Widgets", "libQt6Multimedia"}}),
    [](const auto& row) {
        std::string name = row.param.program;
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

// Nor later in the run: with a session bus named, a check of a list without
// keyring passwords must not load the keyring's libraries to ask about one.
TEST(CheckLibraries, WithoutKeyringPasswordsTheKeyringIsNeverLoaded) {
    TempDir dir("/tmp/qblibs.");
    const CommandRun run =
        RunShellCommand("LD_DEBUG=libs DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.Path() +
                        "/no-bus " + kBin + "quillbox check --folder " + dir.Path());
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("libsodium"), std::string::npos) << run.out;  // the listing is real
    for (const char* name : {"libsecret", "libglib", "libgio", "libgobject", "libcurl", "libssl"})
        EXPECT_EQ(run.out.find(name), std::string::npos) << name << "\n" << run.out;
}

TEST(HandOver, SaysWhichProgramIsMissing) {
    TempDir dir("/tmp/qbhand.");
    const std::string lone = dir.Path() + "/quillbox";
    std::filesystem::copy_file(kBin + "quillbox", lone);
    for (const char* args : {"--headless", ""}) {
        SCOPED_TRACE(args);
        const CommandRun run = RunShellCommand(lone + " --folder " + dir.Path() + " " + args);
        EXPECT_EQ(run.exitCode, 1);
        const std::string sibling = *args ? "quillbox-headless" : "quillbox-desktop";
        EXPECT_NE(run.out.find("quillbox: cannot start " + dir.Path() + "/" + sibling +
                               ": No such file or directory"),
                  std::string::npos)
            << run.out;
    }
    // Its own commands need no sibling.
    const CommandRun help = RunShellCommand(lone + " --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: quillbox"), std::string::npos) << help.out;
}

TEST(FetchCommand, BothConnectionKindsGetThePage) {
    HttpTestServer server([](const HttpTestRequest&) {
        return HttpTestServer::Answer(200, "Content-Type: text/html\r\n", "<p>the page body</p>");
    });
    for (const char* kind : {"0", "1"}) {
        SCOPED_TRACE(kind);
        TempDir dir("/tmp/qbfetch.");
        const CommandRun run =
            RunShellCommand(kBin + "quillbox fetch --folder " + dir.Path() + " --kind " + kind +
                            " -v " + server.BaseUrl() + "/inbox");
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find("<p>the page body</p>"), std::string::npos) << run.out;
    }
    ASSERT_EQ(server.Requests().size(), 2u);
    for (const HttpTestRequest& r : server.Requests())
        EXPECT_EQ(r.RequestLine.rfind("GET /inbox ", 0), 0u);
}

}  // namespace
