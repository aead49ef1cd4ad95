// What a check shows when its connection could not be made: the status and
// the log lines, made from the connect call's result. Shared by the checking
// kinds that talk to a mail server.
//
// The status keeps "ERROR: Can't connect to host" for the failures users
// already know it from (name, refusal, time-out, bad greeting), with the
// reason in the log; TLS failures name their reason in the status itself,
// and a refused certificate lists its facts and the command that trusts it.
#pragma once

#include <cstdint>
#include <string>

#include "support/NetResult.h"

std::string ConnectFailureStatus(const NetResult& result);
// Lines ending in CR LF, for the item's log.
std::string ConnectFailureLog(const NetResult& result, const std::string& host, uint16_t port);
// Whether trying the same connection again later may succeed by itself.
bool RetryMayMend(const NetResult& result);
// "quillbox trust HOST:PORT", with an IPv6 address in brackets.
std::string TrustCommand(const std::string& host, uint16_t port);
// The facts of a certificate, one "Name: value" line each (CR LF).
std::string CertificateFactLines(const CertificateFacts& facts);
