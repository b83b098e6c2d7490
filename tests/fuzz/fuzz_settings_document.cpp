// The settings document the server hands to Init and, changed, to
// SettingsChanged. The input is the first document, then (after a zero byte)
// the second; a document that starts with the UTF-16 byte-order mark is read
// as UTF-16, as the default document is given.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "plugin/exports.h"

namespace {

constexpr int kMaxWidth = 192, kMaxHeight = 144;

void load(DllConfigDataAlg_5_0& cfg, const std::string& doc) {
    if (doc.size() >= 2 && uint8_t(doc[0]) == 0xFF && uint8_t(doc[1]) == 0xFE) {
        std::u16string text;
        for (size_t i = 2; i + 1 < doc.size(); i += 2) text.push_back(char16_t(uint8_t(doc[i]) | (uint8_t(doc[i + 1]) << 8)));
        cfg.LoadStateText(std::u16string_view(text));
    } else {
        cfg.LoadStateText(std::string_view(doc));
    }
    // One input must run in well under a second: the document may ask for 8192 x 8192.
    cfg.SetAnalysisSize(std::min(cfg.m_iAnalysisWidth, kMaxWidth), std::min(cfg.m_iAnalysisHeight, kMaxHeight));
}

void frames(void* engine, const DllConfigDataAlg_5_0& cfg, RuleBase* rule, int64_t& t, int n) {
    DllData frame(cfg.m_iAnalysisWidth, cfg.m_iAnalysisHeight);
    fuzz::Reader none(nullptr, 0);
    fuzz::Scene scene = fuzz::Scene::make(none, cfg.m_iAnalysisWidth, cfg.m_iAnalysisHeight);
    scene.blobs.push_back({4, 4, cfg.m_iAnalysisWidth / 4 + 1, cfg.m_iAnalysisHeight / 3 + 1, 3, 1, 220, INT_MAX});
    const int64_t step = 10000000 / std::max(1, cfg.m_iFrameRate);
    for (int i = 0; i < n; ++i, t += step) {
        scene.paint(frame, int(t / step));
        frame.SetTime(t);
        if (Process(engine, &frame) != 0) fuzz::fail("Process did not return 0");
        fuzz::checkFrameDocument(frame);
        fuzz::checkRule(rule, CFrameXML(frame.GetXML(), t), 16);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setUp();
    lensward::hostlog::setLevelMask(0x3);
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string first = input.substr(0, split);
    const std::string second = split == std::string::npos ? std::string() : input.substr(split + 1);

    DllConfigDataAlg_5_0 cfg;
    cfg.SetAnalysisSize(64, 48);
    load(cfg, first);
    RuleBase* rule = nullptr;
    if (GetRule(&rule, nullptr) != 0 || rule == nullptr) fuzz::fail("GetRule");
    void* engine = nullptr;
    if (Init(&cfg, &engine, true) != 0 || engine == nullptr) fuzz::fail("Init");
    int64_t t = 0;
    frames(engine, cfg, rule, t, 4);
    if (split != std::string::npos) {
        load(cfg, second);
        if (SettingsChanged(engine, &cfg) != 0) fuzz::fail("SettingsChanged");
        frames(engine, cfg, rule, t, 4);
    }
    Destroy(engine);
    rule->Release(rule);
    return 0;
}
