// The learning classifier's statistics file: read as the settings load reads
// it (the factory), objects classified against it, saved, and read again by a
// new classifier, which must hold exactly what was saved.
//
// Input: two bytes of file length (little-endian), the file's bytes, then the
// analysis size, a "Motion" mask and the observations.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "classification/learning_classifier.h"
#include "fuzz_support.h"

using lensward::CClassifier;
using lensward::CClassifyObjectOstrel;

namespace {

constexpr int32_t kCamera = 7;

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setUp();
    lensward::hostlog::setLevelMask(0x13);
    fuzz::Reader in(data, size);
    const size_t length = size_t(in.byte()) | (size_t(in.byte()) << 8);
    std::string file;
    for (size_t i = 0; i < length && in.left() > 0; ++i) file.push_back(char(in.byte()));

    DllConfigDataAlg_5_0 cfg;
    cfg.m_cameraState.m_iCameraId = kCamera;
    static const int kWidths[] = {2, 31, 64, 160, 320, 641};
    static const int kHeights[] = {2, 23, 48, 120, 240, 479};
    cfg.SetAnalysisSize(in.pick(kWidths), in.pick(kHeights));
    if (in.flag()) fuzz::changeMask(cfg, in);

    const std::filesystem::path path = CClassifyObjectOstrel::statsPathFor(kCamera);
    if (path.empty()) fuzz::fail("no statistics path");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.data(), std::streamsize(file.size()));
    }

    std::unique_ptr<CClassifier> first(lensward::createClassifierOfType(lensward::kClassifierLearn, &cfg));
    auto* learner = dynamic_cast<CClassifyObjectOstrel*>(first.get());
    if (learner == nullptr) fuzz::fail("not the learning classifier");

    const int observations = in.range(0, 48);
    for (int i = 0; i < observations; ++i) {
        const int32_t id = in.range(0, 3);
        if (in.below(8) == 0) {
            first->RemoveObject(id);
            continue;
        }
        IppiRect r;
        if (in.below(6) == 0) {
            r = {fuzz::edgeInt(in), fuzz::edgeInt(in), fuzz::edgeInt(in), fuzz::edgeInt(in)};
        } else {
            r.x = in.range(-20, cfg.m_iAnalysisWidth + 20);
            r.y = in.range(-20, cfg.m_iAnalysisHeight + 20);
            r.width = in.range(0, 300);
            r.height = in.range(0, 300);
        }
        int32_t cls = -1, confidence = -1;
        first->Classify(id, &r, nullptr, int64_t{i} * 10000000, &cls, &confidence, in.range(0, 3), nullptr, nullptr);
        if (cls < 0 || cls > 2) fuzz::fail("class out of range", std::to_string(cls));
        if (confidence < 0 || confidence > 100) fuzz::fail("confidence out of range", std::to_string(confidence));
    }

    // Saved and read back: the file is one record and a new classifier loads it whole.
    first->SaveClassificationStats(int64_t{in.u32()}, true);
    const std::string saved = readFile(path);
    const std::string expected = CClassifyObjectOstrel::encodeStats(learner->GetStats());
    if (saved != expected) fuzz::fail("saved file is not the statistics");
    std::unique_ptr<CClassifier> second(lensward::createClassifierOfType(lensward::kClassifierLearn, &cfg));
    auto* reloaded = dynamic_cast<CClassifyObjectOstrel*>(second.get());
    if (reloaded == nullptr || CClassifyObjectOstrel::encodeStats(reloaded->GetStats()) != expected)
        fuzz::fail("statistics changed in the round trip");
    return 0;
}
