// Shared pieces of the gate's end-to-end tests: a Qt event loop on the test's
// main thread (the listener lives there, and workers post through it), child
// processes run while that loop spins, the Python POP3 clients of
// tests/gate/pop3_client.py, and gate items prepared from the test site's
// clone templates.
//
// Main thread only: every function here spins or touches the item list.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gate/QtMainThread.h"
#include "gate/WEBChecker_Object.h"
#include "tests/fixtures/ItemHarness.h"
#include "tests/fixtures/WebmailSite.h"

// The process's QCoreApplication, created at the first call (never freed:
// Qt allows one per process).
void EnsureQtApp();

// Runs the event loop until `done()` holds, at most `timeoutMs`; returns done().
bool SpinUntil(const std::function<bool()>& done, int timeoutMs);
// Runs the event loop for `ms` milliseconds.
void SpinFor(int ms);

// A program folder with the installed phrase file, the Qt main thread and a
// recording host installed, for the test's lifetime.
class GateHarness {
public:
    // `gvars` becomes ini/gvars.ini before StartUp().
    explicit GateHarness(const std::string& gvars = "");
    ~GateHarness();
    ScratchFolder folder;
    RecordingHost host;
    std::unique_ptr<QtMainThread> mainThread;
    // Runs the loop until the item is idle (suspended) again.
    bool RunUntilIdle(TMainObject& item, int timeoutMs = 30000);
};

struct ProcessRun {
    bool finished = false;  // within the time given
    int exitCode = -1;
    std::string out, err;
    std::vector<std::vector<std::string>> Lines(const std::string& tag) const;  // tab-split
};
// Runs `program` with `args` while the event loop spins; kills it after
// `timeoutMs`. `env` entries ("NAME=value") are added to the environment;
// `watch` runs every few milliseconds while the program runs.
ProcessRun RunSpinning(const std::string& program, const std::vector<std::string>& args,
                       int timeoutMs, const std::vector<std::string>& env = {},
                       const std::function<void()>& watch = {});
// python3 tests/gate/pop3_client.py MODE PORT ARGS...
ProcessRun RunPop3Client(const std::string& mode, int port, const std::vector<std::string>& args,
                         int timeoutMs = 120000, const std::function<void()>& watch = {});

// The fields of a clone template of data/ini/gclones.ini, or of the test
// site's own templates (kTestSiteClonesFile); memo "|" -> CR LF.
std::map<std::string, std::string> CloneTemplate(const std::string& name);

// A gate item for the test site from its clone template: host, layout,
// correction list, connection kind, delete flag; service ID `serviceId`.
std::unique_ptr<TWEBPOP3Gate> GateItemFor(const WebmailSite& site, const std::string& serviceId,
                                          const std::string& description = "Test gate");
// A WEB checker item for the test site from the same template.
std::unique_ptr<TWEBChecker> WebCheckerFor(const WebmailSite& site, const std::string& user,
                                           const std::string& password,
                                           const std::string& description = "Test checker");
