// Foreground confirmation of alarm objects, driven through the record's
// update as the matching drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "alarm_fixture.h"

namespace lensward::testing {
namespace {

std::map<std::string, int> summaryFlags(const std::string& line);

// A w x h track starting at (10, 20) that moves (dx, dy) px in every frame
// for up to `updates` frames; the number of the first update after which it
// is confirmed, or -1.
int firstConfirmed(AlarmFixture& f, int dx, int dy, int updates, int w = 20, int h = 30) {
    alarmInfo& a = f.start(0, {10, 20, w, h});
    for (int k = 1; k <= updates; ++k) {
        f.update(0, {10 + dx * k, 20 + dy * k, w, h}, k);
        if (a.m_bConfirmed) return k;
    }
    return -1;
}

// A 20 x 30 track moving 3 px a frame at P = 100 passes every test once it
// is more than 20 px from its start (update 7: 21 px); at 2 px a frame that
// is update 11, at 1 px update 21.
TEST(AlarmConfirm, StraightTrackIsConfirmedOnceFarEnoughFromItsStart) {
    struct Case {
        int dx, dy;
        int first;
    };
    for (const Case& c : {Case{3, 0, 7}, Case{2, 0, 11}, Case{1, 0, 21}, Case{-3, 0, 7}}) {
        AlarmFixture f;
        EXPECT_EQ(firstConfirmed(f, c.dx, c.dy, 25), c.first) << c.dx;
    }
}

// The Part's worked track: 25 frames, 72 px from the start, every test
// passes but the velocity-spread test on the coordinate that never moves
// (0 / 0 is no ratio); its running-variance twin passes instead.
TEST(AlarmConfirm, SummaryOfAPassingTrack) {
    TraceCapture log;
    AlarmFixture f;
    alarmInfo& a = f.start(0, {10, 20, 20, 30});
    for (int k = 1; k <= 24; ++k) f.update(0, {10 + 3 * k, 20, 20, 30}, k);
    EXPECT_TRUE(a.m_bConfirmed);
    EXPECT_NE(log.last("FG Test2:").find("bDObjSize1, NF1 DS1 D21 AC1 Df1 ACL1 SP1 W1 H1 N11 N21 SdVel0 SdSp1 "
                                          "SdVal21 SdSpd21"),
              std::string::npos)
        << log.last("FG Test2:");
    EXPECT_NE(log.last("FG Check:").find("iPerspectiveLength 100"), std::string::npos);
    EXPECT_NE(log.last("FG TestB").find("-> Y"), std::string::npos);
}

// A track with 3 path entries is not tested; with 4 it is: with
// MakeAllObjectsFG a jittering track that fails the tests is confirmed at
// its first update with 4 entries.
TEST(AlarmConfirm, MakeAllObjectsFGConfirmsAtFourEntries) {
    for (const bool all : {false, true}) {
        TraceCapture log;
        AlarmFixture f({{"MakeAllObjectsFG", all ? "1" : "0"}});
        alarmInfo& a = f.start(0, {40, 20, 20, 30});
        f.update(0, {40, 20, 21, 30}, 1);
        f.update(0, {40, 20, 20, 30}, 2);
        EXPECT_FALSE(a.m_bConfirmed);
        EXPECT_EQ(log.last("FG Test2:"), "") << "3 entries: not tested";
        f.update(0, {40, 20, 21, 30}, 3);
        EXPECT_EQ(a.m_bConfirmed, all);
        EXPECT_NE(log.last("FG Test2:").find("DS0"), std::string::npos);
        EXPECT_NE(log.last("FG TestA").find(all ? "-> Y" : "-> N"), std::string::npos);
        for (int k = 4; k <= 12; ++k) f.update(0, {40, 20, 20 + k % 2, 30}, k);
        EXPECT_EQ(a.m_bConfirmed, all);
    }
}

// Four updates 4 frames apart (NF fails: unseen more than 3 frames), then
// one in the next frame that moves (4, down) px. Turning down 20 px the
// direction is 0.51 rad from the course; 30 px is 0.69 rad: only the
// direction-change test fails.
TEST(AlarmConfirm, SharpTurnFailsTheDirectionChangeTest) {
    struct Case {
        int down;
        bool confirmed;
        const char* flags;
    };
    const Case cases[] = {
        {0, true, "bDObjSize1, NF1 DS1 D21 AC1 Df1 ACL1 SP1 W1 H1 N11 N21 SdVel0 SdSp1 SdVal21 SdSpd21"},
        {20, true, "bDObjSize1, NF1 DS1 D21 AC1 Df1 ACL1 SP1 W1 H1 N11 N21 SdVel1 SdSp1 SdVal21 SdSpd21"},
        {30, false, "bDObjSize1, NF1 DS1 D21 AC1 Df0 ACL1 SP1 W1 H1 N11 N21 SdVel1 SdSp1 SdVal21 SdSpd21"},
    };
    for (const Case& c : cases) {
        TraceCapture log;
        AlarmFixture f;
        alarmInfo& a = f.start(0, {0, 20, 20, 30});
        for (int k = 1; k <= 5; ++k) f.update(0, {16 * k, 20, 20, 30}, 4 * k);
        EXPECT_FALSE(a.m_bConfirmed);
        EXPECT_NE(log.last("FG Test2:").find("NF0"), std::string::npos);
        f.update(0, {84, 20 + c.down, 20, 30}, 21);
        EXPECT_EQ(a.m_bConfirmed, c.confirmed) << c.down;
        EXPECT_NE(log.last("FG Test2:").find(c.flags), std::string::npos) << log.last("FG Test2:");
    }
}

// With Boats the speed must lie between 1 and 4 px a frame: 5 px fails only
// that test; 3 px is confirmed as without Boats.
TEST(AlarmConfirm, BoatsSpeedBand) {
    struct Case {
        int dx;
        int first;
    };
    for (const Case& c : {Case{3, 7}, Case{5, -1}}) {
        TraceCapture log;
        AlarmFixture f({{"Boats", "1"}});
        EXPECT_EQ(firstConfirmed(f, c.dx, 0, 25), c.first) << c.dx;
        if (c.first < 0) {
            EXPECT_NE(log.last("FG Test2:").find(
                          "bDObjSize1, NF1 DS1 D21 AC1 Df1 ACL1 SP0 W1 H1 N11 N21 SdVel0 SdSp1 SdVal21 SdSpd21"),
                      std::string::npos)
                << log.last("FG Test2:");
        }
        EXPECT_EQ(log.last("bSP:"), "") << "no SP log with Boats";
        if (c.first > 0) {
            // Once confirmed, Boats runs no more tests.
            const size_t tests = log.at(0x800).size();
            f.update(0, {10 + 3 * (c.first + 1), 20, 20, 30}, c.first + 1);
            for (size_t i = tests; i < log.at(0x800).size(); ++i)
                EXPECT_EQ(log.at(0x800)[i].find("FG "), std::string::npos) << log.at(0x800)[i];
        }
    }
}

// Boats: the distance from the start must exceed P / 32 in integers. A
// 3 px a frame track after 4 updates is 12 px away along the row, 12.04 px
// when it stepped 1 px down at the second update.
TEST(AlarmConfirm, BoatsTravelAgainstP32) {
    struct Case {
        bool stepDown;
        int P;
        int pass;
    };
    for (const Case& c : {Case{false, 384, 0}, Case{false, 383, 1}, Case{true, 400, 1}}) {
        TraceCapture log;
        AlarmFixture f({{"Boats", "1"}}, c.P);
        f.start(0, {10, 20, 20, 30});
        for (int k = 1; k <= 4; ++k) f.update(0, {10 + 3 * k, 20 + (c.stepDown && k >= 2 ? 1 : 0), 20, 30}, k);
        EXPECT_EQ(summaryFlags(log.last("FG Test2:")).at("SP"), c.pass) << c.P << " " << c.stepDown;
    }
}

// Boats off, a slow track (1 px every 2 frames: 0.5 px a frame) passes the
// speed test only with more than 15 path entries and more than P / 8 (in
// integers) from its start; one variant steps 1 px down at the second update.
TEST(AlarmConfirm, SlowTrackNeedsLengthAndTravel) {
    struct Case {
        int updates;
        bool stepDown;
        int P;
        int pass;
        const char* why;
    };
    const Case cases[] = {
        {15, false, 100, 1, "16 entries, 15 px > 12"},
        {14, false, 100, 0, "15 entries"},
        {15, false, 120, 0, "15 px = P / 8"},
        {15, true, 124, 1, "15.03 px > 124 / 8 = 15"},
    };
    for (const Case& c : cases) {
        TraceCapture log;
        AlarmFixture f({}, c.P);
        f.start(0, {10, 20, 20, 30});
        for (int k = 1; k <= c.updates; ++k)
            f.update(0, {10 + k, 20 + (c.stepDown && k >= 2 ? 1 : 0), 20, 30}, 2 * k);
        EXPECT_EQ(summaryFlags(log.last("FG Test2:")).at("SP"), c.pass) << c.why;
    }
}

// Boats: a track that drifts down the image (|avg dy| >= 0.15) fails; one
// 50 px high passes the tall test 4 P.
TEST(AlarmConfirm, BoatsDriftAndHeight) {
    AlarmFixture boats({{"Boats", "1"}});
    EXPECT_EQ(firstConfirmed(boats, 3, 1, 25), -1);
    AlarmFixture tall({{"Boats", "1"}}, 40);
    EXPECT_EQ(firstConfirmed(tall, 3, 0, 25, 20, 50), 7) << "50 px < 4 x 40";
    AlarmFixture plain({}, 40);
    EXPECT_EQ(firstConfirmed(plain, 3, 0, 25, 20, 50), -1) << "50 px is not under P = 40";
}

// With UseMinTravel the centre must travel more than the object's size
// (width at most P / 5, height at most 2 P / 5), or with MinTravelDist t
// more than t metres across (t P / 5 px) or 2 t down.
TEST(AlarmConfirm, MinimumTravel) {
    struct Case {
        const char* t;
        int P, w;
        int dx, dy;
        int first;
        const char* why;
    };
    const Case cases[] = {
        {"0", 100, 20, 3, 0, 7, "travel 21 > 20 px wide (and 21 px from the start)"},
        {"0", 250, 40, 3, 0, 14, "travel 42 > 40 px wide"},
        {"0", 250, 60, 3, 0, 17, "travel 51 > 50 = P / 5"},
        {"0", 250, 20, 0, 3, 11, "travel 33 > 30 px high"},
        {"0.5", 250, 20, 3, 0, 9, "travel 27 > 25 = 0.5 m across"},
        {"0.5", 250, 20, 0, 3, 17, "travel 51 > 50 = 1 m down"},
        {"0", 250, 21, 3, 0, 8, "travel 21 = 21 px wide is not enough"},
        {"0.5", 250, 20, 5, 0, 6, "travel 25 = 0.5 m across is not enough"},
        {"0.5", 250, 20, 0, 5, 11, "travel 50 = 1 m down is not enough"},
    };
    for (const Case& c : cases) {
        AlarmFixture f({{"UseMinTravel", "1"}, {"MinTravelDist", c.t}}, c.P);
        EXPECT_EQ(firstConfirmed(f, c.dx, c.dy, 30, c.w), c.first) << c.why;
    }
    AlarmFixture off({{"UseMinTravel", "0"}, {"MinTravelDist", "0.5"}}, 250);
    EXPECT_EQ(firstConfirmed(off, 0, 3, 30), 7) << "off: no travel rule";
}

// The sixteen results of a "FG Test2" summary line by name.
std::map<std::string, int> summaryFlags(const std::string& line) {
    std::map<std::string, int> flags;
    const size_t at = line.find("FG Test2: ");
    if (at == std::string::npos) return flags;
    std::istringstream in(line.substr(at + 10));
    std::string token;
    while (in >> token) {
        if (!token.empty() && token.back() == ',') token.pop_back();
        if (token.size() < 2) continue;
        flags[token.substr(0, token.size() - 1)] = token.back() - '0';
    }
    return flags;
}

// One test's threshold at a time: a w x h track moving 3 px a frame for
// `run` updates, a field set by hand, and one more update `dt` frames later
// (3 px a frame again). At the last update the path holds run + 2 entries.
TEST(AlarmConfirm, EachTestsThreshold) {
    struct Case {
        const char* flag;
        int run, dt, w, h;
        std::function<void(alarmInfo&)> poke;
        int pass;
        const char* why;
        bool boats = false;
    };
    auto none = [](alarmInfo&) {};
    // Sums of dx and dy of 7 and 10 before the last update, with these squares.
    auto velocitySums = [](double sqrX, double sqrY) {
        return [=](alarmInfo& a) {
            a.m_dMeanVelocityX = 7;
            a.m_dMeanVelocitySqrX = sqrX;
            a.m_dMeanVelocityY = 10;
            a.m_dMeanVelocitySqrY = sqrY;
        };
    };
    const Case cases[] = {
        {"NF", 5, 2, 20, 30, none, 1, "unseen 2 frames, 7 entries, 20 px wide"},
        {"NF", 5, 3, 20, 30, none, 1, "unseen 3 frames"},
        {"NF", 5, 4, 20, 30, none, 0, "unseen 4 frames"},
        {"NF", 4, 2, 20, 30, none, 0, "6 entries"},
        {"NF", 5, 2, 40, 30, none, 0, "40 px wide"},
        {"DS", 10, 1, 20, 30, [](alarmInfo& a) { a.m_avgSpeedX = 9; }, 1, "33 px > 4 x 7.8"},
        {"DS", 10, 1, 20, 30, [](alarmInfo& a) { a.m_avgSpeedX = 10; }, 0, "33 px < 4 x 8.6"},
        {"DS", 10, 1, 20, 30, [](alarmInfo& a) { a.m_avgSpeedX = 9.5625; }, 0, "33 px = 4 x 8.25"},
        {"DS", 10, 1, 20, 30, [](alarmInfo& a) { a.m_avgSpeedX = 5.5, a.m_avgSpeedY = 6.25; }, 1,
         "33 px > 4 x |(5, 5)|"},
        {"D2", 9, 1, 120, 30, none, 0, "30 px = 120 / 4"},
        {"D2", 9, 1, 116, 30, none, 1, "30 px > 116 / 4"},
        {"AC", 8, 1, 20, 30, [](alarmInfo& a) { a.m_dAngleChange = 0.99; }, 1, "0.792 < 0.8"},
        {"AC", 8, 1, 20, 30, [](alarmInfo& a) { a.m_dAngleChange = 1.0; }, 0, "0.8, 10 entries"},
        {"AC", 9, 1, 20, 30, [](alarmInfo& a) { a.m_dAngleChange = 1.4; }, 1, "1.12 < 1.2 with 11 entries"},
        {"AC", 9, 1, 20, 30, [](alarmInfo& a) { a.m_dAngleChange = 1.5; }, 0, "1.2"},
        {"AC", 9, 1, 20, 30, [](alarmInfo& a) { a.m_dAngleChange = 1.4999999999999998; }, 0, "1.2 exactly"},
        // Moving along the row (angle 0): this update's change is the last angle set.
        {"Df", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dLastAngle = 0.59; }, 1, "change 0.59"},
        {"Df", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dLastAngle = 0.6; }, 0, "change 0.6"},
        {"Df", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dLastAngle = -0.62; }, 0, "change 0.62"},
        {"ACL", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dAngleChangeLast = 0.79; }, 1, "previous change 0.79"},
        {"ACL", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dAngleChangeLast = 0.8; }, 0, "previous change 0.8"},
        {"W", 4, 1, 199, 30, none, 1, "199 < 2 P"},
        {"W", 4, 1, 200, 30, none, 0, "200 = 2 P"},
        {"H", 4, 1, 20, 99, none, 1, "99 < P"},
        {"H", 4, 1, 20, 100, none, 0, "100 = P"},
        {"N1", 8, 1, 20, 30, [](alarmInfo& a) { a.m_iNumAngleOver10 = 4; }, 1, "4 <= 4 x 10 / 10"},
        {"N1", 8, 1, 20, 30, [](alarmInfo& a) { a.m_iNumAngleOver10 = 5; }, 0, "5 > 4"},
        {"N2", 8, 1, 20, 30, [](alarmInfo& a) { a.m_iNumAngleOver20 = 2; }, 1, "2 <= 2 x 10 / 10"},
        {"N2", 8, 1, 20, 30, [](alarmInfo& a) { a.m_iNumAngleOver20 = 3; }, 0, "3 > 2"},
        {"N1", 2, 1, 20, 30, [](alarmInfo& a) { a.m_iNumAngleOver10 = 2; }, 0, "2 > 4 x 4 / 10 = 1"},
        {"N2", 2, 1, 20, 30, [](alarmInfo& a) { a.m_iNumAngleOver20 = 1; }, 0, "1 > 2 x 4 / 10 = 0"},
        // The sums of dy: mean 1 over 10 entries, so yRatio = (sum dy^2 / 10 - 1) / 10.
        {"SdVel", 8, 1, 20, 30, [](alarmInfo& a) { a.m_dMeanVelocityY = 10, a.m_dMeanVelocitySqrY = 200; }, 1,
         "yRatio 1.9"},
        {"SdVel", 8, 1, 20, 30, [](alarmInfo& a) { a.m_dMeanVelocityY = 10, a.m_dMeanVelocitySqrY = 210; }, 0,
         "yRatio 2.0"},
        // The same for x (the update adds 3 and 9), with yRatio 0, 1.5 or 1.9.
        {"SdVel", 8, 1, 20, 30, velocitySums(191, 10), 1, "xRatio 1.9, yRatio 0"},
        {"SdVel", 8, 1, 20, 30, velocitySums(201, 10), 0, "xRatio 2.0, yRatio 0"},
        {"SdVel", 8, 1, 20, 30, velocitySums(141, 200), 1, "xRatio 1.4, yRatio 1.9"},
        {"SdVel", 8, 1, 20, 30, velocitySums(151, 200), 0, "xRatio 1.5, yRatio 1.9"},
        {"SdVel", 8, 1, 20, 30, velocitySums(191, 160), 0, "xRatio 1.9, yRatio 1.5"},
        // Running variances after the update: half the value set, running means 3 and 0.
        {"SdVal2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarVelocityX = 179; }, 1, "a 1.99"},
        {"SdVal2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarVelocityX = 180; }, 0, "a 2.0"},
        {"SdVal2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarVelocityY = 19; }, 1, "b 1.9"},
        {"SdVal2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarVelocityY = 20; }, 0, "b 2.0"},
        {"SdVal2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarVelocityX = 144, a.m_dVarVelocityY = 14; }, 1,
         "a 1.6, b 1.4"},
        {"SdVal2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarVelocityX = 144, a.m_dVarVelocityY = 16; }, 0,
         "a 1.6, b 1.6"},
        // Running mean 0.6 x 0 + 0.4 x 3 = 1.2: divided by 1.2^2, not by 1.
        {"SdVal2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dRunVelocityX = 0, a.m_dVarVelocityX = 21; }, 0,
         "a = (4.5 + 10.5) / 1.44 / 5 = 2.08"},
        // v = (value set / 2) / 3^2.
        {"SdSpd2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 8.8; }, 1, "v 0.49, 6 entries"},
        {"SdSpd2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 9; }, 0, "v 0.5, 6 entries"},
        {"SdSpd2", 5, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 35.8; }, 1, "v 1.99, 7 entries"},
        {"SdSpd2", 5, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 36; }, 0, "v 2.0, 7 entries"},
        {"SdSpd2", 9, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 71; }, 1, "v 3.94, 11 entries"},
        {"SdSpd2", 9, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 72; }, 0, "v 4.0, 11 entries"},
        {"SdSpd2", 19, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 287; }, 1, "v 15.9, 21 entries"},
        {"SdSpd2", 19, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 288; }, 0, "v 16.0, 21 entries"},
        {"SdSpd2", 8, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 54; }, 0, "v 3.0, 10 entries"},
        {"SdSpd2", 18, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 144; }, 0, "v 8.0, 20 entries"},
        {"SdSpd2", 19, 1, 20, 30, [](alarmInfo& a) { a.m_dRunSpeed = 0, a.m_dVarSpeed = 47; }, 0,
         "v = (4.5 + 23.5) / 1.2^2 = 19.4, 21 entries"},
        // Boats off: speed over 1, or more than 5 entries and over 1 down the image.
        {"SP", 2, 1, 20, 30, [](alarmInfo& a) { a.m_avgSpeedX = 0.5; }, 0, "speed 1.0, 4 entries"},
        {"SP", 4, 1, 20, 30, [](alarmInfo& a) { a.m_avgSpeedX = -0.75, a.m_avgSpeedY = 1.25; }, 0,
         "1.0 down the image, 6 entries"},
        // Boats: 1 < speed < 4, drift under 0.15 px a frame either way, height under 4 P.
        {"SP", 4, 1, 20, 30, none, 1, "Boats: 3 px a frame", true},
        {"SP", 4, 1, 20, 30, [](alarmInfo& a) { a.m_avgSpeedX = 0.5; }, 0, "Boats: speed 1.0", true},
        {"SP", 4, 1, 20, 30, [](alarmInfo& a) { a.m_avgSpeedX = 4.25; }, 0, "Boats: speed 4.0", true},
        {"SP", 4, 1, 20, 30, [](alarmInfo& a) { a.m_avgSpeedY = 0.18749999999999997; }, 0, "Boats: drift 0.15",
         true},
        {"SP", 4, 1, 20, 30, [](alarmInfo& a) { a.m_avgSpeedY = -0.25; }, 0, "Boats: drift 0.2 up", true},
        {"SP", 4, 1, 20, 30, [](alarmInfo& a) { a.m_avgSpeedY = -0.175; }, 1, "Boats: drift 0.14 up", true},
        {"H", 4, 1, 20, 400, none, 0, "Boats: 400 = 4 P", true},
        {"H", 4, 1, 20, 399, none, 1, "Boats: 399 < 4 P", true},
    };
    for (const Case& c : cases) {
        TraceCapture log;
        AlarmFixture f({{"Boats", c.boats ? "1" : "0"}});
        alarmInfo& a = f.start(0, {10, 20, c.w, c.h});
        for (int k = 1; k <= c.run; ++k) f.update(0, {10 + 3 * k, 20, c.w, c.h}, k);
        c.poke(a);
        const int last = c.run + c.dt;
        f.update(0, {10 + 3 * last, 20, c.w, c.h}, last);
        const auto flags = summaryFlags(log.last("FG Test2:"));
        ASSERT_EQ(flags.size(), 16u) << log.last("FG Test2:");
        EXPECT_EQ(flags.at(c.flag), c.pass) << c.flag << ": " << c.why;
    }
}

// The sensitivity factor F = (0.5 / FGSensitivity)^4 scales the travel the
// D2 test asks for: at 0.25 (F = 16) a 20 px wide track must go 1280 px.
// At 0.42 (F = 2.0085, F^2 = 4.034) the 20 px track must go 20.17 px.
TEST(AlarmConfirm, SensitivityScalesTheTravel) {
    struct Case {
        const char* sensitivity;
        int updates;
        int pass;
    };
    for (const Case& c : {Case{"0.5", 24, 1}, Case{"0.25", 24, 0}, Case{"0.42", 5, 0}, Case{"0.42", 7, 1}}) {
        TraceCapture log;
        AlarmFixture f({{"FGSensitivity", c.sensitivity}});
        firstConfirmed(f, 3, 0, c.updates);
        EXPECT_EQ(summaryFlags(log.last("FG Test2:")).at("D2"), c.pass) << c.sensitivity << " " << c.updates;
    }
}

// The track of the worked example at its seventh update (21 px from its
// start, 8 entries), where every test passes for the first time, with one
// test made to fail: it is not confirmed. Of each pair of spread tests one
// passing is enough.
TEST(AlarmConfirm, OneFailingTestBlocksTheConfirmation) {
    struct Case {
        const char* why;
        int P, w;
        std::function<void(alarmInfo&)> poke;
        const char* flags;
        bool confirmed;
    };
    auto none = [](alarmInfo&) {};
    const Case cases[] = {
        {"all pass", 100, 20, none,
         "bDObjSize1, NF1 DS1 D21 AC1 Df1 ACL1 SP1 W1 H1 N11 N21 SdVel0 SdSp1 SdVal21 SdSpd21", true},
        {"D2: 85 px wide", 100, 85, none,
         "bDObjSize1, NF1 DS1 D20 AC1 Df1 ACL1 SP1 W1 H1 N11 N21 SdVel0 SdSp1 SdVal21 SdSpd21", false},
        {"AC", 100, 20, [](alarmInfo& a) { a.m_dAngleChange = 1.0; },
         "bDObjSize1, NF1 DS1 D21 AC0 Df1 ACL1 SP1 W1 H1 N11 N21 SdVel0 SdSp1 SdVal21 SdSpd21", false},
        {"ACL", 100, 20, [](alarmInfo& a) { a.m_dAngleChangeLast = 0.8; },
         "bDObjSize1, NF1 DS1 D21 AC1 Df1 ACL0 SP1 W1 H1 N11 N21 SdVel0 SdSp1 SdVal21 SdSpd21", false},
        {"W: 80 px wide at P = 40", 40, 80, none,
         "bDObjSize1, NF1 DS1 D21 AC1 Df1 ACL1 SP1 W0 H1 N11 N21 SdVel0 SdSp1 SdVal21 SdSpd21", false},
        {"N1", 100, 20, [](alarmInfo& a) { a.m_iNumAngleOver10 = 4; },
         "bDObjSize1, NF1 DS1 D21 AC1 Df1 ACL1 SP1 W1 H1 N10 N21 SdVel0 SdSp1 SdVal21 SdSpd21", false},
        {"N2", 100, 20, [](alarmInfo& a) { a.m_iNumAngleOver20 = 2; },
         "bDObjSize1, NF1 DS1 D21 AC1 Df1 ACL1 SP1 W1 H1 N11 N20 SdVel0 SdSp1 SdVal21 SdSpd21", false},
        {"neither velocity spread", 100, 20, [](alarmInfo& a) { a.m_dVarVelocityX = 400; },
         "bDObjSize1, NF1 DS1 D21 AC1 Df1 ACL1 SP1 W1 H1 N11 N21 SdVel0 SdSp1 SdVal20 SdSpd21", false},
        {"the first velocity spread alone", 100, 20,
         [](alarmInfo& a) { a.m_dVarVelocityX = 400, a.m_dMeanVelocityY = 10, a.m_dMeanVelocitySqrY = 10; },
         "bDObjSize1, NF1 DS1 D21 AC1 Df1 ACL1 SP1 W1 H1 N11 N21 SdVel1 SdSp1 SdVal20 SdSpd21", true},
        {"the first speed spread alone", 100, 20, [](alarmInfo& a) { a.m_dVarSpeed = 100; },
         "bDObjSize1, NF1 DS1 D21 AC1 Df1 ACL1 SP1 W1 H1 N11 N21 SdVel0 SdSp1 SdVal21 SdSpd20", true},
        {"the second speed spread alone", 100, 20,
         [](alarmInfo& a) { a.m_dMeanSpeed = 10, a.m_dMeanSpeedSqr = 1000; },
         "bDObjSize1, NF1 DS1 D21 AC1 Df1 ACL1 SP1 W1 H1 N11 N21 SdVel0 SdSp0 SdVal21 SdSpd21", true},
        {"neither speed spread", 100, 20,
         [](alarmInfo& a) { a.m_dMeanSpeed = 10, a.m_dMeanSpeedSqr = 1000, a.m_dVarSpeed = 100; },
         "bDObjSize1, NF1 DS1 D21 AC1 Df1 ACL1 SP1 W1 H1 N11 N21 SdVel0 SdSp0 SdVal21 SdSpd20", false},
    };
    for (const Case& c : cases) {
        TraceCapture log;
        AlarmFixture f({}, c.P);
        alarmInfo& a = f.start(0, {10, 20, c.w, 30});
        for (int k = 1; k <= 6; ++k) f.update(0, {10 + 3 * k, 20, c.w, 30}, k);
        ASSERT_FALSE(a.m_bConfirmed) << c.why;
        c.poke(a);
        f.update(0, {31, 20, c.w, 30}, 7);
        EXPECT_EQ(a.m_bConfirmed, c.confirmed) << c.why;
        EXPECT_NE(log.last("FG Test2:").find(c.flags), std::string::npos) << c.why << ": " << log.last("FG Test2:");
    }
}

// Every trace line of one confirmation, in order (level 0x800): a track of
// object 7 moving (3, 1), (4, 1), (3, 2) with 2 direction changes over 1.0
// and 1 over 2.0 counted before its third update (4 path entries).
TEST(AlarmConfirm, TraceLinesOfOneConfirmation) {
    AlarmFixture f;
    f.e->m_alarmContext.m_iNextID = 7;
    alarmInfo& a = f.start(0, {10, 20, 20, 30});
    f.update(0, {13, 21, 20, 30}, 1);
    f.update(0, {17, 22, 20, 30}, 2);
    a.m_iNumAngleOver10 = 2;
    a.m_iNumAngleOver20 = 1;
    TraceCapture log;
    f.update(0, {20, 24, 20, 30}, 3);
    std::vector<std::string> lines = log.at(0x800);
    const auto at = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.rfind("FG Check:", 0) == 0; });
    ASSERT_NE(at, lines.end());
    lines.erase(lines.begin(), at);
    const std::vector<std::string> expected = {
        "FG Check: dInvPathSize 0.250000, dStdDevVelY 0.500000, m_avgSpeedY 1.200000, dStdDevVelX 0.360000, "
        "iPerspectiveLength 100 ",
        "bNF: iNumFrames 1, m_path.size() 4, pComp.rect.width 20 ",
        "bDS: distanceFromStart 10.770330, speed 3.380178 ",
        "bD2: distanceFromStart 10.770330, pComp.rect.width 20, m_dFGSensitivity ",
        "bAC: m_dAngleChange 0.055202, m_path.size() 4 ",
        "bDf: dDiff 0.102207 ",
        "bACL: m_dAngleChangeLast 0.043451 ",
        "bW: pComp.rect.width 20, iPerspectiveLength 100 ",
        "bN1: m_iNumAngleOver10 2, m_path.size() 4 ",
        "bN1: m_iNumAngleOver20 1, m_path.size() 4 ",
        "bSdVel: dStdDevVelXRatio 0.090000, dStdDevVelYRatio 0.125000 ",
        "bSdSpd: dStdDevSpd 0.348931, m_path.size() 4 ",
        "bSdVel2: forPrint_m_dVarVelocityX 0.205000, forPrint_m_dVarVelocityY 0.500000 ",
        "bSdSpd2: forPrint_m_dVarSpeed 0.117136, m_path.size() 4 ",
        "bSP: speed 3.380178, m_path.size() 4, m_avgSpeedY 1.200000, distanceFromStart 10.770330, "
        "iPerspectiveLength 100 ",
        "bH: pComp.rect.height 30, iPerspectiveLength 100 ",
        "    7 ( 20, 24) FG TestA AngCh: 0.055 ACL: 0.043 dDiff: 0.102 dStart:  10.8 pl:100 SDVel(  0.36,   0.50) -> N",
        "    7 ( 20, 24) FG TestB ASpd:(  3.16,  1.20) Spd:  3.38 >10: 2 >20: 1 #:  4 SD Spd:   0.35 -> N",
        "    7 FG Test2: bDObjSize1, NF1 DS0 D21 AC1 Df1 ACL1 SP1 W1 H1 N10 N20 SdVel1 SdSp1 SdVal21 SdSpd21",
    };
    EXPECT_EQ(lines, expected);
}

// The travel box over the path: centres x + w/2, y + h/2.
TEST(AlarmConfirm, TravelBox) {
    AlarmFixture f({{"UseMinTravel", "1"}}, 100);
    alarmInfo& a = f.start(0, {10, 20, 31, 45});
    f.update(0, {14, 18, 25, 41}, 1);
    EXPECT_EQ(a.m_iMaxWidth, 20) << "31 clipped to P / 5";
    EXPECT_EQ(a.m_iMaxHeight, 40) << "45 clipped to 2 P / 5";
    EXPECT_EQ(a.m_iMinCentreX, 25);
    EXPECT_EQ(a.m_iMaxCentreX, 26);
    EXPECT_EQ(a.m_iMinCentreY, 38);
    EXPECT_EQ(a.m_iMaxCentreY, 42);
}

// Until the path holds 4 entries the travel box is recomputed over the whole
// path, then the newest entry is folded in; either way the size limits use
// the update's perspective length.
TEST(AlarmConfirm, TravelBoxStartsOverUntilFourEntries) {
    struct Step {
        IppiRect r;
        int P;
    };
    struct Case {
        std::vector<Step> steps;
        int maxW, maxH, minCX, maxCX, minCY, maxCY;
    };
    const Case cases[] = {
        // Recomputed at 3 entries: max width 40 (limit 50), max height 80.
        {{{{3, 0, 40, 80}, 100}, {{6, 0, 10, 20}, 250}}, 40, 80, 11, 23, 10, 40},
        // Folded in at 4 entries: the limited 20 and 40 of P = 100 stay.
        {{{{3, 0, 40, 80}, 100}, {{6, 0, 10, 20}, 100}, {{9, 0, 10, 20}, 250}}, 20, 40, 11, 23, 10, 40},
    };
    for (const Case& c : cases) {
        AlarmFixture f({{"UseMinTravel", "1"}});
        alarmInfo& a = f.start(0, {0, 0, 40, 80});
        int frame = 0;
        for (const Step& st : c.steps) {
            const ConnectedComponent comp = AlarmFixture::comp(st.r.x, st.r.y, st.r.width, st.r.height);
            FrameWork w = AlarmFixture::fw(++frame);
            a.Update(&comp, frame, st.P, 1.0, &w);
        }
        EXPECT_EQ(a.m_iMaxWidth, c.maxW) << c.steps.size();
        EXPECT_EQ(a.m_iMaxHeight, c.maxH) << c.steps.size();
        EXPECT_EQ(a.m_iMinCentreX, c.minCX) << c.steps.size();
        EXPECT_EQ(a.m_iMaxCentreX, c.maxCX) << c.steps.size();
        EXPECT_EQ(a.m_iMinCentreY, c.minCY) << c.steps.size();
        EXPECT_EQ(a.m_iMaxCentreY, c.maxCY) << c.steps.size();
    }
}

}  // namespace
}  // namespace lensward::testing
