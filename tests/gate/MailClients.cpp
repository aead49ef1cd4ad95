#include "tests/gate/MailClients.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <ostream>

void PrintTo(const KeepingClient& c, std::ostream* os) { *os << c.name; }

size_t CountLinesStarting(const std::string& text, const std::string& prefix) {
    size_t n = text.rfind(prefix, 0) == 0 ? 1 : 0;
    // Stepping on by one character, not by the match length, lets the newline that ends one match
    // begin the next, which matters for a prefix such as "From quillbox-test\n". With prefix "From
    // ", the text "From a\nx\nFrom b\n" gives 1 for its start and 1 at position 8, so 2.
    for (size_t p = 0; (p = text.find("\n" + prefix, p)) != std::string::npos; ++p) ++n;
    return n;
}

bool HasSubjectLine(const std::string& text, const std::string& subject) {
    for (size_t p = 0; (p = text.find("\nSubject:", p)) != std::string::npos; ++p) {
        // The match starts on the newline before the header, so the line's end is sought from p +
        // 1. Without a closing newline the length becomes huge and substr stops at the end of the
        // text.
        const std::string line = text.substr(p, text.find('\n', p + 1) - p);
        if (line.find(subject) != std::string::npos) return true;
    }
    return false;
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // mode changes and before a client opens it.
    std::ofstream(path) << text;
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
}

ProcessRun RunFetchmail(const std::string& dir, const PopAccount& account, bool keep) {
    // Its default settings, but for the plain connection.
    WriteFile(dir + "/fetchmailrc",
              "set no bouncemail\npoll 127.0.0.1 with protocol pop3 service " +
                  std::to_string(account.port) + " timeout 60\n  user \"" + account.user +
                  "\" there with password \"" + account.password +
                  "\" is root here\n  sslproto \"\"\n" + (keep ? "  keep\n" : "  no keep flush\n") +
                  "  mda \"/bin/sh -c '(echo From quillbox-test; cat) >> " + dir + "/mbox'\"\n");
    // FETCHMAILHOME keeps fetchmail's record of seen messages in `dir`, so runs sharing a `dir`
    // share that record.
    return RunSpinning("fetchmail",
                       {"-f", dir + "/fetchmailrc", "--nosyslog", "-v", "--pidfile", dir + "/pid"},
                       180000, {"FETCHMAILHOME=" + dir, "HOME=" + dir});
}

// mpop writes the mbox itself, with its own "From " lines, hence the shorter separator in the
// table. The uidls file remembers fetched messages between runs in the same `dir`.
ProcessRun RunMpop(const std::string& dir, const PopAccount& account, bool keep) {
    WriteFile(dir + "/mpoprc",
              "defaults\nauth user\ntls off\ntimeout 60\naccount gate\nhost 127.0.0.1\nport " +
                  std::to_string(account.port) + "\nuser " + account.user + "\npassword " +
                  account.password + "\ndelivery mbox " + dir + "/mbox\nuidls_file " + dir +
                  "/uidls\nkeep " + (keep ? "on" : "off") + "\n");
    return RunSpinning("mpop", {"--file=" + dir + "/mpoprc", "-q", "gate"}, 180000,
                       {"HOME=" + dir});
}

// With `keep`, only messages not fetched before are taken. Without it, read_all also fetches those
// an earlier keeping run has seen, so they are deleted as well.
ProcessRun RunGetmail(const std::string& dir, const PopAccount& account, bool keep) {
    // getmail will not write a mailbox as root; a command may, when allowed.
    WriteFile(
        dir + "/getmailrc",
        "[retriever]\ntype = SimplePOP3Retriever\nserver = 127.0.0.1\nport = " +
            std::to_string(account.port) + "\nusername = " + account.user +
            "\npassword = " + account.password +
            "\ntimeout = 60\n[destination]\ntype = MDA_external\npath = /bin/sh\n"
            "arguments = (\"-c\", \"(echo From quillbox-test; cat) >> " +
            dir + "/mbox\")\nallow_root_commands = true\n[options]\nverbose = 1\n" +
            (keep ? "read_all = false\ndelete = false\n" : "read_all = true\ndelete = true\n"));
    return RunSpinning("getmail", {"--rcfile=" + dir + "/getmailrc", "--getmaildir=" + dir}, 180000,
                       {"HOME=" + dir});
}

ProcessRun RunSNail(const std::string& dir, const PopAccount& account,
                    const std::string& commands) {
    const std::string box = "pop3://" + account.user + "@127.0.0.1:" + std::to_string(account.port);
    WriteFile(dir + "/commands", commands);
    // The shell is there for the input redirection, and exec then puts s-nail in its place. The
    // password stands unquoted in the command, so it must be free of blanks and shell characters.
    return RunSpinning("/bin/sh",
                       {"-c", "exec s-nail -# -: / -Sv15-compat -Spassword=" + account.password +
                                  " -Shold -Sheader -f '" + box + "' < '" + dir + "/commands'"},
                       120000, {"HOME=" + dir, "MAIL=" + dir + "/inbox"});
}
