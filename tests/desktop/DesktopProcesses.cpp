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
#include <thread>

#include "tests/fixtures/TempDir.h"

extern char** environ;

namespace {

constexpr auto kStep = std::chrono::milliseconds(20);
constexpr int kDisplayWaitMs = 10000;
constexpr size_t kMaxDisplayLine = 16;
constexpr int kPassedFd = 3;

}  // namespace

testing::AssertionResult ChildProcess::Start(const std::vector<std::string>& argv,
                                             const std::map<std::string, std::string>& env,
                                             const std::string& logPath, int passFd) {
    Stop();
    // Everything the child needs is made before fork(): after it only
    // async-signal-safe calls.
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (env.count(entry.substr(0, entry.find('='))) == 0) entries.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (!value.empty()) entries.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = argv;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) return testing::AssertionFailure() << "cannot open " << logPath;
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

bool ChildProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    if (r == pid_) status_ = status;
    pid_ = -1;
    return false;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (!Running()) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (Running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(kStep);
    }
}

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
    while (started && line.find('\n') == std::string::npos && line.size() < kMaxDisplayLine &&
           std::chrono::steady_clock::now() < deadline && process_.Running()) {
        pollfd p{fds[0], POLLIN, 0};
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
    if (end == std::string::npos || ec != std::errc() || ptr != line.data() + end || number < 0) {
        process_.Stop();
        return testing::AssertionFailure()
               << "Xvfb reported no display within 10 s (got \"" << line << "\"); log:\n"
               << FileText(logPath_);
    }
    number_ = number;
    return testing::AssertionSuccess();
}
