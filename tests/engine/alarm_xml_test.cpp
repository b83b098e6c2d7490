// The alarm object's element, its debug line and the colour and release
// datagrams, received on a loopback socket as the object-matching service
// would receive them.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "alarm_fixture.h"
#include "hostapi/port_configuration.h"
#include "support/loopback_receiver.h"

namespace lensward::testing {
namespace {

using Bytes = LoopbackReceiver::Bytes;

// The loopback socket as the object-matching service while it lives.
class MatcherReceiver : public LoopbackReceiver {
public:
    MatcherReceiver() { CPortConfiguration::Instance()->SetPortObjectMatcher(port()); }
    ~MatcherReceiver() { CPortConfiguration::Instance()->SetPortObjectMatcher(0); }
};

void le32(Bytes& b, int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// The datagram as the service reads it: length, version, camera, object,
// class, text and its zero byte.
Bytes datagram(int32_t camera, int32_t id, int32_t cls, const std::string& text) {
    Bytes b;
    le32(b, static_cast<int32_t>(20 + text.size() + 1));
    le32(b, 1);
    le32(b, camera);
    le32(b, id);
    le32(b, cls);
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

std::string element(alarmInfo& a, bool leaving = false) {
    std::string out = "left over";
    a.WriteObjectXML(out, leaving, false, 0);
    return out;
}

void setHistogram(alarmInfo& a, std::initializer_list<std::pair<int, float>> bins) {
    std::fill(std::begin(a.m_fHistogram), std::end(a.m_fHistogram), 0.0f);
    for (const auto& [bin, v] : bins) a.m_fHistogram[bin] = v;
}

TEST(AlarmXml, GoldenElementAndItsDatagram) {
    MatcherReceiver rx;
    AlarmFixture f;
    hostlog::ScopedCapture log;
    alarmInfo& a = f.start(0, {10, 20, 30, 40});
    setHistogram(a, {{63, 1.0f}});
    a.m_bConfirmed = true;
    a.m_iClass = 1;
    a.m_iConfidence = 85;
    EXPECT_EQ(element(a),
              "<object id='0' confidence='100'>\n"
              "\t<rect x='10' y='20' width='30' height='40' />\n"
              "\t<sizeInM width='1.50' height='2.00' />\n"
              "\t<class confidence='85'>Car</class>\n"
              "\t<speed>0.00</speed>\n"
              "\t<size>3.00</size>\n"
              "\t<state></state>\n"
              "\t<colourlist><colour value='#FFFFFF'>white</colour></colourlist>\n"
              "</object>");
    EXPECT_TRUE(a.m_bReported);
    const std::vector<Bytes> got = rx.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 29u);
    EXPECT_EQ(got[0], datagram(3, 0, 1, "63:white"));
    const std::string sent =
        "Sent colour message to multicaster... len=29, ver = 1, camId = 3, id = 0, class = 1, colour=63:white";
    bool found = false;
    for (const auto& l : log.lines()) {
        if (l.text != sent) continue;
        found = true;
        EXPECT_EQ(l.level, 0u);
    }
    EXPECT_TRUE(found) << sent;
}

// The element's size in metres with each entry's own perspective length
// (P = 20 + row: 80 and 100 at the bottom rows 60 and 80), and the line on
// how long the object has been tracked.
TEST(AlarmXml, SizeAtEachEntrysPerspectiveAndTrackedTime) {
    AlarmFixture f;
    ASSERT_TRUE(f.cfg->SetPerspective(0, 20, 120, 140));
    alarmInfo& a = f.start(0, {10, 20, 30, 40}, 36);  // started at 5 s
    PathInfo p{};
    const IppiRect r{10, 40, 30, 40};
    PathInfo_ctor(&p, &r, 1);
    a.m_path.push_back(p);
    TraceCapture log;
    std::string out;
    a.WriteObjectXML(out, false, false, 12);
    // 5 x (30/80 + 30/100) / 2 = 1.6875 and 5 x (40/80 + 40/100) / 2 = 2.25.
    EXPECT_NE(out.find("<sizeInM width='1.69' height='2.25' />"), std::string::npos) << out;
    EXPECT_NE(out.find("<size>3.80</size>"), std::string::npos) << out;
    EXPECT_EQ(log.at(0x10000), std::vector<std::string>{"object 0 has been tracked for 7 seconds"});
}

// Bins above 0.2 in bin order; a bin of exactly 0.2 is not one of them.
TEST(AlarmXml, ColourListAndColourText) {
    struct Case {
        std::initializer_list<std::pair<int, float>> bins;
        const char* list;
        const char* text;
    };
    const Case cases[] = {
        {{{0, 0.2f}, {1, 0.2f}, {2, 0.2f}, {3, 0.2f}, {4, 0.2f}}, "", ""},
        {{{46, 0.35f}, {7, 0.4f}, {1, 0.2f}},
         "<colour value='#0055FF'>blue</colour><colour value='#AAFFAA'>turquoise</colour>", "7:blue, 46:turquoise"},
        {{{52, 0.25f}, {16, 0.5f}, {21, 0.25f}},
         "<colour value='#550000'>red</colour><colour value='#555555'>grey</colour>"
         "<colour value='#FF5500'>orange</colour>",
         "16:red, 21:grey, 52:orange"},
    };
    for (const Case& c : cases) {
        MatcherReceiver rx;
        AlarmFixture f;
        alarmInfo& a = f.start(0, {10, 20, 30, 40});
        setHistogram(a, c.bins);
        a.m_bConfirmed = true;
        const std::string xml = element(a);
        EXPECT_NE(xml.find(std::string("\t<state></state>\n\t<colourlist>") + c.list + "</colourlist>\n</object>"),
                  std::string::npos)
            << xml;
        const std::vector<Bytes> got = rx.received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], datagram(3, 0, 0, c.text));
    }
}

// Every bin alone: its colour (85 r, 85 g, 85 b) and its word.
TEST(AlarmXml, ColourTable) {
    const std::string words =
        "black blue blue blue green green blue blue green green aqua blue green green aqua blue "
        "red purple purple purple green grey purple blue green green blue blue green green aqua blue "
        "brown purple purple purple tan brown purple purple green green grey purple green green turquoise blue "
        "red red pink purple orange orange pink purple orange tan pink pink yellow yellow yellow white";
    std::istringstream in(words);
    MatcherReceiver rx;
    AlarmFixture f;
    alarmInfo& a = f.start(0, {10, 20, 30, 40});
    a.m_bConfirmed = true;
    std::vector<Bytes> expected;
    for (int bin = 0; bin < 64; ++bin) {
        std::string word;
        in >> word;
        char colour[64];
        std::snprintf(colour, sizeof colour, "<colour value='#%02X%02X%02X'>%s</colour>", 85 * (bin / 16),
                      85 * (bin / 4 % 4), 85 * (bin % 4), word.c_str());
        setHistogram(a, {{bin, 1.0f}});
        EXPECT_NE(element(a).find(std::string("<colourlist>") + colour + "</colourlist>"), std::string::npos)
            << bin;
        expected.push_back(datagram(3, 0, 0, std::to_string(bin) + ":" + word));
    }
    EXPECT_EQ(rx.received(), expected);
}

TEST(AlarmXml, ElementFields) {
    MatcherReceiver rx;
    AlarmFixture f;
    alarmInfo& a = f.start(0, {10, 20, 30, 40});

    // Unconfirmed: confidence 0 and no datagram.
    EXPECT_NE(element(a).find("<object id='0' confidence='0'>"), std::string::npos);
    EXPECT_TRUE(rx.received().empty());

    // Size over the newest five entries (widths 20..60: mean 40 px = 2 m).
    a.m_path.clear();
    for (int i = 0; i < 6; ++i) {
        PathInfo p{};
        const IppiRect r{10, 20, 10 + 10 * i, 40};
        PathInfo_ctor(&p, &r, i);
        a.m_path.push_back(p);
    }
    EXPECT_NE(element(a).find("<rect x='10' y='20' width='60' height='40' />"), std::string::npos) << "the newest";
    EXPECT_NE(element(a).find("<sizeInM width='2.00' height='2.00' />\n\t<class confidence='0'>Unknown</class>\n"
                              "\t<speed>0.00</speed>\n\t<size>4.00</size>"),
              std::string::npos);

    // Ten entries 5 px and 100 ms apart: 2.5 m/s, unless stationary.
    a.m_path.clear();
    for (int i = 0; i < 10; ++i) {
        PathInfo p{};
        const IppiRect r{5 * i, 20, 20, 30};
        PathInfo_ctor(&p, &r, int64_t{1000000} * i);
        a.m_path.push_back(p);
    }
    EXPECT_NE(element(a).find("<speed>2.50</speed>"), std::string::npos);
    a.m_bStationary = true;
    EXPECT_NE(element(a).find("<speed>0.00</speed>"), std::string::npos);

    EXPECT_NE(element(a, true).find("<state>Leaving</state>"), std::string::npos);
    for (const auto& [cls, name] : {std::pair<int, const char*>{2, "Person"}, {5, "Alarm"}, {6, "Unknown"},
                                    {-1, "Unknown"}}) {
        a.m_iClass = cls;
        EXPECT_NE(element(a).find(std::string("'>") + name + "</class>"), std::string::npos) << cls;
    }
}

TEST(AlarmXml, DebugLine) {
    AlarmFixture f;
    alarmInfo& a = f.start(0, {10, 20, 30, 40});
    a.m_bConfirmed = true;
    std::string out = "left over";
    EXPECT_EQ(a.FormatDebugLine(out, 7, 8, int64_t{123456789012}),
              "Frame 7 8 llTime 123456789012 ID 0 Confidence 100 Loc (10, 20) Size 30 x 40");
    EXPECT_EQ(out, "Frame 7 8 llTime 123456789012 ID 0 Confidence 100 Loc (10, 20) Size 30 x 40");

    // The newest rectangle; unconfirmed: confidence 0.
    f.update(0, {14, 22, 31, 41}, 1);
    a.m_bConfirmed = false;
    EXPECT_EQ(a.FormatDebugLine(out, 9, 9, -5), "Frame 9 9 llTime -5 ID 0 Confidence 0 Loc (14, 22) Size 31 x 41");
}

// No datagram for a camera without an id or without a service port; the
// element is written all the same.
TEST(AlarmXml, NoDatagramWithoutCameraIdOrPort) {
    for (const bool noCamera : {true, false}) {
        MatcherReceiver rx;
        AlarmFixture f({}, 100, noCamera ? -1 : 3);
        hostlog::ScopedCapture log;
        if (!noCamera) CPortConfiguration::Instance()->SetPortObjectMatcher(0);
        alarmInfo& a = f.start(0, {10, 20, 30, 40});
        a.m_bConfirmed = true;
        EXPECT_NE(element(a).find("<object id='0' confidence='100'>"), std::string::npos);
        a.Release();
        CPortConfiguration::Instance()->SetPortObjectMatcher(rx.port());
        EXPECT_TRUE(rx.received().empty()) << (noCamera ? "camera -1" : "port 0");
        EXPECT_FALSE(log.contains("Sent colour message"));
    }
}

// A confirmed track's release sends the 21-byte release datagram once; an
// unconfirmed one sends none.
TEST(AlarmXml, ReleaseDatagram) {
    MatcherReceiver rx;
    AlarmFixture f;
    alarmInfo& a = f.start(0, {10, 20, 30, 40});
    alarmInfo& b = f.start(1, {60, 20, 30, 40});
    a.m_bConfirmed = true;
    a.m_iClass = 2;
    a.Release();
    a.Release();
    b.Release();
    const std::vector<Bytes> got = rx.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 21u);
    EXPECT_EQ(got[0], datagram(3, 0, -1, ""));
}

// Teardown releases the three live confirmed tracks, once each; tracks
// released before and unconfirmed ones send nothing.
TEST(AlarmXml, TeardownSendsOneReleasePerLiveConfirmedTrack) {
    MatcherReceiver rx;
    {
        AlarmFixture f;
        for (int i = 0; i < 5; ++i) f.start(i, {10 + 20 * i, 20, 10, 10});
        for (int i : {0, 1, 3, 4}) f.rec(i).m_bConfirmed = true;
        f.rec(4).Release();
        ASSERT_EQ(rx.received().size(), 1u);
        f.e->m_uAlarmsInUse = 4;
    }
    const std::vector<Bytes> got = rx.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], datagram(3, 0, -1, ""));
    EXPECT_EQ(got[1], datagram(3, 1, -1, ""));
    EXPECT_EQ(got[2], datagram(3, 3, -1, ""));
}

// No socket can be opened while the descriptor limit is 0: the failure is
// logged once for a run of failed sends, with the system's reason; a send
// that goes through ends the run, so the next failure is logged again.
TEST(AlarmXml, FailedSendsAreLoggedOncePerRun) {
    struct NoNewDescriptors {
        rlimit saved{};
        NoNewDescriptors() {
            getrlimit(RLIMIT_NOFILE, &saved);
            rlimit none = saved;
            none.rlim_cur = 0;
            setrlimit(RLIMIT_NOFILE, &none);
        }
        ~NoNewDescriptors() { setrlimit(RLIMIT_NOFILE, &saved); }
    };
    MatcherReceiver rx;
    AlarmFixture f;
    hostlog::ScopedCapture log;
    alarmInfo& a = f.start(0, {10, 20, 30, 40});
    a.m_bConfirmed = true;
    const std::string failed = "alarmInfo: colour message for object 0 could not be sent to port " +
                               std::to_string(rx.port()) + ": " + std::strerror(EMFILE);
    auto failures = [&] {
        int n = 0;
        for (const auto& l : log.lines()) n += l.level == 2 && l.text.find(failed) != std::string::npos;
        return n;
    };
    {
        NoNewDescriptors limit;
        element(a);
        element(a);
    }
    EXPECT_EQ(failures(), 1);
    EXPECT_FALSE(log.contains("Sent colour message"));
    EXPECT_TRUE(rx.received().empty());

    element(a);
    EXPECT_TRUE(log.contains("Sent colour message"));
    EXPECT_EQ(rx.received().size(), 1u);
    {
        NoNewDescriptors limit;
        element(a);
    }
    EXPECT_EQ(failures(), 2);
}

// With nothing listening on the port the elements are the same.
TEST(AlarmXml, ElementsDoNotDependOnTheListener) {
    AlarmFixture f;
    alarmInfo& a = f.start(0, {10, 20, 30, 40});
    setHistogram(a, {{63, 1.0f}});
    a.m_bConfirmed = true;
    std::string heard;
    uint16_t port = 0;
    {
        MatcherReceiver rx;
        port = rx.port();
        heard = element(a);
        ASSERT_EQ(rx.received().size(), 1u);
    }
    CPortConfiguration::Instance()->SetPortObjectMatcher(port);  // closed now
    EXPECT_EQ(element(a), heard);
    EXPECT_EQ(element(a), heard);
    CPortConfiguration::Instance()->SetPortObjectMatcher(0);
}

}  // namespace
}  // namespace lensward::testing
