// The plug-in as a careless or hostile server drives it: liblensward.so opened
// with dlopen, configurations and frames built by hand (fields set directly,
// past the checks the server's own set-up helpers make), and the checks that
// every answer is a defined one.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/frame_xml.h"
#include "hostapi/log.h"
#include "hostapi/tracker_app_shared.h"
#include "plugin/exports.h"
#include "support/plugin_lib.h"

namespace robust {

constexpr int64_t kSecond = 10000000;  // frame times are in 100 ns units
constexpr int32_t kNullPointer = static_cast<int32_t>(0x80004003u);
constexpr int32_t kVersionMismatch = static_cast<int32_t>(0x80010110u);

// Stays mapped after dlclose, so that leak reports at exit can still name its code.
struct Plugin : PluginLib {
    Plugin() : PluginLib(RTLD_NODELETE) {}
};

// True when `xml` is a frame document: "<frame" ... "</frame>" that the
// server's parser accepts.
inline ::testing::AssertionResult isFrameDocument(const std::string& xml) {
    const std::string open = "<frame", close = "</frame>";
    if (xml.compare(0, open.size(), open) != 0 || xml.size() < open.size() + close.size() ||
        xml.compare(xml.size() - close.size(), close.size(), close) != 0)
        return ::testing::AssertionFailure() << "not a frame envelope: '" << xml << "'";
    if (!CFrameXML(xml.c_str(), xml.size(), 0).IsValid())
        return ::testing::AssertionFailure() << "the server cannot parse: '" << xml << "'";
    return ::testing::AssertionSuccess();
}

// Frame contents a camera (or a broken one) can send.
enum class Picture { Noise, Flat, Bars, Inverted };

inline void paint(DllData& frame, Picture kind, std::mt19937& rng) {
    uint8_t* p = frame.GetImage();
    if (!p) return;
    const size_t luma = static_cast<size_t>(frame.GetWidth()) * static_cast<size_t>(frame.GetHeight());
    const int w = frame.GetWidth() > 0 ? frame.GetWidth() : 1;
    const uint8_t base = static_cast<uint8_t>(rng() & 0xFF);
    for (size_t i = 0; i < luma; ++i) {
        switch (kind) {
            case Picture::Noise: p[i] = static_cast<uint8_t>(rng() & 0xFF); break;
            case Picture::Flat: p[i] = base; break;
            case Picture::Bars: p[i] = ((i % static_cast<size_t>(w)) / 4) % 2 ? 220 : 30; break;
            case Picture::Inverted: p[i] = ((i % static_cast<size_t>(w)) / 4) % 2 ? 30 : 220; break;
        }
    }
    for (size_t i = luma; i < frame.GetImageSize(); ++i) p[i] = static_cast<uint8_t>(rng() & 0xFF);
}

inline Picture anyPicture(std::mt19937& rng) { return static_cast<Picture>(rng() % 4); }

// A configuration with its fields set as given, whatever their values: the
// server owns these fields and the plug-in must live with what is in them.
inline void setRaw(DllConfigDataAlg_5_0& cfg, int width, int height, int fps, int cameraId = 1) {
    cfg.m_iAnalysisWidth = width;
    cfg.m_iAnalysisHeight = height;
    cfg.m_iFrameRate = fps;
    cfg.m_cameraState.m_iCameraId = cameraId;
}

// Base of the suites: the library loaded, the log captured (and kept quiet),
// and at the end no camera table left behind by an engine. The library stays
// mapped after dlclose, as in a server, so that leak reports name its code.
class RobustTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        ASSERT_TRUE(lib.complete());
        tablesBefore = lensward::hostshared::tableCount();
    }
    void TearDown() override { EXPECT_EQ(lensward::hostshared::tableCount(), tablesBefore) << "camera table leaked"; }

    // Init that must succeed.
    void* start(DllConfigDataAlg_5_0& cfg) {
        void* engine = nullptr;
        EXPECT_EQ(lib.Init(&cfg, &engine, false), 0);
        EXPECT_NE(engine, nullptr);
        return engine;
    }

    // One Process call whose answer must be a frame document.
    std::string process(void* engine, DllData& frame) {
        EXPECT_EQ(lib.Process(engine, &frame), 0);
        const std::string xml = frame.GetXML();
        EXPECT_TRUE(isFrameDocument(xml));
        return xml;
    }

    // `n` frames a second apart from `t0`: runs of one picture broken by
    // random changes.
    void run(void* engine, DllData& frame, int n, std::mt19937& rng, int64_t t0 = 0) {
        Picture pic = anyPicture(rng);
        for (int i = 0; i < n; ++i) {
            if (rng() % 4 == 0) pic = anyPicture(rng);
            paint(frame, pic, rng);
            frame.SetTime(t0 + i * kSecond);
            process(engine, frame);
        }
    }

    // A steady scene for 18 frames, then the lens covered for 12 (at 1 fps
    // this reaches the obstruction test and its alarm). True when a frame
    // document carried the alarm.
    bool coverScene(void* engine, DllData& frame, std::mt19937& rng, int64_t t0 = 0) {
        bool alarm = false;
        for (int i = 0; i < 30; ++i) {
            paint(frame, i < 18 ? Picture::Bars : Picture::Inverted, rng);
            frame.SetTime(t0 + i * kSecond);
            alarm = process(engine, frame).find("cameraobstructed='1'") != std::string::npos || alarm;
        }
        return alarm;
    }

    Plugin lib;
    lensward::hostlog::ScopedCapture log;
    int tablesBefore = 0;
};

}  // namespace robust
