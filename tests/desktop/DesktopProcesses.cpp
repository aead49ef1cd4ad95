/*
 * Runs the helper programs of the desktop tests as child processes: an X server, a session bus, a
 * notification daemon and a panel. ChildProcess does the forking, reaping and stopping, and the
 * other classes add a command line and a wait until the program is usable. Xvfb and dbus-daemon
 * report their display number or address through a pipe, while dunst and the panel are polled over
 * the bus. The display and the bus must therefore be up before those two are started.
 */
#include "tests/desktop/DesktopProcesses.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestEnv.h"

extern char** environ;

namespace {

constexpr auto kStep = std::chrono::milliseconds(20);
constexpr int kDisplayWaitMs = 10000;
constexpr size_t kMaxDisplayLine = 16;
// The descriptor number under which a child finds the pipe end passed to it. It is the first one
// after stdin, stdout and stderr, and the same constant goes into the command lines of Xvfb and
// dbus-daemon.
constexpr int kPassedFd = 3;

}  // namespace

// Ends an earlier child first, then forks. Success means that the fork worked, not that the
// program was found: a failed exec ends the child with status 127, which the caller notices when
// Running() turns false.
testing::AssertionResult ChildProcess::Start(const std::vector<std::string>& argv,
                                             const std::map<std::string, std::string>& env,
                                             const std::string& logPath, int passFd) {
    Stop();
    // Everything the child needs is made before fork(): after it only
    // async-signal-safe calls.
    std::vector<std::string> entries;
    // Inherited variables named in env are left out here, so the child does not see two values for
    // one name. An empty value in env is not added back below, which removes the variable:
    // {"SESSION_MANAGER", ""} unsets it.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (env.count(entry.substr(0, entry.find('='))) == 0) entries.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (!value.empty()) entries.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    // These pointers refer to the strings' own storage, so entries and words must not grow or
    // change from here until the exec.
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = argv;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    // Append mode keeps the output of earlier runs and lets stdout and stderr share the file
    // without overwriting each other.
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) return testing::AssertionFailure() << "cannot open " << logPath;
    // Read before the fork so the child can compare. If the parent dies before prctl() has taken
    // effect, no death signal will come; the child then sees a different parent and exits by
    // itself.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(log);
        return testing::AssertionFailure() << "fork: " << std::strerror(errno);
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);  // its own group, so no terminal signal of ours reaches it
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull < 0 || ::dup2(devnull, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0)
            ::_exit(127);
        if (passFd >= 0) {
            // dup2() onto the same number does nothing and would leave close-on-exec set, so in
            // that case the flag is cleared by hand. A real dup2() yields a copy without the flag.
            if (passFd == kPassedFd)
                ::fcntl(kPassedFd, F_SETFD, 0);
            else if (::dup2(passFd, kPassedFd) < 0)
                ::_exit(127);
        }
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(log);
    pid_ = pid;
    status_ = -1;
    return testing::AssertionSuccess();
}

// Also reaps the child: once it has ended, its wait status goes to status_ and pid_ becomes -1.
// That reset matters because the system may reuse the number, and a later Stop() must not signal a
// stranger. If waitpid() fails, the child counts as gone and status_ keeps its value.
bool ChildProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    if (r == pid_) status_ = status;
    pid_ = -1;
    return false;
}

// Asks with SIGTERM, polls through Running() until the grace time is over, then kills. It does
// nothing when no child runs, so it may be called repeatedly.
void ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (!Running()) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (Running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            // This wait may block, since SIGKILL cannot be caught or ignored. It collects the
            // status, so no zombie is left.
            if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(kStep);
    }
}

// Starts Xvfb and learns its display number from the pipe. The parent closes its copy of the write
// end right after the start; otherwise the read end would not report end of file when Xvfb exits.
testing::AssertionResult XvfbServer::Start(const std::string& logPath) {
    logPath_ = logPath;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return testing::AssertionFailure() << "pipe failed";
    // -displayfd: Xvfb takes the first free display number and writes it
    // here once it accepts clients, so no number is guessed.
    testing::AssertionResult started =
        process_.Start({"Xvfb", "-displayfd", std::to_string(kPassedFd), "-screen", "0",
                        "1024x768x24", "-nolisten", "tcp", "-noreset"},
                       {}, logPath, fds[1]);
    ::close(fds[1]);
    std::string line;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kDisplayWaitMs);
    // Ends at a newline, after 16 bytes without one, at the deadline, or when Xvfb has exited. If
    // the start itself failed, the loop is not entered.
    while (started && line.find('\n') == std::string::npos && line.size() < kMaxDisplayLine &&
           std::chrono::steady_clock::now() < deadline && process_.Running()) {
        pollfd p{fds[0], POLLIN, 0};
        // Waits at most 100 ms at a time, so the deadline and the state of the child are looked at
        // again even when nothing arrives.
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        if (::read(fds[0], &c, 1) != 1) break;
        line += c;
    }
    ::close(fds[0]);
    if (!started) return started;
    int number = -1;
    const size_t end = line.find('\n');
    const auto [ptr, ec] =
        std::from_chars(line.data(), line.data() + (end == std::string::npos ? 0 : end), number);
    // The digits must fill the whole line: "99" and a newline give 99, whereas "9x" stops the
    // parser at "x", before the end of the line, and is refused. Without a newline the parsed
    // range is empty, which is an error as well.
    if (end == std::string::npos || ec != std::errc() || ptr != line.data() + end || number < 0) {
        process_.Stop();
        return testing::AssertionFailure()
               << "Xvfb reported no display within 10 s (got \"" << line << "\"); log:\n"
               << FileText(logPath_);
    }
    number_ = number;
    return testing::AssertionSuccess();
}

namespace {

// The first line a child writes to the pipe `fd` (bounded by `waitMs`).
std::string ReadFirstLine(int fd, ChildProcess& child, int waitMs) {
    // Bytes are read one by one, so nothing behind the newline is taken from the pipe. A line that
    // is not complete in time, or has no newline within 4096 bytes, gives the empty text, which
    // SessionBus::Start() treats as failure.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (line.find('\n') == std::string::npos && line.size() < 4096 &&
           std::chrono::steady_clock::now() < deadline && child.Running()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) != 1) break;
        line += c;
    }
    const size_t end = line.find('\n');
    return end == std::string::npos ? std::string() : line.substr(0, end);
}

}  // namespace

// Uses the same pipe scheme as XvfbServer::Start(). The --nofork option keeps the daemon in the
// process that process_ holds; a daemon that forked away would be out of reach of Stop().
testing::AssertionResult SessionBus::Start(const std::string& logPath) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return testing::AssertionFailure() << "pipe failed";
    testing::AssertionResult started =
        process_.Start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                        "--print-address=" + std::to_string(kPassedFd)},
                       {}, logPath, fds[1]);
    ::close(fds[1]);
    if (started) address_ = ReadFirstLine(fds[0], process_, kDisplayWaitMs);
    ::close(fds[0]);
    if (!started) return started;
    if (address_.empty()) {
        process_.Stop();
        return testing::AssertionFailure() << "dbus-daemon reported no address; log:\n"
                                           << FileText(logPath);
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult DunstServer::Start(const std::string& folder, const std::string& display,
                                            const std::string& busAddress) {
    folder_ = folder;
    display_ = display;
    bus_ = busAddress;
    std::filesystem::create_directories(folder_);
    const std::string menu = folder_ + "/dmenu.sh";
    {
        // Stands in for a user at dunst's menu. It saves the offered entries to menu.txt and
        // prints the first one that contains the text in the choice file, matched literally
        // because of grep -F. The inner scope closes the script before it can be run.
        std::ofstream script(menu);
        script << "#!/bin/sh\ncat > '" << folder_ << "/menu.txt'\n"
               << "grep -F -- \"$(cat '" << folder_ << "/choice')\" '" << folder_
               << "/menu.txt' | head -n 1\n";
    }
    // dunst runs the script as a program, so it needs the execute permission that a newly written
    // file lacks.
    std::filesystem::permissions(menu, std::filesystem::perms::owner_all);
    {
        // This scope closes the stream, so the whole configuration is on disk before dunst is
        // started and reads it.
        std::ofstream config(folder_ + "/dunstrc");
        // Notices stay until closed, so a loaded machine cannot miss them.
        config << "[global]\n    markup = full\n    dmenu = " << menu << "\n"
               << "[urgency_low]\n    timeout = 0\n[urgency_normal]\n    timeout = 0\n";
    }
    testing::AssertionResult started = process_.Start(
        {"dunst", "-conf", folder_ + "/dunstrc"},
        {{"DISPLAY", display_}, {"DBUS_SESSION_BUS_ADDRESS", bus_}}, folder_ + "/dunst.log");
    if (!started) return started;
    // Up once it answers on the bus.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kDisplayWaitMs);
    while (std::chrono::steady_clock::now() < deadline && process_.Running()) {
        // Before dunst is on the bus, dunstctl gives no "false", so the loop goes on. The answer
        // "false" shows both that dunst replies and that notices are not paused.
        if (Control("is-paused").find("false") != std::string::npos) return started;
        std::this_thread::sleep_for(kStep);
    }
    return testing::AssertionFailure() << "dunst did not come up; log:\n"
                                       << FileText(folder_ + "/dunst.log");
}

// Returns what dunstctl printed to standard output. The timeout command limits the call to 10
// seconds, so a daemon that does not reply cannot hang the test.
std::string DunstServer::Control(const std::string& args) const {
    return RunShellCommand("DBUS_SESSION_BUS_ADDRESS='" + bus_ + "' DISPLAY='" + display_ +
                           "' timeout 10 dunstctl " + args)
        .out;
}

// The choice must be written and closed before the context command, because that command makes
// dunst open its menu, and dmenu.sh then reads the file. The words can be any part of the wanted
// menu entry.
void DunstServer::ChooseAction(const std::string& words) const {
    {
        std::ofstream choice(folder_ + "/choice");
        choice << words;
    }
    (void)Control("context");
}

// HOME and the XDG folders point into the given folder, so the panel starts with its own settings
// and does not touch those of the user. SESSION_MANAGER is removed from its environment by the
// empty value.
testing::AssertionResult XfcePanel::Start(const std::string& folder, const std::string& display,
                                          const std::string& busAddress) {
    std::filesystem::create_directories(folder);
    testing::AssertionResult started = process_.Start({"xfce4-panel", "--disable-wm-check"},
                                                      {{"DISPLAY", display},
                                                       {"DBUS_SESSION_BUS_ADDRESS", busAddress},
                                                       {"HOME", folder},
                                                       {"XDG_CONFIG_HOME", folder + "/config"},
                                                       {"XDG_CACHE_HOME", folder + "/cache"},
                                                       {"SESSION_MANAGER", ""}},
                                                      folder + "/panel.log");
    if (!started) return started;
    // Up once its systray hosts StatusNotifierItems.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && process_.Running()) {
        if (ProbeStatusNotifier(busAddress).find("\"watcher\": true") != std::string::npos)
            return started;
        // The pause is longer than kStep because each probe starts a shell and a Python
        // interpreter.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return testing::AssertionFailure() << "xfce4-panel hosts no StatusNotifierItem; log:\n"
                                       << FileText(folder + "/panel.log");
}

// Returns the script's printed output as text, in which XfcePanel::Start() looks for "watcher":
// true. QB_SOURCE_DIR is joined to its neighbours at compile time, so it must be a string literal.
std::string ProbeStatusNotifier(const std::string& busAddress) {
    return RunShellCommand("DBUS_SESSION_BUS_ADDRESS='" + busAddress +
                           "' timeout 10 /usr/bin/python3 '" QB_SOURCE_DIR
                           "/tests/desktop/sni_probe.py'")
        .out;
}
