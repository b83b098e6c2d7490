// The engine's own motion step: a plain engine (not the detector) in every run
// mode, on the same frames as the exports get, with perspective lengths of any
// size (they reach the merging and person-size arithmetic unchanged). Inputs
// may pin the set-ups that reach the deeper paths: the Outdoor alarm objects
// (with and without object merging and the contour path, up to a full pool,
// stopped objects kept in the foreground until they become stationary) and
// crowd occupancy in the run modes with a camera model; an engine with debug
// views paints the view and the options the input selects.
#include <cstdint>
#include <memory>

#include "engine/tracker_base_engine.h"
#include "fuzz_support.h"

namespace {

const char* const kCameraModelRunModes[] = {"Overhead", "Angled", "OverheadLow"};
const char* const kCpuModelNames[] = {"Gaussian", "Shadow", "MOG", "Codebook", "CodebookStatic"};
const char* const kOtherClasses[] = {"vehicle", "basic", "unknown", "learn"};

void onOff(DllConfigDataAlg_5_0& cfg, const char* key, fuzz::Reader& in) { cfg.SetIniString(key, in.flag() ? "1" : "0"); }

// The Outdoor alarm objects: the engine's own matching on a model that finds
// objects; a stopped object may stay in the foreground until it counts as
// stationary (confirmed, not a person, still for 12 s of frame time).
void pinOutdoor(DllConfigDataAlg_5_0& cfg, fuzz::Reader& in) {
    cfg.SetIniString("RunMode", "Outdoor");
    cfg.SetIniString("BGModel", in.pick(kCpuModelNames));
    onOff(cfg, "ObjectMerging", in);
    onOff(cfg, "UseContourBasedSegmentation", in);
    cfg.m_cameraState.m_bBackgroundModelling = in.below(8) != 0;
    if (in.flag()) {
        cfg.SetIniString("ExcludeObjectsFromBackground", "true");
        cfg.SetIniString("BackgroundLengthSecs", in.flag() ? "100" : "15");
        cfg.SetIniString("SelectedClass", in.pick(kOtherClasses));
        onOff(cfg, "MakeAllObjectsFG", in);
        // 12 s within the frames of one input.
        cfg.m_iFrameRate = in.range(1, 4);
    }
}

// Crowd occupancy with the camera model of the run mode.
void pinCrowd(DllConfigDataAlg_5_0& cfg, fuzz::Reader& in) {
    cfg.SetIniString("RunMode", in.pick(kCameraModelRunModes));
    cfg.SetIniString("CrowdDetection", "1");
    onOff(cfg, "CrowdStats", in);
    if (in.flag()) cfg.SetIniString("CrowdMaxFill", in.flag() ? "0.5" : fuzz::edgeValue(in).c_str());
}

}  // namespace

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
        if (in.flag()) onOff(cfg, k, in);
    if (in.flag()) cfg.SetIniString("Snow", in.flag() ? "true" : "false");
    switch (in.below(4)) {
        case 0: pinOutdoor(cfg, in); break;
        case 1: pinCrowd(cfg, in); break;
        default: break;
    }
    if (in.flag()) fuzz::changePerspective(cfg, in);
    const bool views = fuzz::chooseViews(cfg, in);
    int status = 0;
    std::unique_ptr<lensward::TrackerBaseEngine> engine(new lensward::TrackerBaseEngine(&cfg, &status, views));
    if (status != 0) fuzz::fail("engine status");
    fuzz::runFrames(
        cfg, in, [&](DllData& frame) { return engine->Process(&frame); },
        [&] {
            if (engine->SettingsChanged(&cfg) != 0) fuzz::fail("SettingsChanged");
        },
        nullptr, 64);  // objects need a learned background and a few frames to be tracked
    return 0;
}
