#include "ui/Desktop.h"

#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/SyncroList.h"
#include "gate/Pop3Listener.h"
#include "gate/QtMainThread.h"
#include "gate/ProgramStart.h"
#include "support/Str_Utilites.h"
#include "ui/AboutForm.h"
#include "ui/MessageBox.h"
#include "ui/QtText.h"
#include "ui/main.h"

namespace {

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

bool DisplayNamed() { return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY"); }

int RunHasDesktop(int argc, char** argv) {
    if (!DisplayNamed()) return 1;
    QGuiApplication app(argc, argv);
    return 0;
}

int RunDesktop(int argc, char** argv, const Options& options) {
    // Qt 6.4's other media backend crashes here; GStreamer plays WAV well.
    if (!EnvSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // the main window's closing ends the run
    QtMainThread mainThread;
    SetMainThread(&mainThread);

    // 1. Settings, trace file and the empty item list, before any window.
    StartUpResult started = StartProgram(options.folder);
    for (const std::string& warning : started.warnings)
        std::fprintf(stderr, "quillbox: %s\n", warning.c_str());
    auto list = std::make_unique<TSyncro_List>();
    std::unique_ptr<Pop3Listener> listener;
    int rc = 0;
    {
        // 3. The splash: an about box of its own, painted at once.
        auto splash = std::make_unique<TAbout>();
        splash->show();
        splash->repaint();
        QApplication::processEvents();

        // 4. The main window; its creation loads the items and starts the listener.
        TMainForm form(*list);
        form.startListener = [&](int) -> std::string {
            listener = std::make_unique<Pop3Listener>(*list);
            return listener->StartFromSettings();
        };
        QObject::connect(&form, &TMainForm::closed, &app, &QCoreApplication::quit);
        form.FormCreate();

        // 6. The other windows; 7. the splash goes.
        form.CreateDialogs();
        splash.reset();
        // 5. On screen, or straight into the tray.
        form.ShowAtStart();
        for (const std::string& warning : started.warnings) ShowErrorBox(&form, ToDisplay(warning));

        rc = app.exec();

        // The end: connections first, then every item while the window still
        // hosts them; the windows last.
        listener.reset();
        list->Clear();
        SetItemHost(nullptr);
    }
    list.reset();
    // Work the workers posted must not outlive the loop's objects.
    QCoreApplication::processEvents();
    SetMainThread(nullptr);
    return rc;
}
