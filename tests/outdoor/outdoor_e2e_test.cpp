// The Outdoor run mode end to end: generated scenes played through Process
// of a plain TrackerBaseEngine (its own motion step, block path or contour
// path), judged by the frame documents and the colour datagrams that a
// loopback receiver gets.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/log.h"
#include "hostapi/port_configuration.h"
#include "support/loopback_receiver.h"

using namespace lensward;

namespace {

constexpr int kW = 320, kH = 240, kFps = 6;
constexpr int kCamera = 3;

// A filled box of one colour (luma and the two chroma planes).
struct Blob {
    int x, y, w, h;
    uint8_t Y = 190, V = 128, U = 128;
};

// A still, slightly textured scene with the blobs painted on.
void paint(DllData& d, const std::vector<Blob>& blobs) {
    uint8_t* y = d.GetImage();
    for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c) y[r * kW + c] = static_cast<uint8_t>(60 + (c + 2 * r) % 7);
    const int cw = d.GetChromaWidth(), ch = d.GetChromaHeight();
    std::memset(d.GetPlaneV(), 128, static_cast<size_t>(cw * ch));
    std::memset(d.GetPlaneU(), 128, static_cast<size_t>(cw * ch));
    for (const Blob& b : blobs) {
        const int x0 = std::max(b.x, 0), x1 = std::min(b.x + b.w, kW);
        const int y0 = std::max(b.y, 0), y1 = std::min(b.y + b.h, kH);
        for (int r = y0; r < y1; ++r)
            for (int c = x0; c < x1; ++c) {
                // A little texture that moves with the object, so that a
                // still object's snapshot correlates with it.
                y[r * kW + c] = static_cast<uint8_t>(b.Y + (((c - b.x) / 3 + (r - b.y) / 3) % 2) * 20);
                d.GetPlaneV()[(r / 2) * cw + c / 2] = b.V;
                d.GetPlaneU()[(r / 2) * cw + c / 2] = b.U;
            }
    }
}

struct Element {
    int id, confidence, x, y, width, height;
};

// What one frame produced.
struct FrameResult {
    std::vector<Element> objects;
    std::vector<int> deletes;
};

struct Datagram {
    int frame;
    int length, version, camera, id, cls;
    std::string colours;
};

int32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int32_t>(uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
                                uint32_t{b[at + 3]} << 24);
}

FrameResult parse(const char* xml) {
    FrameResult r;
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml)) << xml;
    for (pugi::xml_node n : doc.child("frame").children()) {
        if (std::strcmp(n.name(), "delete") == 0) {
            r.deletes.push_back(n.attribute("id").as_int());
        } else if (std::strcmp(n.name(), "object") == 0) {
            const pugi::xml_node rect = n.child("rect");
            r.objects.push_back({n.attribute("id").as_int(), n.attribute("confidence").as_int(),
                                 rect.attribute("x").as_int(), rect.attribute("y").as_int(),
                                 rect.attribute("width").as_int(), rect.attribute("height").as_int()});
        }
    }
    return r;
}

// Plays `scene(f)` for frames 0 .. frames - 1 through a TrackerBaseEngine.
struct Playback {
    std::vector<FrameResult> frames;
    std::vector<Datagram> datagrams;

    template <typename Scene>
    Playback(int frames, Scene scene, std::vector<std::pair<std::string, std::string>> keys) {
        LoopbackReceiver receiver;
        CPortConfiguration::Instance()->SetPortObjectMatcher(receiver.port());
        DllConfigDataAlg_5_0 cfg;
        cfg.SetAnalysisSize(kW, kH);
        cfg.SetFrameRate(kFps);
        cfg.m_cameraState.m_iCameraId = kCamera;
        cfg.SetPerspective(0, 100, kH, 100);
        for (const auto& [k, v] : keys) cfg.SetIniString(k, v);
        {
            int status = 0;
            TrackerBaseEngine engine(&cfg, &status, false);
            DllData d(kW, kH);
            for (int f = 0; f < frames; ++f) {
                paint(d, scene(f));
                d.SetTime(1000000000LL + static_cast<int64_t>(f) * 10000000 / kFps);
                engine.Process(&d);
                this->frames.push_back(parse(d.GetXML()));
                collect(receiver, f);
            }
        }
        collect(receiver, frames);  // releases at destruction
        CPortConfiguration::Instance()->SetPortObjectMatcher(0);
    }

    void collect(LoopbackReceiver& receiver, int f) {
        for (const auto& b : receiver.received()) {
            ASSERT_GE(b.size(), 21u);
            Datagram g{f, le32(b, 0), le32(b, 4), le32(b, 8), le32(b, 12), le32(b, 16),
                       std::string(reinterpret_cast<const char*>(b.data()) + 20)};
            EXPECT_EQ(static_cast<size_t>(g.length), b.size());
            EXPECT_EQ(b.back(), 0) << "the colour text ends in a zero byte";
            datagrams.push_back(g);
        }
    }

    std::set<int> ids() const {
        std::set<int> s;
        for (const FrameResult& r : frames)
            for (const Element& e : r.objects) s.insert(e.id);
        return s;
    }
    // Frames in which `id` got a delete element.
    std::vector<int> deletesOf(int id) const {
        std::vector<int> at;
        for (size_t f = 0; f < frames.size(); ++f)
            for (int d : frames[f].deletes)
                if (d == id) at.push_back(static_cast<int>(f));
        return at;
    }
    int lastElementFrame(int id) const {
        int last = -1;
        for (size_t f = 0; f < frames.size(); ++f)
            for (const Element& e : frames[f].objects)
                if (e.id == id) last = static_cast<int>(f);
        return last;
    }
};

// Quiet: the runs log a line per settings load.
struct QuietLog {
    lensward::hostlog::ScopedCapture capture;
};

using Keys = std::vector<std::pair<std::string, std::string>>;

class OutdoorPath : public ::testing::TestWithParam<bool> {
protected:
    Keys keys(Keys more = {}) const {
        more.emplace_back("UseContourBasedSegmentation", GetParam() ? "1" : "0");
        return more;
    }
};

}  // namespace

// A person crossing the scene: one id, elements following it, confirmed,
// deleted once after it has left; its colour datagrams and one release.
TEST_P(OutdoorPath, APersonCrossingTheScene) {
    QuietLog quiet;
    const auto scene = [](int f) { return std::vector<Blob>{{4 * f - 40, 150, 14, 37}}; };
    const Playback run(140, scene, keys());
    ASSERT_EQ(run.ids(), (std::set<int>{0}));

    int firstX = 1 << 30, lastX = -1, confirmedElements = 0, confirmedAt = -1;
    for (size_t f = 0; f < run.frames.size(); ++f)
        for (const Element& e : run.frames[f].objects) {
            if (e.confidence == 100) {
                ++confirmedElements;
                if (confirmedAt < 0) confirmedAt = static_cast<int>(f);
            }
            if (static_cast<int>(f) <= 88) {  // while in view: the element follows the person
                // (the first element of a track shows it as it was a frame before)
                const int right = e.x + e.width, now = std::min(4 * static_cast<int>(f) - 26, kW);
                EXPECT_TRUE(right >= now - 6 && right <= now + 2) << "frame " << f << ": " << right;
                EXPECT_NEAR(e.y, 150, 1);
                firstX = std::min(firstX, e.x);
                lastX = std::max(lastX, e.x);
            }
        }
    EXPECT_GT(lastX - firstX, 250);
    EXPECT_GT(confirmedAt, 0);
    EXPECT_LT(confirmedAt, 30) << "confirmed within a few seconds of walking";

    // Gone from frame 90 on: a confirmed object unseen for more than 14 R = 28 frames goes.
    const std::vector<int> deletes = run.deletesOf(0);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_GT(deletes[0], 88 + 28);
    EXPECT_LT(run.lastElementFrame(0), deletes[0]);

    // One colour datagram per element written while confirmed, then one release.
    int colour = 0, release = 0, releaseFrame = -1;
    for (const Datagram& g : run.datagrams) {
        EXPECT_EQ(g.version, 1);
        EXPECT_EQ(g.camera, kCamera);
        EXPECT_EQ(g.id, 0);
        if (g.cls == -1) {
            ++release;
            releaseFrame = g.frame;
            EXPECT_EQ(g.length, 21);
        } else {
            ++colour;
            EXPECT_EQ(g.length, static_cast<int>(21 + g.colours.size()));
            EXPECT_LE(g.frame, deletes[0]);
        }
    }
    EXPECT_EQ(colour, confirmedElements);
    EXPECT_EQ(release, 1);
    EXPECT_LE(releaseFrame, deletes[0]);
    EXPECT_GE(releaseFrame, deletes[0] - 1);
}

// Two people walking towards each other meet in one blob and part again:
// with ObjectMerging on each keeps its id on its own side.
TEST_P(OutdoorPath, TwoPeopleMeetAndPartKeepingTheirIds) {
    QuietLog quiet;
    // Both walk in from outside the scene and meet in its middle at frame 43.
    const auto xa = [](int f) { return 4 * f - 20; };
    const auto xb = [](int f) { return 326 - 4 * f; };
    const auto scene = [&](int f) {
        Blob a{xa(f), 150, 14, 37, 150, 220, 128};  // reddish, walking right
        Blob b{xb(f), 150, 14, 37, 150, 128, 220};  // bluish, walking left
        return std::vector<Blob>{a, b};
    };
    const Playback run(80, scene, keys({{"ObjectMerging", "1"}}));
    // The first elements tell which id walks where.
    std::map<int, int> side;  // id -> +1 walking right, -1 walking left
    for (const FrameResult& r : run.frames)
        for (const Element& e : r.objects)
            if (!side.count(e.id)) side[e.id] = e.x < kW / 2 ? 1 : -1;
    ASSERT_EQ(side.size(), 2u) << "no other id appeared";
    // Well apart again: each id on its own side.
    for (int f = 52; f < 76; ++f) {
        for (const Element& e : run.frames[static_cast<size_t>(f)].objects) {
            const int expected = side[e.id] > 0 ? xa(f) : xb(f);
            EXPECT_NEAR(e.x, expected, 3) << "id " << e.id << " at frame " << f;
        }
        EXPECT_EQ(run.frames[static_cast<size_t>(f)].objects.size(), 2u) << "frame " << f;
    }
    EXPECT_TRUE(run.deletesOf(0).empty());
    EXPECT_TRUE(run.deletesOf(1).empty());
}

// A car drives in, slows to a stop and stands: deleted as stationary 12 s
// after it last moved, its delete written once by the next once-a-second
// check; its release datagram goes out at the deletion.
TEST_P(OutdoorPath, ACarThatStopsBecomesStationary) {
    QuietLog quiet;
    // In from the left at 4 px a frame until frame 40, then 1 px every 4
    // frames (a crawl, slower than 0.2 m/s), standing from frame 60.
    const auto carX = [](int f) {
        if (f <= 40) return 4 * f - 60;
        return 100 + std::min(f - 40, 20) / 4;
    };
    const auto scene = [&](int f) { return std::vector<Blob>{{carX(f), 120, 40, 20, 120, 128, 128}}; };
    const Playback run(200, scene, keys({{"SelectedClass", "vehicle"}, {"BackgroundLengthSecs", "600"}, {"RemoveGhostPixels", "0"}, {"UseMHITime", "1"}, {"MHITime", "600"}}));
    const std::vector<int> deletes = run.deletesOf(0);
    ASSERT_EQ(deletes.size(), 1u);
    // The crawl does not count as moving: the car last moved in frame 43 at
    // the latest (second 107 of the frame times), and goes 12 s later, at the
    // first frame of second 119 (frame 114) or soon after, still in view;
    // the delete comes with a once-a-second check.
    EXPECT_GE(deletes[0], 114);
    EXPECT_LE(deletes[0], 120);
    EXPECT_EQ(deletes[0] % kFps, 0) << "written by the once-a-second check";
    EXPECT_GE(run.lastElementFrame(0), deletes[0] - 1) << "deleted while seen, not for being unseen";
    int releases = 0;
    for (const Datagram& g : run.datagrams)
        if (g.id == 0 && g.cls == -1) {
            ++releases;
            EXPECT_LE(g.frame, deletes[0]);
        }
    EXPECT_EQ(releases, 1);
}

INSTANTIATE_TEST_SUITE_P(BlockAndContour, OutdoorPath, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Contour" : "Block"; });
