#include "app/Check.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "app/ConsoleHost.h"
#include "engine/SyncroList.h"
#include "platform/DisplayText.h"
#include "platform/MainThread.h"
#include "support/Str_Utilites.h"

namespace {

constexpr int kDefaultTimeoutSeconds = 300;
// Only a bound: posted work, due notices and idle workers all wake the loop.
constexpr std::chrono::milliseconds kLongestWait{1000};

// The item's lines, added to `out`: the report goes out in one write, not
// one per few kilobytes of a long log.
void PrintItem(const TMainObject& item, const std::string& status, std::string& out) {
    AppendVisibleUtf8(out, item.FDescription);
    out += '\t';
    AppendVisibleUtf8(out, status);
    out += '\n';
    const std::string log = item.Log();
    const std::string_view text = log;
    // Grown once: the indents and escapes add little to the log's length.
    out.reserve(out.size() + item.FDescription.size() + status.size() + log.size() +
                log.size() / 8 + 64);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out += "    ";
        AppendVisibleUtf8(out, line);
        out += '\n';
        start = end + 1;
    }
}

}  // namespace

int RunCheck(const Options& options) {
    int timeoutSeconds = kDefaultTimeoutSeconds;
    for (size_t i = 0; i < options.args.size(); ++i) {
        if (options.args[i] == "--timeout" && i + 1 < options.args.size()) {
            const std::string& t = options.args[++i];
            auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), timeoutSeconds);
            if (ec != std::errc() || end != t.data() + t.size() || timeoutSeconds <= 0) {
                std::fprintf(stderr, "quillbox: --timeout needs a number of seconds\n");
                return 1;
            }
        } else {
            std::fprintf(stderr, "quillbox: unknown option %s\n", options.args[i].c_str());
            return 1;
        }
    }

    MainThreadPump pump;
    SetMainThread(&pump);
    ConsoleHost host;
    SetItemHost(&host);
    StartProgram(options);

    int rc = 0;
    {
        TSyncro_List list;
        ListLoadResult loaded = list.LoadItems();
        if (!loaded.ok) {
            std::fprintf(stderr, "quillbox: %s\n", loaded.message.c_str());
            rc = 2;
        }
        for (int i = 0; i < list.Count(); ++i) {
            // One check each: no retries, no IDLE connection kept open.
            if (auto* checker = dynamic_cast<TPOP3Checker*>(&list.Items(i)))
                checker->singleCheck_ = true;
            // A worker that goes idle wakes the loop below: no poll after the last reply.
            list.Items(i).SetIdleNotice([&pump] { pump.Wake(); });
            list.Items(i).Resume();
        }

        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        auto allIdle = [&] {
            for (int i = 0; i < list.Count(); ++i)
                if (!list.Items(i).WaitIdle(0)) return false;
            return true;
        };
        for (auto now = std::chrono::steady_clock::now(); !allIdle() && now < deadline;
             now = std::chrono::steady_clock::now())
            pump.RunFor(
                std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                         kLongestWait));
        pump.RunPending();

        std::string report;
        for (int i = 0; i < list.Count(); ++i) {
            TMainObject& item = list.Items(i);
            // Composed and printed here: the worker that still runs may set
            // its status again at any moment, which must not drop the suffix.
            std::string status = item.Status();
            if (!item.WaitIdle(0)) {
                status += " (still running after " + std::to_string(timeoutSeconds) + " s)";
                item.SetStatus(status);
            }
            PrintItem(item, status, report);
        }
        std::fwrite(report.data(), 1, report.size(), stdout);
        std::fflush(stdout);
    }  // the list ends its items here; workers waiting on us give up
    pump.RunPending();
    SetItemHost(nullptr);
    SetMainThread(nullptr);
    return rc;
}
