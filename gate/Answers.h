// The gate's fixed POP3 answer texts, given by the listener, the session
// binding and the command handling alike, each written once here; every
// line ends in CR LF. The "-ERR /.../" texts are the
// ones after which the gate closes the connection. Answers composed from a
// message or a session (STAT, LIST, PASS refusals ...) and the texts of one
// command alone stay in GateAnswers.cpp. Constants only: any thread.
#pragma once

#include <string_view>

inline constexpr std::string_view kOkText = "+OK\r\n";
inline constexpr std::string_view kValidMailboxText = "+OK name is a valid mailbox\r\n";
inline constexpr std::string_view kMessageDeletedText = "+OK message was deleted\r\n";
// What the gate really does: USER/PASS, UIDL, TOP, commands pipelined in
// one packet are answered in order, and response codes.
inline constexpr std::string_view kCapaAnswer =
    "+OK Capability list follows\r\n"
    "USER\r\n"
    "UIDL\r\n"
    "TOP\r\n"
    "PIPELINING\r\n"
    "RESP-CODES\r\n"
    "AUTH-RESP-CODE\r\n"
    "IMPLEMENTATION Quillbox\r\n"
    ".\r\n";

// The gate's own spelling, which clients have seen for years.
inline constexpr std::string_view kUnsupportedCommandText = "-ERR usupported command\r\n";
inline constexpr std::string_view kNotLoggedInText = "-ERR log in first (USER and PASS)\r\n";

// These end the connection.
inline constexpr std::string_view kUnknownServiceText = "-ERR /unknow service/\r\n";
inline constexpr std::string_view kTooManyConnectionsText = "-ERR /too many connections/\r\n";
inline constexpr std::string_view kAutologoutText = "-ERR /autologout/\r\n";
inline constexpr std::string_view kLoginTimeOutText = "-ERR /login time-out/\r\n";
inline constexpr std::string_view kUnexpectedErrorText = "-ERR /unexpected error/\r\n";
