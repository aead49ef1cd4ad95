// Child processes of the desktop test: a private X server (Xvfb) on a display
// number it picks itself, and the program under test with its output in a
// file. Each child gets SIGTERM when the thread that started it ends, so a
// crashed test leaves nothing behind; every wait here has a bound.
//
// Not thread-safe: one thread (the test's main thread) uses an object.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `argv` (argv[0] searched on PATH) with the test's environment,
    // each entry of `env` set (an empty value removes the variable), stdin
    // from /dev/null and stdout + stderr appended to `logPath`. `passFd`,
    // when >= 0, reaches the child as descriptor 3.
    testing::AssertionResult Start(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& env,
                                   const std::string& logPath, int passFd = -1);
    // SIGTERM, at most `grace`, then SIGKILL; reaps the child. Idempotent.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // Whether the child still runs (reaps it when it has ended).
    bool Running();
    pid_t Pid() const { return pid_; }
    // The wait status once the child was reaped (-1 before).
    int WaitStatus() const { return status_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

class XvfbServer {
public:
    // Starts Xvfb (1024x768x24, no TCP, no reset) and waits at most 10 s for
    // it to report the display number it took. The failure carries its log.
    testing::AssertionResult Start(const std::string& logPath);
    void Stop() { process_.Stop(); }
    // ":N", for DISPLAY.
    std::string Display() const { return ":" + std::to_string(number_); }

private:
    ChildProcess process_;
    std::string logPath_;
    int number_ = -1;
};

// A private session bus (dbus-daemon --session) for one test: the address it
// reports goes into DBUS_SESSION_BUS_ADDRESS of the children that share it.
class SessionBus {
public:
    testing::AssertionResult Start(const std::string& logPath);
    void Stop() { process_.Stop(); }
    const std::string& Address() const { return address_; }

private:
    ChildProcess process_;
    std::string address_;
};

// A real notification server on the test's X server and bus: dunst with its
// own configuration (markup on, its context menu answered by a script that
// picks the entry named in `choiceFile`). dunstctl reads what it holds.
class DunstServer {
public:
    testing::AssertionResult Start(const std::string& folder, const std::string& display,
                                   const std::string& busAddress);
    void Stop() { process_.Stop(); }
    // dunstctl with these arguments on the test's bus; its output.
    std::string Control(const std::string& args) const;
    // Picks the context-menu entry whose text holds `words` (through dunstctl context).
    void ChooseAction(const std::string& words) const;

private:
    ChildProcess process_;
    std::string folder_, display_, bus_;
};

// A real panel with a StatusNotifierItem host: xfce4-panel (its systray
// plugin is the org.kde.StatusNotifierWatcher) on the test's X server and
// bus, with its settings (xfconf, started by the bus) below `folder`.
class XfcePanel {
public:
    testing::AssertionResult Start(const std::string& folder, const std::string& display,
                                   const std::string& busAddress);
    void Stop() { process_.Stop(); }

private:
    ChildProcess process_;
};

// Runs tests/desktop/sni_probe.py with Debian's python3 on the bus: the
// watcher's items and the first item's tooltip and badge pixels, as JSON.
std::string ProbeStatusNotifier(const std::string& busAddress);
