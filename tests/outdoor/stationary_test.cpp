// Stationary objects: the snapshot an object deleted for standing still
// leaves behind, the once-a-second correlation check, its one delete element,
// and its end at an analysis-size change.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "outdoor_probe.h"

using namespace lensward;
using namespace lensward::testing;

namespace {

constexpr int kW = 160, kH = 120;
constexpr IppiRect kRect{20, 30, 8, 6};

// Rows 0-3 of the rectangle: a = 100 + 50 p with p = (+1, +1, -1, -1) along
// a row; a current frame b = 100 + s (alpha p + beta q), q = (+1, -1, +1, -1),
// has r^2 = alpha^2 / (alpha^2 + beta^2) against it. Rows 4-5 hold 100 and
// carry the mask value `lowMask`.
struct Scene {
    cv::Mat frame = cv::Mat(kH, kW, CV_8UC1, cv::Scalar(100));
    cv::Mat mask = cv::Mat(kH, kW, CV_8UC1, cv::Scalar(0));

    explicit Scene(int lowMask = 0, bool flat = false) {
        for (int y = 0; y < kRect.height; ++y)
            for (int x = 0; x < kRect.width; ++x) {
                const int p = (x % 4) < 2 ? 1 : -1;
                frame.at<uint8_t>(kRect.y + y, kRect.x + x) = static_cast<uint8_t>(y < 4 && !flat ? 100 + 50 * p : 100);
                mask.at<uint8_t>(kRect.y + y, kRect.x + x) = static_cast<uint8_t>(y < 4 ? 255 : lowMask);
            }
    }
    CStationaryObject make(int64_t lastMove = 1000) const {
        return CStationaryObject(7, kRect, 1, lastMove, frame.data, mask.data, kW);
    }
};

cv::Mat current(int alpha, int beta, int s) {
    cv::Mat b(kH, kW, CV_8UC1, cv::Scalar(100));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < kRect.width; ++x) {
            const int p = (x % 4) < 2 ? 1 : -1;
            const int q = x % 2 == 0 ? 1 : -1;
            b.at<uint8_t>(kRect.y + y, kRect.x + x) = static_cast<uint8_t>(100 + s * (alpha * p + beta * q));
        }
    return b;
}

const cv::Mat kLow = current(1, 2, 25);   // r^2 = 0.2
const cv::Mat kHigh = current(1, 1, 25);  // r^2 = 0.5

// A confirmed, reported car (60, 40, 30, 20), seen in frame `fw`, that last
// moved `unmoved` seconds before it.
alarmInfo* stillCar(OutdoorFixture& f, FrameWork& fw, int unmoved) {
    FrameWork fw0 = f.next();
    alarmInfo* car = f.add(fw0, {60, 40, 30, 20});
    fw = f.next();
    if (!car) return nullptr;
    car->m_bConfirmed = car->m_bReported = true;
    car->m_iClass = 1;
    car->m_iLastFrame = f.e->m_iFrameNumber;
    car->m_llLastMoveTime = fw.m_llSeconds - unmoved;
    return car;
}

// A still car deleted as stationary by the upkeep of frame `fw`: its id, or
// -1 when no single stationary object came of it.
int stationaryCar(OutdoorFixture& f, FrameWork& fw) {
    alarmInfo* car = stillCar(f, fw, 12);
    if (!car) return -1;
    const int id = car->m_iID;
    f.e->UpdateTrackedObjects(&fw);
    return f.e->m_stationary.size() == 1 ? id : -1;
}

}  // namespace

TEST(StationaryObject, GoneAfterMoreThanThreeNetLowChecks) {
    Scene scene;
    CStationaryObject so = scene.make();
    EXPECT_EQ(so.MaskCount(), 32);
    const cv::Mat* checks[] = {&kLow, &kLow, &kHigh, &kLow, &kLow, &kLow};
    const int counts[] = {1, 2, 1, 2, 3, 4};
    for (int i = 0; i < 6; ++i) {
        LogLevels levels(0x10000);
        hostlog::ScopedCapture log;
        const bool gone = so.IsGone(checks[i]->data, kW, 1001 + i);
        EXPECT_EQ(logged(log, 0x10000, checks[i] == &kLow ? "Object   7 Stationary? 0.20" : "Object   7 Stationary? 0.50"),
                  1)
            << "check " << i + 1;
        EXPECT_EQ(so.LowCount(), counts[i]) << "check " << i + 1;
        EXPECT_EQ(gone, i == 5) << "check " << i + 1;
    }
}

TEST(StationaryObject, CorrelationThresholdAndMask) {
    struct Case {
        const char* name;
        int lowMask;
        bool flat;
        cv::Mat frame;
        bool low;
    } cases[] = {
        {"r2 0.36", 0, false, current(3, 4, 12), false},
        {"r2 0.346", 0, false, current(8, 11, 5), true},
        {"same picture", 0, false, Scene().frame, false},
        // Mask values of 5 count in n but not in the sums: with n = 48 the
        // low picture's r^2 becomes 0.558; values of 4 count nowhere.
        {"mask 5 counts in n", 5, false, kLow, false},
        {"mask 4 counts nowhere", 4, false, kLow, true},
        // A flat patch or a flat scene: 0 / 0 is not below the threshold.
        {"flat patch", 0, true, kLow, false},
        {"flat scene", 0, false, cv::Mat(kH, kW, CV_8UC1, cv::Scalar(90)), false},
    };
    for (const Case& c : cases) {
        CStationaryObject so = Scene(c.lowMask, c.flat).make();
        for (int k = 0; k < 3; ++k) EXPECT_FALSE(so.IsGone(c.frame.data, kW, 1001 + k)) << c.name;
        EXPECT_EQ(so.LowCount(), c.low ? 3 : 0) << c.name;
    }
    // r^2 exactly 0.35 is not below it: a = 100 + 10 u, b = a + 10 v with
    // u = (3, -2, -1, 0) and v = (1, 0, 3, -4) along a row (zero sums, u.v =
    // 0) give variances 350 and 1000 and covariance 350, all exact.
    Scene scene;
    cv::Mat now = scene.frame.clone();
    const int u[4] = {3, -2, -1, 0}, v[4] = {1, 0, 3, -4};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < kRect.width; ++x) {
            scene.frame.at<uint8_t>(kRect.y + y, kRect.x + x) = static_cast<uint8_t>(100 + 10 * u[x % 4]);
            now.at<uint8_t>(kRect.y + y, kRect.x + x) = static_cast<uint8_t>(100 + 10 * (u[x % 4] + v[x % 4]));
        }
    CStationaryObject at = scene.make();
    for (int k = 0; k < 3; ++k) at.IsGone(now.data, kW, 1001 + k);
    EXPECT_EQ(at.LowCount(), 0) << "r2 0.35";
}

// Two hours after the object last moved it is gone whatever it looks like;
// gone at its first check, its delete element is written then.
TEST(StationaryObject, TwoHourRuleAndTheDeleteWrittenOnce) {
    Scene scene;
    CStationaryObject kept = scene.make(1000);
    EXPECT_FALSE(kept.IsGone(scene.frame.data, kW, 8200));
    EXPECT_TRUE(kept.IsGone(scene.frame.data, kW, 8201));

    CStationaryObject so = scene.make(1000);
    EXPECT_EQ(so.GetXML(1001), "<delete id='7'/>");
    EXPECT_EQ(so.GetXML(1002), "");
    EXPECT_EQ(so.OnDelete(), "");

    CStationaryObject early = scene.make(1000);
    EXPECT_EQ(early.OnDelete(), "<delete id='7'/>") << "gone before any check wrote it";
    // A first check at second 0 still counts as sent.
    CStationaryObject zero = scene.make(0);
    EXPECT_EQ(zero.GetXML(0), "<delete id='7'/>");
    EXPECT_EQ(zero.GetXML(1), "");
}

// A confirmed car unmoved for 12 s is deleted as stationary: no pending id,
// and the next once-a-second check writes its delete exactly once.
TEST(StationaryObject, ConfirmedCarStillForTwelveSeconds) {
    for (int unmoved : {11, 12}) {
        OutdoorFixture f;
        FrameWork fw;
        alarmInfo* car = stillCar(f, fw, unmoved);
        ASSERT_TRUE(car);
        const int id = car->m_iID;
        f.e->UpdateTrackedObjects(&fw);
        EXPECT_TRUE(f.e->m_pendingDeleteIds.empty());
        EXPECT_EQ(deletesOf(f.doc(), id), 0);
        if (unmoved == 11) {
            EXPECT_EQ(f.inUse(), 1);
            EXPECT_TRUE(f.e->m_stationary.empty());
            continue;
        }
        EXPECT_EQ(f.inUse(), 0);
        ASSERT_EQ(f.e->m_stationary.size(), 1u);
        const IppiRect r = f.e->m_stationary[0]->Rect();
        EXPECT_TRUE(r.x == 60 && r.y == 40 && r.width == 30 && r.height == 20);
        int deletes = 0;
        for (int s = 0; s < 5; ++s) {
            f.data.SetXML("");
            f.e->ProcessStationaryObjects(&f.data, fw.m_llSeconds + 1 + s);
            deletes += deletesOf(f.doc(), id);
        }
        EXPECT_EQ(deletes, 1);
        EXPECT_EQ(f.e->m_stationary.size(), 1u) << "its place still looks the same";
        // Two hours on it is gone, and says nothing more.
        f.data.SetXML("");
        f.e->ProcessStationaryObjects(&f.data, car->m_llLastMoveTime + 7201);
        EXPECT_EQ(f.doc(), "");
        EXPECT_TRUE(f.e->m_stationary.empty());
    }
}

// The checks' log lines; an object gone at its first check (its frame time
// jumped two hours on) still writes its delete, once.
TEST(StationaryObject, GoneAtItsFirstCheckStillReportsItsDelete) {
    for (bool jump : {false, true}) {
        OutdoorFixture f;
        FrameWork fw;
        const int id = stationaryCar(f, fw);
        ASSERT_GE(id, 0);
        const int64_t lastMove = fw.m_llSeconds - 12;
        const int64_t at = jump ? lastMove + 7201 : fw.m_llSeconds + 1;
        f.data.SetXML("");
        LogLevels levels(0x10000);
        hostlog::ScopedCapture log;
        f.e->ProcessStationaryObjects(&f.data, at);
        EXPECT_EQ(deletesOf(f.doc(), id), 1) << jump;
        EXPECT_EQ(f.e->m_stationary.size(), jump ? 0u : 1u);
        const std::string sid = std::to_string(id);
        EXPECT_EQ(logged(log, 0x10000, "Processing stationary objects..."), 1);
        EXPECT_EQ(logged(log, 0x10000, "Processing stationary object " + sid + ", stationary for ?? seconds"), 1);
        if (jump) {
            EXPECT_EQ(logged(log, 0x10000, "deleteing stationary object " + sid), 1);
        } else {
            EXPECT_EQ(logged(log, 0x10000, "stationary objed " + sid + ": iSeconds is 13, iSent is " +
                                               std::to_string(at)),
                      1);
            EXPECT_EQ(logged(log, 0x10000, "object " + sid + " stationary for 13 seconds"), 1);
        }
    }
}

// Without a place inside the image no stationary object can be made: the
// deletion is then reported as any other.
TEST(StationaryObject, NoSnapshotOutsideTheImage) {
    for (const IppiRect r : {IppiRect{200, 200, 10, 10}, IppiRect{60, 40, 0, 0}}) {
        OutdoorFixture f;
        FrameWork fw;
        alarmInfo* car = stillCar(f, fw, 12);
        ASSERT_TRUE(car);
        car->m_path.back().m_rect = r;
        f.e->UpdateTrackedObjects(&fw);
        EXPECT_EQ(f.inUse(), 0);
        EXPECT_TRUE(f.e->m_stationary.empty());
        EXPECT_EQ(f.e->m_pendingDeleteIds, (std::vector<int32_t>{car->m_iID}));
    }
}

// An analysis-size change ends the stationary objects; one whose delete was
// not written yet has it written with the next frame.
TEST(StationaryObject, DroppedAtAnAnalysisSizeChange) {
    for (bool checked : {false, true}) {
        OutdoorFixture f;
        FrameWork fw;
        const int id = stationaryCar(f, fw);
        ASSERT_GE(id, 0);
        if (checked) f.e->ProcessStationaryObjects(&f.data, fw.m_llSeconds + 1);

        f.cfg->SetAnalysisSize(200, 100);
        f.e->SettingsChanged(f.cfg.get());
        EXPECT_TRUE(f.e->m_stationary.empty());
        const auto& p = f.e->m_pendingDeleteIds;
        EXPECT_EQ(std::count(p.begin(), p.end(), id), checked ? 0 : 1);
    }
}
