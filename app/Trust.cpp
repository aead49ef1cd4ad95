/*
 * Gets a server's certificate, shows it and, once the user agrees, stores its public key as the
 * pin for that host and port. FetchCertificate finds out by listening whether the server speaks
 * plain text first, asks for the upgrade if so, and runs the handshake. Its Probe carries the
 * certificate and the verdict separately, because a certificate the store refuses is the very case
 * this command serves. RunTrust therefore stops only when there is no certificate, and treats the
 * verdict as something to print.
 */
#include "app/Trust.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ConnectReport.h"
#include "platform/TcpSocket.h"
#include "platform/TlsStream.h"
#include "support/NetResult.h"
#include "support/ServerTrust.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 30s;
// A mail server greets at once; a TLS server waits for our hello.
constexpr auto kGreetingWait = 1500ms;
constexpr size_t kMaxGreeting = 4096;

int BadLine(const std::string& why) {
    std::fprintf(stderr, "quillbox trust: %s\nusage: quillbox trust HOST:PORT [--yes]\n",
                 why.c_str());
    return 2;
}

// One line from `socket` (without CR LF) within `timeout`; "" when none came.
std::string ReadLine(TcpSocket& socket, std::string& pending, std::chrono::milliseconds timeout) {
    // One deadline covers all the reads, so a server sending a byte at a time cannot stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // `pending` keeps what arrived beyond the last line, so a line already received is returned
    // without reading the socket. The size test ends the reading when no line end comes; it may be
    // passed by less than one chunk.
    while (pending.find('\n') == std::string::npos && pending.size() < kMaxGreeting) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        char chunk[512];
        size_t n = 0;
        try {
            n = socket.ReceiveSome(chunk, sizeof chunk, left);
        } catch (const SocketError& e) {
            // Silence is an answer here, as it is how an implicit TLS server is recognised. Other
            // socket errors go on to the caller.
            if (e.kind() == SocketError::Kind::Timeout) break;
            throw;
        }
        if (n == 0) break;
        pending.append(chunk, n);
    }
    const size_t lf = pending.find('\n');
    // The unfinished text stays in `pending`, which lets the caller tell a silent server from one
    // that sent something without a line end.
    if (lf == std::string::npos) return {};
    std::string line = pending.substr(0, lf);
    pending.erase(0, lf + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

struct Probe {
    NetResult result;  // of the handshake: Ok, or why the store refused
    std::shared_ptr<const CertificateFacts> cert;
    std::string how;  // "implicit TLS", "STLS", "STARTTLS"
};

// Connects, upgrades a plain-text mail dialogue, and runs the handshake
// with the trust store (no pin), keeping the certificate whatever the verdict.
Probe FetchCertificate(const std::string& host, uint16_t port) {
    Probe probe;
    TcpSocket socket;
    try {
        socket.Connect(host, port, kConnectTimeout);
        std::string pending;
        const std::string greeting = ReadLine(socket, pending, kGreetingWait);
        // The first character then tells the two protocols apart: "+OK" is POP3, "* OK" is IMAP.
        if (greeting.rfind("+OK", 0) == 0 || greeting.rfind("* OK", 0) == 0) {
            const bool pop3 = greeting[0] == '+';
            probe.how = pop3 ? "STLS" : "STARTTLS";
            socket.SendAll(pop3 ? "STLS\r\n" : "t1 STARTTLS\r\n", kConnectTimeout);
            std::string answer;
            // IMAP may send untagged lines first.
            for (int i = 0; i < 16; ++i) {
                answer = ReadLine(socket, pending, kConnectTimeout);
                // POP3 answers with a single line. For IMAP the loop goes on until the line tagged
                // "t1", the tag sent above, or until nothing more comes.
                if (pop3 || answer.rfind("t1 ", 0) == 0 || answer.empty()) break;
            }
            const bool ok = pop3 ? answer.rfind("+OK", 0) == 0 : answer.rfind("t1 OK", 0) == 0;
            // Bytes left after the answer arrived in plain text, ahead of the handshake. They
            // count as a refusal, so they are neither taken for TLS data nor silently dropped.
            if (!ok || !pending.empty()) {
                probe.result = NetResult::Fail(NetFailure::HandshakeFailed,
                                               "the server refused " + probe.how + ": " + answer);
                return probe;
            }
        } else if (!greeting.empty() || !pending.empty()) {
            // Reached also when only part of a line came: the greeting is empty then, but
            // `pending` is not.
            probe.result = NetResult::Fail(NetFailure::ProtocolError,
                                           "the server spoke first, but neither POP3 nor IMAP");
            return probe;
        } else {
            probe.how = "implicit TLS";
        }
        TlsStream tls(socket, TlsOptions{host, ""});
        try {
            tls.Handshake(kConnectTimeout);
            probe.cert = tls.PeerCertificate();
            tls.Close();
        } catch (const SocketError& e) {
            // The inner try exists for this line: `tls` is still alive here, so its certificate
            // can be used when the exception carries none.
            probe.cert = e.certificate() ? e.certificate() : tls.PeerCertificate();
            probe.result = NetResult::From(e);
        }
    } catch (const SocketError& e) {
        // Errors from connecting or from the plain-text dialogue end here with `cert` still null.
        probe.result = NetResult::From(e);
    }
    return probe;
}

bool AskYes(std::FILE* answers) {
    std::fputs("Trust this certificate for this server? [y/N] ", stdout);
    std::fflush(stdout);
    char line[64] = {};
    // A missing stream or the end of input counts as no, so a run without a terminal pins nothing
    // unless --yes is given.
    if (!answers || !std::fgets(line, sizeof line, answers)) return false;
    return line[0] == 'y' || line[0] == 'Y';
}

}  // namespace

bool ParseServerAddress(const std::string& text, std::string& host, uint16_t& port) {
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        // For "[::1]:995" the bracket closes at 4, which gives the host "::1" and the port text
        // "995".
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        // A second colon without brackets is refused, since "::1:995" does not show where the
        // address ends.
        if (colon == std::string::npos || text.find(':') != colon) return false;
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    // Wider than the port, so that 70000 is seen as out of range and not wrapped to 4464. The test
    // of `end` refuses trailing text such as "995x". On failure `port` is left as it was, but
    // `host` may already be changed.
    unsigned value = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    if (host.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
        value == 0 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

int RunTrust(const Options& options, std::FILE* answers) {
    bool yes = false;
    std::string address;
    for (const std::string& a : options.args) {
        if (a == "--yes" || a == "-y") {
            yes = true;
        } else if (!a.empty() && a[0] == '-') {
            return BadLine("unknown option " + a);
        } else if (address.empty()) {
            address = a;
        } else {
            return BadLine("give one HOST:PORT");
        }
    }
    std::string host;
    uint16_t port = 0;
    if (address.empty() || !ParseServerAddress(address, host, port))
        return BadLine("give the server as HOST:PORT (an IPv6 address in brackets)");
    // Comes after the command line is checked, so a bad one starts nothing, and before the stored
    // pins are read, as they live in the program folder.
    StartProgram(options);

    const Probe probe = FetchCertificate(host, port);
    if (!probe.cert) {
        std::fprintf(stderr, "quillbox trust: can't get the certificate of %s: %s: %s\n",
                     ServerTrustKey(host, port).c_str(), probe.result.Reason().c_str(),
                     probe.result.text().c_str());
        return 1;
    }
    const CertificateFacts& facts = *probe.cert;
    std::printf("Server: %s (%s)\n", ServerTrustKey(host, port).c_str(), probe.how.c_str());
    std::string lines = CertificateFactLines(facts);
    for (char& c : lines)
        if (c == '\r') c = ' ';
    std::fputs(lines.c_str(), stdout);
    std::printf("Public key: %s\n", facts.publicKeyPin.c_str());
    if (probe.result.ok())
        std::puts("The system trust store accepts this certificate.");
    else
        std::printf("Not trusted: %s\n", probe.result.Reason().c_str());

    const ServerTrustEntry entry = LoadServerTrust(host, port);
    // Compared by public key, so a renewed certificate with the same key needs no new answer.
    if (entry.pin == facts.publicKeyPin) {
        std::puts("This key is already trusted for this server.");
        return 0;
    }
    if (!entry.pin.empty())
        std::puts("Another key is trusted for this server now; it will be replaced.");
    // With --yes the question is not even printed.
    if (!yes && !AskYes(answers)) {
        std::puts("Not trusted.");
        return 1;
    }
    try {
        SaveServerPin(host, port, facts.publicKeyPin);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillbox trust: %s\n", e.what());
        return 1;
    }
    std::printf("Trusted: the key is kept for %s in ini/servers.ini.\n",
                ServerTrustKey(host, port).c_str());
    return 0;
}
