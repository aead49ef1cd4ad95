/*
 * Lets gate tests drive event-driven code from plain sequential test bodies. Waits go through
 * SpinUntil, which turns a Qt event loop until a condition holds or time runs out; idle checks and
 * child processes build on it, so queued events keep being delivered while a test waits.
 * GateHarness sets up the ini files, start-up and process-wide hooks first, and clears the hooks
 * when it goes. The remaining helpers turn ini templates into field maps and use those to fill
 * gate and checker items for a test site.
 */
#include "tests/gate/GateTestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "platform/IniFile.h"
#include "support/Str_Utilites.h"

namespace {

std::string SourceFile(const std::string& relative) {
    return std::string(QB_SOURCE_DIR) + "/" + relative;
}

}  // namespace

void EnsureQtApp() {
    if (QCoreApplication::instance()) return;
    // QCoreApplication keeps a reference to argc and the argv pointer, so these must live as long
    // as it does; locals on the stack would dangle.
    static int argc = 1;
    static char name[] = "test_gate";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives as long as the process
}

bool SpinUntil(const std::function<bool()>& done, int timeoutMs) {
    EnsureQtApp();
    // A condition that already holds returns without entering the loop, whatever the timeout.
    if (done()) return true;
    QEventLoop loop;
    QTimer poll, deadline;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The condition is tested every 5 ms on the calling thread, between other events, so it must
    // be cheap, must not block and must bear being called repeatedly.
    poll.start(5);
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    loop.exec();
    // Asked once more after the loop, so a condition met just as the deadline fires still counts
    // as success.
    return done();
}

void SpinFor(int ms) {
    (void)SpinUntil([] { return false; }, ms);
}

GateHarness::GateHarness(const std::string& gvars) {
    EnsureQtApp();
    // copy_file throws if the target exists or its directory is missing, so the folder must
    // already hold an empty place for it under ini/.
    std::filesystem::copy_file(SourceFile("data/ini/vars.ini"), folder.Path() + "ini/vars.ini");
    if (!gvars.empty()) folder.WriteFile("ini/gvars.ini", gvars);
    (void)StartUp();
    mainThread = std::make_unique<QtMainThread>();
    SetMainThread(mainThread.get());
    SetItemHost(&host);
}

GateHarness::~GateHarness() {
    // Notifications still queued refer to items that are gone; they check.
    QCoreApplication::processEvents();
    // The hooks hold raw pointers to this object's members, so they are cleared before those
    // members are destroyed.
    SetItemHost(nullptr);
    SetMainThread(nullptr);
    QCoreApplication::processEvents();
}

bool GateHarness::RunUntilIdle(TMainObject& item, int timeoutMs) {
    // WaitIdle gets a zero timeout and is polled instead, since a long blocking wait here would
    // hold up events for this thread.
    const bool idle = SpinUntil([&] { return item.WaitIdle(0); }, timeoutMs);
    QCoreApplication::processEvents();
    return idle;
}

// Splits the output into tab-separated rows and keeps those whose first field equals the tag,
// which stays in the row: "uidl<TAB>1<TAB>abc" gives u[1] = "1" and u[2] = "abc". Empty fields are
// kept, so positions stay fixed.
std::vector<std::vector<std::string>> ProcessRun::Lines(const std::string& tag) const {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            // Without a further tab the length is huge and substr cuts it at the line's end; even
            // an empty line yields one field, so fields[0] exists.
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (fields[0] == tag) rows.push_back(std::move(fields));
    }
    return rows;
}

ProcessRun RunSpinning(const std::string& program, const std::vector<std::string>& args,
                       int timeoutMs, const std::vector<std::string>& env,
                       const std::function<void()>& watch) {
    EnsureQtApp();
    ProcessRun run;
    QProcess process;
    QStringList list;
    for (const std::string& a : args) list << QString::fromStdString(a);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const std::string& e : env) {
        // Splits at the first '=', so "A=b=c" sets A to "b=c".
        const size_t eq = e.find('=');
        environment.insert(QString::fromStdString(e.substr(0, eq)),
                           QString::fromStdString(e.substr(eq + 1)));
    }
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(program), list);
    if (!process.waitForStarted(10000)) {
        run.err = "cannot start " + program;
        return run;
    }
    run.finished = SpinUntil(
        [&] {
            // Runs at every poll, before the state check, so it is called at least once even for a
            // short-lived child.
            if (watch) watch();
            return process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    if (!run.finished) {
        process.kill();
        // Reaps the killed child before its output is read, so what it wrote before the timeout
        // still reaches the caller.
        process.waitForFinished(5000);
    }
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    // After a timeout or a crash exitCode keeps its initial value.
    if (run.finished && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}

ProcessRun RunPop3Client(const std::string& mode, int port, const std::vector<std::string>& args,
                         int timeoutMs, const std::function<void()>& watch) {
    std::vector<std::string> words = {SourceFile("tests/gate/pop3_client.py"), mode,
                                      std::to_string(port)};
    words.insert(words.end(), args.begin(), args.end());
    return RunSpinning(QB_PYTHON, words, timeoutMs, {}, watch);
}

std::map<std::string, std::string> CloneTemplate(const std::string& name) {
    // The test-site templates are the tests' own; users are offered the others.
    const bool testSite = name == kTestSiteTableTemplate || name == kTestSiteScriptTemplate;
    const IniFile ini(SourceFile(testSite ? kTestSiteClonesFile : "data/ini/gclones.ini"));
    std::map<std::string, std::string> fields;
    for (const std::string& key : ini.Keys(name)) {
        std::string value = ini.ReadString(name, key, "");
        // An ini value is a single line, so '|' marks the line breaks: "a|b" becomes "a\r\nb". The
        // replacement holds no '|', so the loop ends.
        if (key == "CorrectMemo")
            for (size_t p; (p = value.find('|')) != std::string::npos;) value.replace(p, 1, "\r\n");
        fields[key] = value;
    }
    return fields;
}

namespace {

// Returns the template's fields for what the kinds add.
template <class Item>
std::map<std::string, std::string> FillFromTemplate(Item& item, const WebmailSite& site) {
    const auto fields = CloneTemplate(site.Options().layout == WebmailSiteOptions::Layout::Script
                                          ? kTestSiteScriptTemplate
                                          : kTestSiteTableTemplate);
    auto number = [&](const char* key) {
        const auto f = fields.find(key);
        // An absent key counts as 0, but a present value that doesn't start with a number makes
        // stoi throw.
        return f == fields.end() ? 0 : std::stoi(f->second);
    };
    item.FHost = site.LoginUrl();
    item.SetLayout(number("CloneComboBox"));
    item.SetConnectionKind(number("RadioGroupConnect"));
    const auto memo = fields.find("CorrectMemo");
    item.SetCorrectionList(memo == fields.end() ? "" : memo->second);
    item.FPeriod = number("Edit_Period");
    return fields;
}

}  // namespace

std::unique_ptr<TWEBPOP3Gate> GateItemFor(const WebmailSite& site, const std::string& serviceId,
                                          const std::string& description) {
    auto gate = std::make_unique<TWEBPOP3Gate>();
    gate->FDescription = description;
    const auto fields = FillFromTemplate(*gate, site);
    gate->SetServiceID(serviceId);
    const auto del = fields.find("CheckBoxDeleteOnServer");
    // Deletion is switched on only by the exact value "1"; an absent key leaves it off.
    gate->SetDeleteOnServer(del != fields.end() && del->second == "1");
    return gate;
}

std::unique_ptr<TWEBChecker> WebCheckerFor(const WebmailSite& site, const std::string& user,
                                           const std::string& password,
                                           const std::string& description) {
    auto checker = std::make_unique<TWEBChecker>();
    checker->FDescription = description;
    FillFromTemplate(*checker, site);
    checker->FUserName = user;
    checker->FPassword = password;
    return checker;
}
