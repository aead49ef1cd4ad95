/*
 * Downloads one page and writes its bytes to standard output, keeping every message on standard
 * error so that the page can be piped. ParseOptions supplies the folder, then the words are walked
 * a second time here to part the options from the URL and the post data. A failure can come back
 * in two ways, as the downloader's last result or as an exception, and both end in exit code 1.
 */
#include "app/Fetch.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/Options.h"
#include "http/HTTP_Downloader.h"
#include "platform/Stream.h"
#include "support/NetResult.h"

namespace {

constexpr const char* kUsage =
    "usage: quillbox fetch [--folder DIR] [--kind 0|1] [-v] URL [POSTDATA]\n"
    "  --kind 0   the system HTTP library (default), 1 the own HTTP/1.0 client\n"
    "  -v         print the final URL and the status to standard error\n"
    "exit code 0 when a response arrived, 1 when the network or TLS failed (the\n"
    "reason on standard error), 2 for a bad command line\n";

int BadLine(const std::string& why) {
    std::fprintf(stderr, "quillbox fetch: %s\n%s", why.c_str(), kUsage);
    return 2;
}

}  // namespace

int RunFetch(int argc, char** argv) {
    std::string error;
    const auto options = ParseOptions(argc, argv, error);
    if (!options) return BadLine(error);

    int kind = 0;
    bool verbose = false;
    bool commandSeen = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--folder") {
            // The value surely exists: ParseOptions has already refused a --folder that ends the
            // line.
            ++i;  // taken by ParseOptions
        } else if (word.rfind("--folder=", 0) == 0) {
        } else if (word == "--kind" || word.rfind("--kind=", 0) == 0) {
            std::string value;
            if (word == "--kind") {
                if (i + 1 >= argc) return BadLine("--kind needs 0 or 1");
                value = argv[++i];
            } else {
                value = word.substr(7);
            }
            if (value != "0" && value != "1") return BadLine("--kind must be 0 or 1");
            kind = value[0] - '0';
        } else if (word == "-v") {
            verbose = true;
        } else if (word == "fetch" && !commandSeen) {
            // Only the first "fetch" is the command word; a second one counts as the URL or the
            // post data.
            commandSeen = true;
        } else if (!word.empty() && word[0] == '-' && positional.empty()) {
            // Once the URL is seen, a word such as "-1" is post data and no longer an unknown
            // option. The options tested above are still recognised there.
            return BadLine("unknown option " + word);
        } else {
            positional.push_back(word);
        }
    }
    if (positional.empty() || positional.size() > 2)
        return BadLine("give one URL and at most one POSTDATA");

    try {
        StartProgram(*options);
        THTTPDownloader downloader;
        downloader.ConnectionKind = kind;
        const std::string page = downloader.Download(
            positional[0], positional.size() > 1 ? positional[1] : std::string(), true, true,
            UrlOrigin::Configured);
        // Written before the result is looked at, so whatever Download returned is printed even
        // when the exit code is 1.
        std::fwrite(page.data(), 1, page.size(), stdout);
        std::fflush(stdout);
        if (verbose)
            std::fprintf(stderr, "URL: %s\nStatus: %d\n",
                         UrlForTrace(downloader.CurrentUrl).c_str(), downloader.StatusCode);
        const NetResult& result = downloader.LastResult();
        if (result.ok()) return 0;
        std::fprintf(stderr, "quillbox fetch: %s: %s\n", result.Reason().c_str(),
                     result.text().c_str());
        return 1;
    } catch (const SocketError& e) {
        // Handled apart from other exceptions because NetResult can name the reason of a socket
        // error.
        const NetResult result = NetResult::From(e);
        std::fprintf(stderr, "quillbox fetch: %s: %s\n", result.Reason().c_str(), e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillbox fetch: %s\n", e.what());
        return 1;
    }
}
