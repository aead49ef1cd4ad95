/*
 * Keeps an INI file in memory as its list of lines and answers every query by scanning that list,
 * so comments, blank lines and unknown text survive editing. The constructor loads the lines,
 * look-ups find a section header and then a key below it, and the write and erase methods change
 * the lines directly. Nothing reaches the disk until Save joins the lines and replaces the file.
 * Names are compared without regard to ASCII case, and the first match wins.
 */
#include "platform/IniFile.h"

#include <charconv>
#include <stdexcept>

#include "platform/Files.h"
#include "platform/Strings.h"

namespace {

// "[Name]" (blanks around allowed): the name, else false.
bool SectionName(std::string_view line, std::string_view& name) {
    // Text after the first "]" is ignored: " [ Mail ] x" gives "Mail". "[]" is a header with an
    // empty name. The name is a view into the caller's line and is valid only as long as that
    // line.
    line = TrimBlanks(line);
    if (line.size() < 2 || line.front() != '[') return false;
    size_t close = line.find(']');
    if (close == std::string_view::npos) return false;
    name = TrimBlanks(line.substr(1, close - 1));
    return true;
}

// "Key=Value": the key (blanks around it trimmed) and the position of the "=".
// Comment lines (";" or "#") hold no key.
bool KeyOf(std::string_view line, std::string_view& key, size_t& equals) {
    std::string_view trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return false;
    // The position counts from the start of the untrimmed line, so it can be used on the stored
    // line: "  Port = 25" gives key "Port" and position 7.
    equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    key = TrimBlanks(line.substr(0, equals));
    return true;
}

// A line break inside a value would split it when the file is next loaded, and the rest could pass
// for a key or a header. CR LF becomes two blanks.
std::string OneLine(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

bool ParseInteger(std::string_view text, int32_t& value) {
    text = TrimBlanks(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes no "+", so it is removed above; without this test "+-5" would then pass
        // as -5.
        if (!text.empty() && text.front() == '-') return false;
    }
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // The whole text must be a number in range: "12x" and "2147483648" both fail. On failure
    // `value` may be unset or half-parsed, so callers must not use it.
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
    // A file that cannot be read leaves the list empty, so every read gives its default.
    std::optional<std::string> bytes = ReadWholeFile(path_);
    if (!bytes) return;
    const std::string& text = *bytes;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines_.emplace_back(text, start, i - start);
        // CR LF ends one line, not two; a lone CR or LF also ends a line. For "a\r\nb" the next
        // line starts at 3.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Keeps a last line without a line end; text that ends in one adds no empty line.
    if (start < text.size()) lines_.emplace_back(text, start);
}

int IniFile::FindSection(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        std::string_view name;
        if (SectionName(lines_[i], name) && EqualsNoCaseAscii(name, section))
            return static_cast<int>(i);
    }
    return -1;
}

// Accepts the -1 of a failed FindSection, so the two calls can be nested. The search ends at the
// next header, keeping a same-named key of another section out of reach.
int IniFile::FindKey(int sectionLine, std::string_view key) const {
    if (sectionLine < 0) return -1;
    for (size_t i = static_cast<size_t>(sectionLine) + 1; i < lines_.size(); ++i) {
        std::string_view name;
        if (SectionName(lines_[i], name)) break;
        size_t equals;
        if (KeyOf(lines_[i], name, equals) && EqualsNoCaseAscii(name, key))
            return static_cast<int>(i);
    }
    return -1;
}

bool IniFile::SectionExists(std::string_view section) const { return FindSection(section) >= 0; }

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindKey(FindSection(section), key) >= 0;
}

// Gives names in file order, with a repeated section listed each time it occurs.
std::vector<std::string> IniFile::Sections() const {
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
        std::string_view name;
        if (SectionName(line, name)) out.emplace_back(name);
    }
    return out;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
    std::vector<std::string> out;
    int at = FindSection(section);
    if (at < 0) return out;
    for (size_t i = static_cast<size_t>(at) + 1; i < lines_.size(); ++i) {
        std::string_view name;
        if (SectionName(lines_[i], name)) break;
        size_t equals;
        if (KeyOf(lines_[i], name, equals)) out.emplace_back(name);
    }
    return out;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
    int at = FindKey(FindSection(section), key);
    if (at < 0) return std::string(def);
    const std::string& line = lines_[static_cast<size_t>(at)];
    // The first "=" ends the key, so "Url=a=b" gives "a=b". Blanks around the value are kept.
    return line.substr(line.find('=') + 1);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
    int at = FindKey(FindSection(section), key);
    if (at < 0) return def;
    const std::string& line = lines_[static_cast<size_t>(at)];
    int32_t value;
    // Text that is not a valid number gives the default, just as a missing key does.
    return ParseInteger(std::string_view(line).substr(line.find('=') + 1), value) ? value : def;
}

// Any non-zero number is true. Words such as "true" are not numbers and give the default.
bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    int at = FindKey(FindSection(section), key);
    if (at < 0) return def;
    const std::string& line = lines_[static_cast<size_t>(at)];
    int32_t value;
    return ParseInteger(std::string_view(line).substr(line.find('=') + 1), value) ? value != 0
                                                                                  : def;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    std::string line = std::string(key) + "=" + OneLine(value);
    int sectionLine = FindSection(section);
    // A missing section is added at the end of the file, with the key as its first line.
    if (sectionLine < 0) {
        lines_.push_back("[" + std::string(section) + "]");
        lines_.push_back(std::move(line));
        return;
    }
    int at = FindKey(sectionLine, key);
    if (at >= 0) {
        // Keep the key as the file spells it.
        std::string& old = lines_[static_cast<size_t>(at)];
        old = old.substr(0, old.find('=') + 1) + OneLine(value);
        return;
    }
    // A new key goes after the section's last non-empty line, so blank lines
    // that separate it from the next section stay where they are.
    size_t end = static_cast<size_t>(sectionLine) + 1;
    // With the header at 0, a key at 1, a blank at 2 and the next header at 3, this ends as 2, so
    // the new line goes before the blank. Comment lines count as non-empty.
    size_t insertAt = end;
    for (; end < lines_.size(); ++end) {
        std::string_view name;
        if (SectionName(lines_[end], name)) break;
        if (!TrimBlanks(lines_[end]).empty()) insertAt = end + 1;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void IniFile::EraseSection(std::string_view section) {
    // Every copy of the section goes, so the name is gone from the file.
    for (int at = FindSection(section); at >= 0; at = FindSection(section)) {
        // The range stops before the next header or at the end of the list; comments and blank
        // lines in between go with the section.
        size_t end = static_cast<size_t>(at) + 1;
        std::string_view name;
        while (end < lines_.size() && !SectionName(lines_[end], name)) ++end;
        lines_.erase(lines_.begin() + at, lines_.begin() + static_cast<std::ptrdiff_t>(end));
    }
}

// Every line gets CR LF, whatever ending it was loaded with, and so does a last line that had
// none.
std::string IniFile::Text() const {
    std::string out;
    for (const std::string& line : lines_) {
        out += line;
        out += "\r\n";
    }
    return out;
}

void IniFile::Save() {
    try {
        WriteFileAtomic(path_, Text());
    } catch (const std::runtime_error&) {
        // Replaces the writer's message with one that leaves out the system's reason. The edited
        // lines stay in memory, so Save can be called again.
        throw std::runtime_error("Unable to write to " + path_);
    }
}
