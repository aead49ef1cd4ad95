// The floor of the extended check: the least a compiled POP3 client does to
// read every message's header lines. Logs in (USER/PASS), asks STAT, reads
// "TOP n 1" of each message (one at a time, or with --pipeline W up to W
// commands in flight, as RFC 2449 PIPELINING allows), takes the From,
// Subject and Date lines, and says QUIT. Prints "messages<TAB>N<TAB>headers<TAB>H".
// Usage: pop3_floor HOST PORT USER PASSWORD [--pipeline W]
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int g_fd = -1;
std::string g_in;   // received and not yet used
size_t g_used = 0;  // bytes of g_in already used

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "pop3_floor: %s\n", what);
    std::exit(1);
}

void Send(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(g_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) Fail("send failed");
        done += static_cast<size_t>(n);
    }
}

// One line without its CR LF.
std::string_view Line() {
    for (;;) {
        const size_t end = g_in.find("\r\n", g_used);
        if (end != std::string::npos) {
            std::string_view line(g_in.data() + g_used, end - g_used);
            g_used = end + 2;
            return line;
        }
        if (g_used > 0 && g_used > g_in.size() / 2) {
            g_in.erase(0, g_used);
            g_used = 0;
        }
        char buffer[65536];
        const ssize_t n = ::recv(g_fd, buffer, sizeof buffer, 0);
        if (n <= 0) Fail("the server closed the connection");
        g_in.append(buffer, static_cast<size_t>(n));
    }
}

void Ok(const char* step) {
    if (Line().substr(0, 3) != "+OK") Fail(step);
}

bool StartsWithLower(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if ((line[i] | 0x20) != name[i]) return false;
    return true;
}

// One TOP answer: status line, then lines up to the lone dot.
int ReadTop() {
    Ok("TOP failed");
    int headers = 0;
    for (;;) {
        std::string_view line = Line();
        if (line == ".") return headers;
        if (StartsWithLower(line, "from:") || StartsWithLower(line, "subject:") ||
            StartsWithLower(line, "date:"))
            ++headers;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 7) Fail("usage: pop3_floor HOST PORT USER PASSWORD [--pipeline W]");
    int window = 1;
    if (argc == 7) window = std::atoi(argv[6]);
    if (window < 1) Fail("the window must be at least 1");

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(argv[1], argv[2], &hints, &found) != 0) Fail("no such host");
    g_fd = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (g_fd < 0 || ::connect(g_fd, found->ai_addr, found->ai_addrlen) != 0) Fail("cannot connect");
    freeaddrinfo(found);

    Ok("no greeting");
    Send(std::string("USER ") + argv[3] + "\r\n");
    Ok("USER refused");
    Send(std::string("PASS ") + argv[4] + "\r\n");
    Ok("PASS refused");
    Send("STAT\r\n");
    const std::string_view stat = Line();
    if (stat.substr(0, 4) != "+OK ") Fail("STAT failed");
    const int count = std::atoi(std::string(stat.substr(4)).c_str());

    int headers = 0;
    int sent = 0, read = 0;
    while (read < count) {
        // Refilled when half the window has been answered: one send per batch.
        if (sent - read <= window / 2) {
            std::string batch;
            while (sent < count && sent - read < window)
                batch += "TOP " + std::to_string(++sent) + " 1\r\n";
            if (!batch.empty()) Send(batch);
        }
        headers += ReadTop();
        ++read;
    }
    Send("QUIT\r\n");
    Ok("QUIT failed");
    ::close(g_fd);
    std::printf("messages\t%d\theaders\t%d\n", count, headers);
    return 0;
}
