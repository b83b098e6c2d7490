// The frame document as the server parses it (CFrameXML) and hands it to the
// alarm rule: in a buffer of exactly its length (no terminator to lean on)
// and as a terminated text, with any frame time and any size of the rule's
// text buffer.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "plugin/exports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setUp();
    fuzz::Reader in(data, size);
    const int64_t utc = in.flag() ? in.i64() : int64_t{in.u32()} * 10000000;
    const int32_t count = in.flag() ? fuzz::edgeInt(in) % 64 : in.range(0, 12);
    const std::string doc = in.rest();

    // Exactly the document's bytes: reading one past them is a finding.
    std::unique_ptr<char[]> exact(new char[doc.size() + (doc.empty() ? 1 : 0)]);
    std::memcpy(exact.get(), doc.data(), doc.size());
    const CFrameXML sized(exact.get(), doc.size(), utc);
    const CFrameXML terminated(doc.c_str(), utc);
    if (sized.GetUtc() != utc) fuzz::fail("frame time not kept");
    if (sized.GetCameraObs() != 0) {
        const char* flag = sized.GetAttribute("cameraobstructed");
        if (!sized.IsValid() || flag == nullptr || std::strcmp(flag, "1") != 0) fuzz::fail("flag without its attribute");
    }
    // Without an inner zero byte both readings see the same document.
    if (doc.find('\0') == std::string::npos &&
        (sized.IsValid() != terminated.IsValid() || sized.GetCameraObs() != terminated.GetCameraObs()))
        fuzz::fail("sized and terminated readings differ");

    RuleBase* rule = nullptr;
    if (GetRule(&rule, nullptr) != 0 || rule == nullptr) fuzz::fail("GetRule");
    fuzz::checkRule(rule, sized, count);
    fuzz::checkRule(rule, terminated, count);
    rule->Release(rule);
    return 0;
}
