/*
 * Runs the item list under a Qt event loop until SIGINT or SIGTERM arrives. The signal handler
 * only writes a byte to a socket pair; the notifier at the other end reads it inside the loop and
 * quits. The code after the loop then takes things down in a fixed order: timer, recovery watch
 * and listener by leaving their scope, then the items, then the host and main-thread pointers.
 */
#include "app/Headless.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <iostream>

#include "app/ConsoleHost.h"
#include "engine/SyncroList.h"
#include "gate/Pop3Listener.h"
#include "gate/QtMainThread.h"
#include "gate/RecoveryWatch.h"
#include "platform/DisplayText.h"
#include "support/Str_Utilites.h"

namespace {

constexpr int kTickMs = 60000;
int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: the event loop reads the pipe.
    (void)!write(g_signalPipe[1], &byte, 1);
}

}  // namespace

int RunHeadless(int argc, char** argv, const Options& options) {
    QCoreApplication app(argc, argv);
    QtMainThread mainThread;
    SetMainThread(&mainThread);
    StartProgram(options);

    // Must come before the sigaction calls below, since the handler writes to this pair.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        std::perror("quillbox: socketpair");
        return 1;
    }
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        (void)!read(g_signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed where possible, not failed with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    TSyncro_List list;
    ConsoleHost host(&list);
    SetItemHost(&host);
    {
        // A failed load is reported but does not end the program; it runs on with the items the
        // list holds. A listener that cannot start is treated the same way.
        if (ListLoadResult loaded = list.LoadItems(); !loaded.ok)
            std::fprintf(stderr, "quillbox: %s\n", loaded.message.c_str());
        for (int i = 0; i < list.Count(); ++i)
            std::cout << "item: " << VisibleUtf8(list.Items(i).FDescription) << '\t'
                      << VisibleUtf8(list.Items(i).Status()) << std::endl;

        Pop3Listener listener(list);
        const std::string error = listener.StartFromSettings();
        if (error.empty())
            std::cout << "listening: " << GlobalSettings()->ListenerAddress << ' '
                      << listener.Port() << std::endl;
        else
            std::fprintf(stderr, "quillbox: %s\n", error.c_str());

        // Back from suspend or a network outage: every item checks at once.
        RecoveryWatch recovery([&list] { list.CheckAllNow(true); });

        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, &app, [&list] {
            for (int i = 0; i < list.Count(); ++i) list.Items(i).Tick();
        });
        timer.start(kTickMs);

        app.exec();
        std::cout << "stopping" << std::endl;
    }              // the listener ends its connections first
    // The host is declared after the list and so destroyed before it. Clearing by hand ends the
    // items while their host pointer is still valid.
    list.Clear();  // then every item, while the host still listens
    SetItemHost(nullptr);
    // Workers may still have posted work; it must not outlive the loop's objects.
    QCoreApplication::processEvents();
    SetMainThread(nullptr);
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    return 0;
}
