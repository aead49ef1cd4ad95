/*
 * Converts anti-spam criteria between their parts, their one-line text form and the list file.
 * CriterionLine() builds a line and SplitSpamLine() takes one apart for display, both using TAB as
 * the separator. ReadSpamListFile() passes the file's bytes through SpamListLines(), and
 * WriteSpamListFile() joins the lines with SpamListText() before replacing the file. Ordinary open
 * and write failures come back as message texts for the user.
 */
#include "support/SpamList.h"

#include <stdexcept>

#include "platform/Files.h"
#include "support/Str_Utilites.h"

namespace {

constexpr char kTab = '\t';

// The text before the next TAB, removed together with that TAB; without a TAB
// the field is empty and the rest stays whole.
std::string_view TakeField(std::string_view& rest) {
    // When no TAB is left, rest is not consumed, which is how a short line ends up in the last
    // column.
    size_t tab = rest.find(kTab);
    if (tab == std::string_view::npos) return {};
    std::string_view field = rest.substr(0, tab);
    rest.remove_prefix(tab + 1);
    return field;
}

}  // namespace

// The three TABs are written even around empty fields, so the columns keep their places: mode All,
// from "a@b", subject "hi" and no body give "&", TAB, "a@b", TAB, "hi", TAB.
std::string CriterionLine(const SpamCriterion& criterion) {
    std::string line(1, criterion.mode == SpamMode::All ? kSpamAllMark : kSpamAnyMark);
    line += kTab;
    line += criterion.from;
    line += kTab;
    line += criterion.subject;
    line += kTab;
    line += criterion.body;
    return line;
}

std::string FormatCriterion(int modeIndex, std::string_view from, std::string_view subject,
                            std::string_view body) {
    if (modeIndex != 0 && modeIndex != 1) return {};
    return CriterionLine({modeIndex == 1 ? SpamMode::All : SpamMode::Any, std::string(from),
                          std::string(subject), std::string(body)});
}

SpamRow SplitSpamLine(std::string_view line) {
    SpamRow row;
    if (!line.empty() && line.front() == kSpamAnyMark) {
        row.mode = "ANY";
    } else if (!line.empty() && line.front() == kSpamAllMark) {
        row.mode = "ALL";
    } else {
        row.mode = "???";
    }
    std::string_view rest = line;
    size_t firstTab = rest.find(kTab);
    // Everything up to the first TAB is dropped, not just the mode character. For "|", TAB, "a@b"
    // the rest is "a@b"; it holds no further TAB, so From and Subject stay empty and Body becomes
    // "a@b".
    if (firstTab != std::string_view::npos) rest.remove_prefix(firstTab + 1);
    row.from = TakeField(rest);
    row.subject = TakeField(rest);
    row.body = rest;
    return row;
}

std::vector<std::string> SpamListLines(std::string_view text) {
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        // Skips the LF of a CR LF pair, which would otherwise count as a second, empty line. "a",
        // CR, LF, CR, "b" gives "a", "" and "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string SpamListText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

SpamListRead ReadSpamListFile() {
    std::string path = ProgramPath(kSpamListFile);
    std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) return {std::nullopt, "Cannot open file " + path};
    return {SpamListLines(*bytes), {}};
}

std::string WriteSpamListFile(const std::vector<std::string>& lines) {
    std::string path = ProgramPath(kSpamListFile);
    try {
        WriteFileAtomic(path, SpamListText(lines));
    } catch (const std::runtime_error&) {
        return "Cannot create file " + path;
    }
    return {};
}
