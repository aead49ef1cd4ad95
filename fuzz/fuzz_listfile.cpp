// The item list file from arbitrary bytes: never a crash, never more memory
// than the bytes justify, whatever the damage.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/SyncroList.h"
#include "gate/WEBChecker_Object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (RegisterWebItemKinds(), true);
    (void)registered;
    TSyncro_List list;
    (void)list.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    // Whatever was read must write back without trouble.
    (void)EncodeItemList(list);
    return 0;
}
