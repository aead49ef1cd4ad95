// The list file's primitives: little-endian 32-bit integers, single bytes and
// length-prefixed strings, written to and read from memory buffers (the list
// file is read whole and written whole, atomically).
//
// The reader checks every length against what is left: a damaged file throws
// ListFileDamage instead of reading past the end or allocating more than the
// file holds. Not thread-safe; one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

class ListFileDamage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ListWriter {
public:
    void WriteInt(int32_t value);
    void WriteByte(uint8_t value);
    void WriteString(std::string_view text);  // length, then the bytes
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class ListReader {
public:
    explicit ListReader(std::string_view data) : data_(data) {}  // borrows `data`
    int32_t ReadInt();
    uint8_t ReadByte();
    std::string ReadString();  // throws on a negative length or one past the end
    bool AtEnd() const { return pos_ == data_.size(); }
    size_t Position() const { return pos_; }

private:
    void Need(size_t count, const char* what) const;
    std::string_view data_;
    size_t pos_ = 0;
};

// The names the item records are written with.
inline void WriteInt(ListWriter& s, int32_t v) { s.WriteInt(v); }
inline void WriteByte(ListWriter& s, uint8_t v) { s.WriteByte(v); }
inline void WriteString(ListWriter& s, std::string_view v) { s.WriteString(v); }
inline int32_t ReadInt(ListReader& s) { return s.ReadInt(); }
inline uint8_t ReadByte(ListReader& s) { return s.ReadByte(); }
inline std::string ReadString(ListReader& s) { return s.ReadString(); }
