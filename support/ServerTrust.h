// ServerTrust: trust decisions kept per server (host and port), not per item,
// in ini/servers.ini below the program folder. One section per server, named
// "host:port" (host in lower case):
//
//   [mail.example.com:995]
//   Pin=sha256//<Base64 of the SHA-256 of the server's public key info>
//   TlsSeen=1
//
// Pin: the server's key is trusted in place of the trust store (a
// self-signed or private-authority server). TlsSeen: the server did TLS
// once, so plain text to it from now on is refused (a downgrade by someone on
// the path must not reach the password).
//
// Threads: any; a process-wide lock serialises every read and write, and
// writes are atomic (temporary file renamed over), so concurrent checks and
// the trust command never lose each other's entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ServerTrustEntry {
    std::string pin;  // "" when none
    bool tlsSeen = false;
};

// "host:port" as the section is named.
std::string ServerTrustKey(std::string_view host, uint16_t port);

ServerTrustEntry LoadServerTrust(std::string_view host, uint16_t port);
// Store a pin (empty removes it). Throw std::runtime_error when the file
// cannot be written.
void SaveServerPin(std::string_view host, uint16_t port, std::string_view pin);
void MarkTlsSeen(std::string_view host, uint16_t port);
