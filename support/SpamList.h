// The anti-spam criteria: one criterion as one line of text, the split of a
// line into the four columns the anti-spam window shows, and the list file
// ini/spamlist.ini (one line per criterion, each followed by CR LF).
//
// Pure functions over bytes, plus the two file operations; no shared state,
// any thread. The list itself belongs to the anti-spam window (ui/AnFilter.h).
// Texts are byte strings as typed or as read from the file; nothing here
// converts them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The mode characters that open a criterion line.
inline constexpr char kSpamAnyMark = '|';
inline constexpr char kSpamAllMark = '&';

enum class SpamMode { Any, All };

struct SpamCriterion {
    SpamMode mode = SpamMode::Any;
    std::string from;
    std::string subject;
    std::string body;
};

// The line of a criterion: mode character, TAB, from, TAB, subject, TAB, body.
std::string CriterionLine(const SpamCriterion& criterion);

// modeIndex is the position in the choice list "ANY", "ALL" (0-based): 0 gives
// the ANY line, 1 the ALL line; any other index gives the empty text, which
// callers take as "no criterion" and do not store.
std::string FormatCriterion(int modeIndex, std::string_view from, std::string_view subject,
                            std::string_view body);

// One line as the window's row shows it.
struct SpamRow {
    std::string mode;     // "ANY", "ALL", or "???" for any other first character or an empty line
    std::string from;     // between the first and the second TAB
    std::string subject;  // between the second and the third TAB
    std::string body;     // after the third TAB, further TABs included
};
// A line without a TAB gives empty From and Subject and the whole line as Body.
SpamRow SplitSpamLine(std::string_view line);

// The file's text as lines: a line ends at CR LF, a lone CR or a lone LF; a
// NUL byte ends the text. A last line without its end still counts; a text
// that ends with a line end has no empty line after it.
std::vector<std::string> SpamListLines(std::string_view text);
// Every line followed by CR LF; an empty list gives the empty text.
std::string SpamListText(const std::vector<std::string>& lines);

// The result of reading the list file: the lines, or the message for the user.
struct [[nodiscard]] SpamListRead {
    std::optional<std::vector<std::string>> lines;  // nullopt when the file could not be read
    std::string error;  // "Cannot open file <full path>" when lines is nullopt
};
// Reads ProgramPath("ini\\spamlist.ini") whole.
SpamListRead ReadSpamListFile();
// Replaces ProgramPath("ini\\spamlist.ini") atomically. Returns the empty text,
// or "Cannot create file <full path>" when it could not be written (the old
// file then stays as it was).
[[nodiscard]] std::string WriteSpamListFile(const std::vector<std::string>& lines);

// The list file's name relative to the program folder.
inline constexpr std::string_view kSpamListFile = "ini\\spamlist.ini";
