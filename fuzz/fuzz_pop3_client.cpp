// libFuzzer target: the POP3 client on a hostile server's bytes. The input
// is what the server sends, handed out in pieces (the first byte picks the
// piece size, the second how many headers the check asks for and whether
// TOPs are pipelined); the client goes through a whole extended check:
// greeting, USER, PASS, STAT, TOP of the newest messages, QUIT. Every line
// is read as the checker reads it (From, Subject, Date decoded and shown).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Pop3Client.h"
#include "platform/DisplayText.h"
#include "support/Str_Utilites.h"

namespace {

class ScriptedStream final : public ByteStream {
public:
    ScriptedStream(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
    void SendAll(std::string_view data, std::chrono::milliseconds) override {
        sent_ += data.size();
    }
    size_t ReceiveSome(char* buffer, size_t size, std::chrono::milliseconds) override {
        const size_t n = std::min({size, piece_, bytes_.size() - at_});
        std::copy_n(bytes_.data() + at_, n, buffer);
        at_ += n;
        return n;  // 0 at the end: the server closed
    }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    void Abort() override { open_ = false; }
    bool Aborted() const override { return false; }

private:
    std::string_view bytes_;
    size_t piece_;
    size_t at_ = 0;
    size_t sent_ = 0;
    bool open_ = true;
};

bool StartsWithLower(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) != name[i])
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = 1 + data[0] % 97;
    const int headers = data[1] & 0x3F;
    const bool pipelined = (data[1] & 0x40) != 0;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    Pop3Client client(std::make_unique<ScriptedStream>(bytes, piece));
    client.UserName = "alice";
    client.PassWord = "pw";
    client.Timeout = std::chrono::milliseconds(100);
    client.OnResponse = [](const std::string& line) {
        if (line.size() > Pop3Client::kMaxLineLength + 2) __builtin_trap();
        if (StartsWithLower(line, "from:") || StartsWithLower(line, "subject:")) {
            const std::string shown = VisibleUtf8(CharPrefix(DecodeHeaderWord(line), 40));
            for (char c : shown)
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t') __builtin_trap();
        }
    };
    if (!client.Connect() || !client.User() || !client.Pass() || !client.Stat()) {
        (void)client.Quit();
        return 0;
    }
    const int64_t count = client.MsgCount();  // 64-bit: the loops end at INT32_MAX too
    if (count < 0 || client.MsgSize() < 0) __builtin_trap();
    const int64_t first = std::max<int64_t>(1, count - headers + 1);
    client.MsgLines = 1;
    if (pipelined && count >= first) {
        if (client.SendTops(static_cast<int>(first), static_cast<int>(count)))
            for (int64_t i = first; i <= count && client.ProtocolState() == Pop3State::Transaction;
                 ++i)
                (void)client.ReadTopAnswer();
    } else {
        for (int64_t i = first; i <= count && client.ProtocolState() == Pop3State::Transaction;
             ++i) {
            client.MsgNum = static_cast<int>(i);
            (void)client.Top();
        }
    }
    (void)client.Quit();
    return 0;
}
