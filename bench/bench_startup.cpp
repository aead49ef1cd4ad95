// Start-up of the desktop program to a main window on screen, with 100 items
// of the three kinds in ini/poplist.ini: the settings start-up, the splash,
// the main window (its creation loads and shows the items and starts the POP3
// listener), the other windows, the splash gone, the window shown, and the
// event loop run until the window is exposed. The steps are those of
// RunDesktop, taken one by one so that the loop is not entered for good.
// Timed by hand per start (UseManualTime); the closing down is not timed.
// Runs on the offscreen platform unless QT_QPA_PLATFORM names another.
// Target: under one second per start.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>
#include <QWindow>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/SyncroList.h"
#include "gate/ProgramStart.h"
#include "gate/QtMainThread.h"
#include "gate/WEBChecker_Object.h"
#include "tests/fixtures/ItemHarness.h"
#include "ui/Desktop.h"
#include "ui/main.h"

namespace {

constexpr int kItems = 100;
constexpr int kExposeWaitMs = 10000;

// A program folder as the installation lays it down, with a list file of
// kItems items: POP3 checkers, WEB checkers and gates in turn (protected
// passwords, correction lists), as the editor saves them.
class StartupFolder {
public:
    StartupFolder() {
        const std::string data = std::string(QB_SOURCE_DIR) + "/data/ini/";
        for (const char* file : {"vars.ini", "gclones.ini", "spamlist.ini"})
            std::filesystem::copy_file(data + file, folder_.Path() + "ini/" + file);
        folder_.WriteFile("ini/gvars.ini", "[General_Settings]\r\nEditPOP3PortLIstener=0\r\n");
        RegisterWebItemKinds();
        TSyncro_List list;
        for (int i = 0; i < kItems; ++i) {
            const std::string n = std::to_string(i + 1);
            std::unique_ptr<TPOP3Checker> item;
            switch (i % 3) {
                case 0:
                    item = std::make_unique<TPOP3Checker>();
                    item->FHost = "pop" + n + ".example.com";
                    break;
                case 1: {
                    auto web = std::make_unique<TWEBChecker>();
                    web->SetCorrectionList("var_msg_delete_form=delform\r\nvar_correct_url=y");
                    item = std::move(web);
                    item->FHost = "http://mail" + n + ".example.com/login";
                    break;
                }
                default: {
                    auto gate = std::make_unique<TWEBPOP3Gate>();
                    gate->SetServiceID("gate" + n);
                    gate->SetCorrectionList("var_correct_url=y");
                    item = std::move(gate);
                    item->FHost = "http://mail" + n + ".example.com/login";
                    break;
                }
            }
            item->FDescription = "Item " + n;
            item->FUserName = "user" + n;
            item->FPassword = "password " + n;
            list.Append(std::move(item));
        }
        list.SaveItems();
    }
    const std::string& Path() const { return folder_.Path(); }

private:
    ScratchFolder folder_;
};

void BM_StartupToShownWindow(benchmark::State& state) {
    StartupFolder folder;
    QtMainThread mainThread;
    SetMainThread(&mainThread);
    int rows = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        StartUpResult started = StartProgram(folder.Path());
        if (!started.warnings.empty()) {
            state.SkipWithError(started.warnings.front().c_str());
            break;
        }
        auto list = std::make_unique<TSyncro_List>();
        {
            DesktopWindows windows(*list);  // the program's own start-up
            TMainForm& form = windows.Form();
            const auto exposed = [&] {
                return form.windowHandle() != nullptr && form.windowHandle()->isExposed();
            };
            while (!exposed() && timer.elapsed() < kExposeWaitMs)
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) * 1e-9);
            if (!exposed()) state.SkipWithError("the main window was not exposed within 10 s");
            rows = form.ListView1->topLevelItemCount();
        }  // closing down as the program does; not timed
        list.reset();
        QCoreApplication::processEvents();
    }
    SetMainThread(nullptr);
    if (rows != kItems) state.SkipWithError("the window did not show every item");
    state.counters["rows"] = rows;
}

}  // namespace

BENCHMARK(BM_StartupToShownWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The application lives in main(), so that it goes before the process's own
// end (a static one crashes in Qt's exit routines on the xcb platform).
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform has no tray; the tray icon's every creation says so.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.core.qobject.connect=false");
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
