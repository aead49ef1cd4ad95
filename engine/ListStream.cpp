/*
 * Writers append values to one growing buffer, and readers take them back through a cursor that
 * moves past each value. No type marks are stored, so reads must follow the order of the writes
 * exactly.
 */
#include "engine/ListStream.h"

void ListWriter::WriteInt(int32_t value) {
    auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

void ListWriter::WriteByte(uint8_t value) { bytes_.push_back(static_cast<char>(value)); }

void ListWriter::WriteString(std::string_view text) {
    WriteInt(static_cast<int32_t>(text.size()));
    bytes_.append(text);
}

void ListReader::Need(size_t count, const char* what) const {
    // Subtracting keeps a huge count from overflowing, as pos_ + count could; pos_ never passes
    // the size.
    if (data_.size() - pos_ < count)
        throw ListFileDamage(std::string(what) + " at byte " + std::to_string(pos_) +
                             " runs past the end of the file");
}

int32_t ListReader::ReadInt() {
    Need(4, "a number");
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<uint32_t>(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return static_cast<int32_t>(u);
}

uint8_t ListReader::ReadByte() {
    Need(1, "a byte");
    return static_cast<uint8_t>(data_[pos_++]);
}

std::string ListReader::ReadString() {
    // Kept because ReadInt moves pos_, and the error names where the length began.
    const size_t at = pos_;
    const int32_t length = ReadInt();
    if (length < 0)
        throw ListFileDamage("a text at byte " + std::to_string(at) + " has the length " +
                             std::to_string(length));
    Need(static_cast<size_t>(length), "a text");
    std::string text(data_.substr(pos_, static_cast<size_t>(length)));
    pos_ += static_cast<size_t>(length);
    return text;
}
