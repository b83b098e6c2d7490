// The engine's own motion step: a plain engine (not the detector) in every run
// mode, on the same frames as the exports get, with perspective lengths of any
// size (they reach the merging and person-size arithmetic unchanged).
#include <cstdint>
#include <memory>

#include "engine/tracker_base_engine.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    DllConfigDataAlg_5_0 cfg;
    fuzz::chooseAnalysis(cfg, in);
    // The keys of the motion step's branches, each on or off.
    static const char* const kSwitches[] = {"UseContourBasedSegmentation", "CrowdDetection", "CrowdStats",
                                            "ExcludeObjectsFromBackground", "CloudCheck", "CheckSuddenMovement",
                                            "TrackSmallObjects", "PeopleOnly", "ObjectMerging", "Boats",
                                            "MakeAllObjectsFG", "UseMinTravel", "UseMHITime"};
    for (const char* k : kSwitches)
        if (in.flag()) cfg.SetIniString(k, in.flag() ? "1" : "0");
    if (in.flag()) cfg.SetIniString("Snow", in.flag() ? "true" : "false");
    if (in.flag()) fuzz::changePerspective(cfg, in);
    int status = 0;
    std::unique_ptr<lensward::TrackerBaseEngine> engine(new lensward::TrackerBaseEngine(&cfg, &status, in.flag()));
    if (status != 0) fuzz::fail("engine status");
    fuzz::runFrames(
        cfg, in, [&](DllData& frame) { return engine->Process(&frame); },
        [&] {
            if (engine->SettingsChanged(&cfg) != 0) fuzz::fail("SettingsChanged");
        },
        nullptr, 48);  // objects need a learned background and a few frames to be tracked
    return 0;
}
