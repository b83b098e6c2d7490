// Foreground confirmation of alarm objects, driven through the record's
// update as the matching drives it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "alarm_fixture.h"

namespace lensward::testing {
namespace {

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
    };
    auto none = [](alarmInfo&) {};
    const Case cases[] = {
        {"NF", 5, 2, 20, 30, none, 1, "unseen 2 frames, 7 entries, 20 px wide"},
        {"NF", 5, 3, 20, 30, none, 1, "unseen 3 frames"},
        {"NF", 5, 4, 20, 30, none, 0, "unseen 4 frames"},
        {"NF", 4, 2, 20, 30, none, 0, "6 entries"},
        {"NF", 5, 2, 40, 30, none, 0, "40 px wide"},
        {"DS", 10, 1, 20, 30, [](alarmInfo& a) { a.m_avgSpeedX = 9; }, 1, "33 px > 4 x 7.8"},
        {"DS", 10, 1, 20, 30, [](alarmInfo& a) { a.m_avgSpeedX = 10; }, 0, "33 px < 4 x 8.6"},
        {"AC", 8, 1, 20, 30, [](alarmInfo& a) { a.m_dAngleChange = 0.99; }, 1, "0.792 < 0.8"},
        {"AC", 8, 1, 20, 30, [](alarmInfo& a) { a.m_dAngleChange = 1.0; }, 0, "0.8, 10 entries"},
        {"AC", 9, 1, 20, 30, [](alarmInfo& a) { a.m_dAngleChange = 1.4; }, 1, "1.12 < 1.2 with 11 entries"},
        {"AC", 9, 1, 20, 30, [](alarmInfo& a) { a.m_dAngleChange = 1.5; }, 0, "1.2"},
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
        // The sums of dy: mean 1 over 10 entries, so yRatio = (sum dy^2 / 10 - 1) / 10.
        {"SdVel", 8, 1, 20, 30, [](alarmInfo& a) { a.m_dMeanVelocityY = 10, a.m_dMeanVelocitySqrY = 200; }, 1,
         "yRatio 1.9"},
        {"SdVel", 8, 1, 20, 30, [](alarmInfo& a) { a.m_dMeanVelocityY = 10, a.m_dMeanVelocitySqrY = 210; }, 0,
         "yRatio 2.0"},
        // Running variances after the update: half the value set, running means 3 and 0.
        {"SdVal2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarVelocityX = 179; }, 1, "a 1.99"},
        {"SdVal2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarVelocityX = 180; }, 0, "a 2.0"},
        {"SdVal2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarVelocityY = 19; }, 1, "b 1.9"},
        {"SdVal2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarVelocityY = 20; }, 0, "b 2.0"},
        {"SdVal2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarVelocityX = 144, a.m_dVarVelocityY = 14; }, 1,
         "a 1.6, b 1.4"},
        {"SdVal2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarVelocityX = 144, a.m_dVarVelocityY = 16; }, 0,
         "a 1.6, b 1.6"},
        // v = (value set / 2) / 3^2.
        {"SdSpd2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 8.8; }, 1, "v 0.49, 6 entries"},
        {"SdSpd2", 4, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 9; }, 0, "v 0.5, 6 entries"},
        {"SdSpd2", 5, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 35.8; }, 1, "v 1.99, 7 entries"},
        {"SdSpd2", 5, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 36; }, 0, "v 2.0, 7 entries"},
        {"SdSpd2", 9, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 71; }, 1, "v 3.94, 11 entries"},
        {"SdSpd2", 9, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 72; }, 0, "v 4.0, 11 entries"},
        {"SdSpd2", 19, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 287; }, 1, "v 15.9, 21 entries"},
        {"SdSpd2", 19, 1, 20, 30, [](alarmInfo& a) { a.m_dVarSpeed = 288; }, 0, "v 16.0, 21 entries"},
    };
    for (const Case& c : cases) {
        TraceCapture log;
        AlarmFixture f;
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
TEST(AlarmConfirm, SensitivityScalesTheTravel) {
    for (const char* sensitivity : {"0.5", "0.25"}) {
        TraceCapture log;
        AlarmFixture f({{"FGSensitivity", sensitivity}});
        firstConfirmed(f, 3, 0, 24);
        EXPECT_EQ(summaryFlags(log.last("FG Test2:")).at("D2"), sensitivity[3] == '\0' ? 1 : 0) << sensitivity;
    }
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

}  // namespace
}  // namespace lensward::testing
