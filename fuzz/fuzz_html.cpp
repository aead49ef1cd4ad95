// Builds a page tree from arbitrary bytes: no crash, no hang, the same nodes
// in a tree cleared and built again as in a new one (its nodes are reused
// from the inputs before), and on small inputs the same tree as the literal
// reference scanner.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/webmail/HTMLReference.h"
#include "webmail/HTMLBody.h"

namespace {
// The reference copies its text at every tag: keep it to inputs it finishes fast.
constexpr std::size_t kReferenceLimit = 4096;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string page(reinterpret_cast<const char*>(data), size);
    THTMLStructure root;
    root.Build(page, true, 0);
    std::string dump = root.Dump();
    std::string text = root.AllText();
    for (int i = 0; i < root.TableCount(); ++i) (void)root.TableAt(i)->RowCount();

    // Without the "title=[...]" line: a title stays from an input before.
    auto nodesOf = [](const THTMLStructure& s) {
        return htmlref::FullDump(s).substr(s.Name.size() + 9);
    };
    static THTMLStructure reused;
    reused.Clear();
    reused.Build(page, true, 0);
    if (nodesOf(reused) != nodesOf(root) || reused.AllText() != text) std::abort();

    THTMLDocument doc(page);
    (void)doc.ExtractElement("td");
    (void)doc.AttrValue("href");
    doc.RemoveComments();

    if (size <= kReferenceLimit) {
        THTMLStructure ref;
        htmlref::Build(ref, page, true, 0);
        if (htmlref::FullDump(ref) != htmlref::FullDump(root)) std::abort();
    }
    return 0;
}
