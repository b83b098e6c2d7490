// The describing exports and the alarm rule, called with what a careless
// server can pass: odd buffer sizes, null arguments, and frame documents that
// are cut, garbled or very large.
#include <climits>
#include <string>
#include <vector>

#include "hostapi/resource_accessor.h"
#include "hostapi/rule_base.h"
#include "robust_fixture.h"

using namespace robust;

namespace {

class ExportsAbuse : public RobustTest {};

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST_F(ExportsAbuse, BufferSizesFromNothingToHuge) {
    // The default document: only 400 characters or more are enough.
    std::vector<char16_t> xml(512, u'#');
    for (int32_t count : {INT_MIN, -1, 0, 1, 398, 399}) {
        EXPECT_EQ(lib.GetDefaultXML(xml.data(), count), 8) << count;
        for (char16_t c : xml) ASSERT_EQ(c, u'#') << count;
    }
    EXPECT_EQ(lib.GetDefaultXML(xml.data(), INT_MAX), 0);  // the count is room, not what is copied
    EXPECT_EQ(xml[399], u'\0');
    EXPECT_EQ(xml[400], u'#');

    // The settings-file name with a prefix far longer than any buffer.
    CResourceAccessor* res = DefaultResourceAccessor();
    res->SetSettingsPrefix(std::string(10000, 'p') + "/");
    std::vector<char> caps(64, '#');
    for (int32_t size : {INT_MIN, -1, 0}) {
        EXPECT_EQ(lib.GetCaps(nullptr, caps.data(), size), 8) << size;
        EXPECT_EQ(caps[0], '#') << size;
    }
    EXPECT_EQ(lib.GetCaps(nullptr, caps.data(), 1), 0);
    EXPECT_EQ(caps[0], '\0');
    EXPECT_EQ(caps[1], '#');
    EXPECT_EQ(lib.GetCaps(reinterpret_cast<void*>(0x1), caps.data(), 63), 0);
    EXPECT_EQ(std::string(caps.data()), std::string(62, 'p'));
    EXPECT_EQ(caps[63], '#');
    res->SetSettingsPrefix("");
}

TEST_F(ExportsAbuse, EngineExportsWithoutAConfigurationOrFrame) {
    DllConfigDataAlg_5_0 cfg;
    setRaw(cfg, 33, 25, 1);
    void* engine = start(cfg);
    ASSERT_NE(engine, nullptr);
    // A settings change without a configuration reloads from the one given at Init.
    EXPECT_EQ(lib.SettingsChanged(engine, nullptr), 0);
    EXPECT_EQ(lib.Process(engine, nullptr), kNullPointer);
    // A frame with no image at all.
    DllData empty;
    EXPECT_EQ(process(engine, empty), "<frame></frame>");
    EXPECT_TRUE(log.contains("does not match the analysis size"));
    EXPECT_EQ(lib.Destroy(engine), 0);
}

TEST_F(ExportsAbuse, RuleOnMalformedAndHugeDocuments) {
    const int live = lensward::hostrule::liveCount();
    RuleBase* rule = nullptr;
    ASSERT_EQ(lib.GetRule(&rule, nullptr), 0);
    ASSERT_NE(rule, nullptr);

    const std::string flagged = "<frame cameraobstructed='1'>";
    struct Case {
        std::string doc;
        int32_t broken;
    };
    std::vector<Case> cases = {
        {"<frame cameraobstructed='1'/>", 1},
        {"<frame cameraobstructed='1' cameraobstructed='0'></frame>", 1},  // the first one counts
        {"<frame cameraobstructed=\"1\"></frame>", 1},
        {"<frame cameraobstructed='1 '></frame>", 0},
        {"<frame cameraobstructed='01'></frame>", 0},
        {"<frame cameraobstructed='1'><object></frame>", 0},
        {"<Frame cameraobstructed='1'></Frame>", 0},
        {"<state cameraobstructed='1'/>", 0},
        {"cameraobstructed='1'", 0},
        {"<frame cameraobstructed='1", 0},
        {"<", 0},
        {"</frame>", 0},
        {"<frame cameraobstructed='&#x0;'></frame>", 0},
        {"<frame cameraobstructed='&bogus;'></frame>", 0},
        {"<?xml version='1.0' encoding='UTF-16'?><frame cameraobstructed='1'/>", 1},
        {std::string("<frame\0 cameraobstructed='1'/>", 30), 0},
        {"\xff\xfe<\0f\0r\0a\0m\0e\0/\0>\0", 0},
        {"\xef\xbb\xbf<frame cameraobstructed='1'/>", 1},  // a byte-order mark is allowed
        // Large: many attributes, a huge value, deep nesting, many children.
        {"<frame v='" + std::string(4 << 20, 'v') + "' cameraobstructed='1'/>", 1},
        {flagged + repeat("<o>", 200000) + repeat("</o>", 200000) + "</frame>", 1},
        {flagged + repeat("<object id='7' x='1' y='2'/>", 100000) + "</frame>", 1},
        {flagged + repeat("<o>", 200000) + "</frame>", 0},  // never closed
    };
    // Attribute names that all differ, to make the attribute list long.
    std::string many = "<frame";
    for (int i = 0; i < 50000; ++i) many += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    cases.push_back({many + " cameraobstructed='1'/>", 1});
    cases.push_back({many + " cameraobstructed='0'/>", 0});

    for (const Case& c : cases) {
        const CFrameXML frame(c.doc.data(), c.doc.size(), 42);
        char16_t text[8];
        std::fill(std::begin(text), std::end(text), u'#');
        int64_t utc = -1;
        EXPECT_EQ(rule->Broken(rule, text, 8, &utc, &frame), c.broken) << c.doc.substr(0, 80);
        EXPECT_EQ(std::u16string(text), u"`1036`");
        EXPECT_EQ(utc, 42);
    }

    // Odd text buffers and missing arguments: the text is cut or not written,
    // the answer stays the frame's.
    const CFrameXML obstructed("<frame cameraobstructed='1'/>", 9);
    char16_t one[2] = {u'#', u'#'};
    int64_t utc = 0;
    EXPECT_EQ(rule->Broken(rule, one, 1, &utc, &obstructed), 1);
    EXPECT_EQ(one[0], u'\0');
    EXPECT_EQ(one[1], u'#');
    for (int32_t count : {INT_MIN, -1, 0}) {
        EXPECT_EQ(rule->Broken(rule, one, count, &utc, &obstructed), 1);
        EXPECT_EQ(one[1], u'#');
    }
    EXPECT_EQ(rule->Broken(rule, nullptr, INT_MAX, nullptr, &obstructed), 1);
    EXPECT_EQ(rule->Broken(rule, one, 2, &utc, nullptr), 0);

    rule->Release(rule);
    EXPECT_EQ(lensward::hostrule::liveCount(), live);
}
