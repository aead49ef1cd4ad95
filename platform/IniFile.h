// IniFile: the INI text format of our settings files.
//
// Syntax: "[Section]" lines start a section; "Key=Value" lines follow, the
// value being the rest of the line (nothing trimmed after the "="). Section
// and key names compare without regard to ASCII case. Lines end at CR LF, LF
// or CR. Writing keeps every other section, key and line in its place.
//
// The whole file is read at construction (a missing or unreadable file reads
// as empty) and written by Save() atomically: a temporary file beside it is
// renamed over it, so no reader ever sees a half-written file.
//
// Not thread-safe; one owner at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class IniFile {
public:
    // Reads `path` if it exists. The path is used as given.
    explicit IniFile(std::string path);

    const std::string& Path() const { return path_; }

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> Sections() const;                      // in file order
    std::vector<std::string> Keys(std::string_view section) const;  // in file order

    // Missing key: `def`.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // Decimal integer with an optional sign (surrounding blanks allowed);
    // a missing key, text that is not a number or one out of range gives `def`.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    // ReadInteger != 0; missing or not a number gives `def`.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    // Change the in-memory text; nothing reaches the disk before Save().
    // CR and LF inside a value are written as blanks (a value is one line).
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    void EraseSection(std::string_view section);

    // Writes the file atomically with CR LF line ends. Throws
    // std::runtime_error("Unable to write to " + Path()) when it cannot.
    void Save();

    // The file's text as Save() would write it.
    std::string Text() const;

private:
    int FindSection(std::string_view section) const;           // index of header line or -1
    int FindKey(int sectionLine, std::string_view key) const;  // line index or -1
    std::string path_;
    std::vector<std::string> lines_;
};
