// `quillbox trust HOST:PORT [--yes]`: fetches the server's certificate, shows
// its facts and whether the trust store accepts it, and (after a yes on the
// terminal, or with --yes) pins its public key for that server in
// ini/servers.ini, so that a self-signed or private-authority server works.
// Mail servers that start in plain text (a POP3 "+OK" or IMAP "* OK"
// greeting) are asked for STLS / STARTTLS first. Main thread only.
#pragma once

#include <cstdio>
#include <string>

#include "app/Options.h"

// Exit code 0 when the key was pinned (or already was), 1 when the server
// could not be reached or the user said no, 2 for a bad command line.
// `answers` is where the yes/no is read from (the terminal's standard input).
int RunTrust(const Options& options, std::FILE* answers = stdin);

// "host:port", "[v6]:port" -> host without brackets and the port; false when
// it does not parse.
bool ParseServerAddress(const std::string& text, std::string& host, uint16_t& port);
