// The engine's own motion step end to end in each run mode with a tracker: a
// plain TrackerBaseEngine with its Gaussian background model, extraction,
// segmentation, tracker and real-size classifier is driven through Process
// with generated frames of two people who walk towards each other, meet,
// part and leave, and its frame documents are read back.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/dll_data.h"

using namespace lensward;

namespace {

constexpr int kW = 320, kH = 240, kFps = 5;
// The floor and both shades of the clothes lie in 26..127, the grey values
// the head-shoulder test's profiles count, so its profiles are flat.
constexpr uint8_t kFloor = 30, kShadeA = 100, kShadeB = 120;
// A person: a 10 x 15 head over a 30 x 60 body, feet on row 224. With the
// default calibration the 30 x 75 box measures 0.37 x 2.2 m.
constexpr int kPersonW = 30, kPersonH = 75, kPersonTop = 150, kHeadH = 15, kHeadLeft = 10, kHeadW = 10;
constexpr int kWarmUp = 10, kApproach = 25, kMeeting = kFps, kSpeed = 4, kFrames = kWarmUp + 120;

// Left edge of a person in frame n, -1 when not in the picture: after the
// warm-up it walks 4 pixels a frame for 25 frames to `meet`, stands a second
// there, turns round and walks back until it crosses the border.
struct Walk {
    int meet;
    int dir;  // +1: walks right to the meeting place
    int at(int n) const {
        const int t = n - kWarmUp;
        if (t < 0) return -1;
        int x;
        if (t <= kApproach)
            x = meet - dir * kSpeed * (kApproach - t);
        else if (t <= kApproach + kMeeting)
            x = meet;
        else
            x = meet - dir * kSpeed * (t - kApproach - kMeeting);
        return x < 0 || x + kPersonW > kW ? -1 : x;
    }
};

void paintPerson(uint8_t* luma, int x) {
    for (int y = kPersonTop; y < kPersonTop + kPersonH; ++y)
        for (int c = 0; c < kPersonW; ++c) {
            if (y < kPersonTop + kHeadH && (c < kHeadLeft || c >= kHeadLeft + kHeadW)) continue;
            // Stripes of 4 columns: walking 4 pixels a frame changes every
            // covered pixel, so the change history keeps the person.
            luma[static_cast<size_t>(y) * kW + static_cast<size_t>(x + c)] = (c / 4) % 2 ? kShadeB : kShadeA;
        }
}

struct Element {
    bool object;  // else a delete element
    int id;
    IppiRect rect;
    std::string cls;
    int confidence;
};

std::vector<Element> parse(const char* xml) {
    std::vector<Element> out;
    pugi::xml_document doc;
    if (!doc.load_string(xml)) {
        ADD_FAILURE() << "not a document: " << xml;
        return out;
    }
    for (pugi::xml_node n : doc.child("frame").children()) {
        Element e{std::string(n.name()) == "object", n.attribute("id").as_int(-2), {0, 0, 0, 0}, "",
                  n.attribute("confidence").as_int(-1)};
        if (e.object) {
            const pugi::xml_node r = n.child("rect");
            e.rect = {r.attribute("x").as_int(), r.attribute("y").as_int(), r.attribute("width").as_int(),
                      r.attribute("height").as_int()};
            e.cls = n.child_value("class");
        } else {
            EXPECT_EQ(std::string(n.name()), "delete");
        }
        out.push_back(e);
    }
    return out;
}

using Keys = std::vector<std::pair<std::string, std::string>>;

// The frame documents of one run of the two people's walks.
std::vector<std::vector<Element>> play(const std::string& runMode, const Keys& keys, const Walk people[2]) {
    DllConfigDataAlg_5_0 cfg;
    cfg.SetAnalysisSize(kW, kH);
    cfg.SetFrameRate(kFps);
    // 5 m are 201 pixels at the people's feet: the angled camera model's
    // person there is 20 x 75.
    cfg.SetPerspective(0, 100, 240, 208);
    cfg.m_cameraState.m_iCameraId = 41;
    cfg.SetIniString("RunMode", runMode);
    for (const auto& [k, v] : keys) cfg.SetIniString(k, v);
    int status = 0;
    auto engine = std::make_unique<TrackerBaseEngine>(&cfg, &status, false);
    std::vector<std::vector<Element>> documents;
    for (int n = 0; n < kFrames; ++n) {
        DllData frame(kW, kH);
        std::memset(frame.GetImage(), kFloor, static_cast<size_t>(kW) * kH);
        for (int p = 0; p < 2; ++p)
            if (people[p].at(n) >= 0) paintPerson(frame.GetImage(), people[p].at(n));
        frame.SetTime(10000000 + int64_t{n} * 10000000 / kFps);
        engine->Process(&frame);
        documents.push_back(parse(frame.GetXML()));
    }
    return documents;
}

// Each person gets one id that it keeps: every object element is a Person
// with full confidence; the first is written in frame warm-up + fps - 1, when
// the record created in the person's first frame holds fps boxes, with its
// whole path of fps boxes; the newest box of an id in each frame lies on its
// own person (its left edge the nearer one, within half a person's width);
// and the id is deleted once, after the person has left and at
// most 5 fps + 1 frames later (the staleness limit), with nothing written
// for it afterwards.
void expectTwoPeopleTracked(const std::vector<std::vector<Element>>& documents, const Walk people[2]) {
    std::map<int, int> personOf;  // id -> person
    std::map<int, int> deletedAt, lastObjectAt;
    for (int n = 0; n < kFrames; ++n) {
        std::map<int, IppiRect> newest;
        std::map<int, int> count;
        for (const Element& e : documents[static_cast<size_t>(n)]) {
            if (!e.object) {
                EXPECT_EQ(deletedAt.count(e.id), 0u) << "id " << e.id << " deleted twice";
                deletedAt[e.id] = n;
                continue;
            }
            EXPECT_EQ(e.cls, "Person") << "frame " << n << " id " << e.id;
            EXPECT_EQ(e.confidence, 100) << "frame " << n << " id " << e.id;
            EXPECT_EQ(deletedAt.count(e.id), 0u) << "id " << e.id << " written after its delete";
            newest[e.id] = e.rect;
            ++count[e.id];
            lastObjectAt[e.id] = n;
        }
        for (const auto& [id, r] : newest) {
            // The person whose left edge is nearer the box's.
            int nearest = -1, gap = kW;
            for (int p = 0; p < 2; ++p) {
                const int x = people[p].at(n);
                if (x >= 0 && std::abs(r.x - x) < gap) {
                    gap = std::abs(r.x - x);
                    nearest = p;
                }
            }
            ASSERT_GE(nearest, 0) << "frame " << n << ": id " << id << " written with nobody in the picture";
            // The corner filters lag behind a person who turns round.
            EXPECT_LE(gap, kPersonW / 2) << "frame " << n << " id " << id;
            EXPECT_EQ(r.y, kPersonTop + 1) << "frame " << n << " id " << id;
            if (personOf.count(id) == 0) {
                personOf[id] = nearest;
                EXPECT_EQ(n, kWarmUp + kFps - 1) << "id " << id << " first written";
                EXPECT_EQ(count[id], kFps) << "id " << id << ": its whole path first";
            }
            EXPECT_EQ(personOf[id], nearest) << "frame " << n << ": id " << id << " changed person";
        }
    }
    ASSERT_EQ(personOf.size(), 2u) << "one id for each person";
    EXPECT_NE(personOf.begin()->second, personOf.rbegin()->second);
    for (const auto& [id, p] : personOf) {
        int lastInPicture = -1;
        for (int n = 0; n < kFrames; ++n)
            if (people[p].at(n) >= 0) lastInPicture = n;
        ASSERT_EQ(deletedAt.count(id), 1u) << "id " << id << " never deleted";
        EXPECT_GT(deletedAt[id], lastInPicture) << "id " << id;
        EXPECT_LE(deletedAt[id], lastInPicture + 5 * kFps + 1) << "id " << id;
        EXPECT_GT(deletedAt[id], lastObjectAt[id]);
    }
    EXPECT_EQ(deletedAt.size(), 2u) << "no other record was reported deleted";
}

}  // namespace

// Side by side 2 pixels apart: each blob near the other's prediction, but
// each covering its own.
TEST(RunModesEndToEnd, Blob) {
    const Walk people[2] = {{120, +1}, {152, -1}};
    expectTwoPeopleTracked(play("Blob", {}, people), people);
}

// The overhead camera model told that a person is 30 x 75 everywhere.
TEST(RunModesEndToEnd, Overhead) {
    const Walk people[2] = {{120, +1}, {152, -1}};
    const Keys person{{"Ctr", "145,150,30,75"}, {"Vert", "145,0,30,75"}, {"Horz", "250,150,30,75"}};
    expectTwoPeopleTracked(play("Overhead", person, people), people);
}

// Here they meet closer, their bodies overlapping by 10 pixels in one blob;
// the angled segmentation cuts it at the valley between the two heads.
TEST(RunModesEndToEnd, Angled) {
    const Walk people[2] = {{120, +1}, {140, -1}};
    expectTwoPeopleTracked(play("Angled", {}, people), people);
}
