// A gate connection fed arbitrary bytes: line assembly, the USER binding and
// every command of a bound session. The session's addresses are empty, so a
// command that would reach a site fails at once without any network.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/SyncroList.h"
#include "gate/GateSessions.h"
#include "gate/LineAssembler.h"
#include "gate/WEBChecker_Object.h"
#include "support/Str_Utilites.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TSyncro_List* list = [] {
        RegisterWebItemKinds();
        SetProgramFolder("/nonexistent-quillbox-fuzz/");
        auto* l = new TSyncro_List;
        auto gate = std::make_unique<TWEBPOP3Gate>();
        gate->SetServiceID("box");
        l->Append(std::move(gate));
        return l;
    }();
    constexpr GateConnectionId connection{1};
    LineAssembler lines;
    std::unique_ptr<TWEBPOP3Gate> session;
    for (const auto& line :
         lines.Feed(std::string_view(reinterpret_cast<const char*>(data), size))) {
        if (line.overlong) continue;
        const std::string text = line.text + "\r\n";
        if (IsUserLine(text)) {
            if (session) {
                UnbindSession(*list, *session);
                session->EndItem();
                session.reset();
            }
            BindResult bound = BindUser(*list, connection, text);
            session = std::move(bound.session);
        } else if (session) {
            TWEBPOP3Gate::Reply reply = session->HandleCommand(text);
            if (reply.text.empty()) __builtin_trap();  // every command gets an answer
            if (reply.close) break;
        } else {
            (void)AnswerUnbound(text);
        }
    }
    if (session) {
        UnbindSession(*list, *session);
        session->EndItem();
    }
    return 0;
}
