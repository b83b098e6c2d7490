// Frames through the exports, as a server drives the detector: analysis size,
// rate, model, run mode, fences and other settings as the fuzzer says, then
// frames of every kind and time, settings changes between them, and every
// frame document handed to the alarm rule.
#include <cstdint>

#include "fuzz_support.h"
#include "plugin/exports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    DllConfigDataAlg_5_0 cfg;
    fuzz::chooseAnalysis(cfg, in);
    RuleBase* rule = nullptr;
    if (GetRule(&rule, nullptr) != 0 || rule == nullptr) fuzz::fail("GetRule");
    void* engine = nullptr;
    if (Init(&cfg, &engine, fuzz::chooseViews(cfg, in)) != 0 || engine == nullptr) fuzz::fail("Init");
    fuzz::runFrames(
        cfg, in, [&](DllData& frame) { return Process(engine, &frame); },
        [&] {
            if (SettingsChanged(engine, &cfg) != 0) fuzz::fail("SettingsChanged");
        },
        rule);
    Destroy(engine);
    rule->Release(rule);
    return 0;
}
