/*
 * Tests the plug-in library through its exported functions: first the list of symbols itself, then
 * what each function returns and writes for good, null, undersized or wrong-version arguments.
 * Success is 0, a buffer without enough room gives 8, and a null pointer mostly gives
 * kNullPointer. Buffers and output pointers are filled with marker values beforehand, so that a
 * write where none is allowed shows up. Rules from GetRule go back through their own Release and
 * engines from Init through Destroy; the count of live rules shows whether one was left behind.
 */
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/frame_xml.h"
#include "hostapi/resource_accessor.h"
#include "hostapi/rule_base.h"
#include "plugin_fixture.h"

namespace {

// Returns what the command prints on standard output, or an empty string if it could not be
// started. The exit status is not looked at, so callers must check the text. The pointer closes
// the pipe on every way out.
std::string run(const std::string& cmd) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p.get())) out += buf;
    return out;
}

// Six lines padded with spaces to a fixed width: 66 characters before the newline, or 65 where the
// line starts with a tab. That makes 3 x 67 + 3 x 66 = 399 characters, and any change to a value
// has to keep its padding in step.
const std::u16string kExpectedDefault =
    u"<State>" + std::u16string(59, u' ') + u"\n" + u"\t<AnalysisFPS>1</AnalysisFPS>" +
    std::u16string(36, u' ') + u"\n" + u"\t<AnalysisResolution>640 x 480</AnalysisResolution>" +
    std::u16string(14, u' ') + u"\n" + u"\t<MinTamperingTime>5</MinTamperingTime>" +
    std::u16string(26, u' ') + u"\n" + u"  <SceneConsistentThreshold>1.9</SceneConsistentThreshold>" +
    std::u16string(8, u' ') + u"\n" + u"</State>" + std::u16string(58, u' ') + u"\n";

// The COM status for an invalid pointer, cast because the exported functions return signed 32-bit
// values.
constexpr int32_t kNullPointer = static_cast<int32_t>(0x80004003u);

}  // namespace

TEST(Exports, ExactlyTheEightFunctionsAreExported) {
    const std::string out = run(std::string("nm -D --defined-only ") + LENSWARD_LIB_PATH);
    // Without this check a missing nm would look like a library that exports nothing.
    ASSERT_FALSE(out.empty());
    std::vector<std::string> names;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        // nm prints address, type and name, so the name is whatever follows the last space.
        const size_t sp = line.find_last_of(' ');
        if (sp != std::string::npos && sp + 1 < line.size()) names.push_back(line.substr(sp + 1));
    }
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"Destroy", "GetAlgorithmConfig", "GetCaps",
                                               "GetDefaultXML", "GetRule", "Init",
                                               "Process", "SettingsChanged"};
    // The lists must be equal, so an extra symbol that slips out of the library fails the test
    // just as a missing one does.
    EXPECT_EQ(names, expected) << out;
}

TEST_F(PluginTest, DefaultXmlNeedsRoomForTheZero) {
    ASSERT_EQ(kExpectedDefault.size(), 399u);
    std::vector<char16_t> buf(500, u'#');
    // The size counts characters including the terminating zero, so 399 is one too few for the 399
    // characters of text. The document is refused whole and not cut short.
    EXPECT_EQ(lib.GetDefaultXML(buf.data(), 399), 8);
    EXPECT_EQ(lib.GetDefaultXML(buf.data(), -1), 8);
    for (char16_t c : buf) ASSERT_EQ(c, u'#');  // nothing written
    EXPECT_EQ(lib.GetDefaultXML(nullptr, 400), kNullPointer);

    EXPECT_EQ(lib.GetDefaultXML(buf.data(), 400), 0);
    EXPECT_EQ(std::u16string(buf.data(), 399), kExpectedDefault);
    EXPECT_EQ(buf[399], u'\0');
    // The first character behind the stated size must keep its marker.
    EXPECT_EQ(buf[400], u'#');
}

TEST_F(PluginTest, DefaultXmlIsASettingsDocument) {
    std::vector<char16_t> buf(400);
    ASSERT_EQ(lib.GetDefaultXML(buf.data(), 400), 0);
    DllConfigDataAlg_5_0 config;
    std::string error;
    ASSERT_TRUE(config.LoadStateText(std::u16string_view(buf.data()), &error)) << error;
    char text[80];
    // The fallback values given here and below differ from the expected ones, so a key missing
    // from the document cannot pass unnoticed.
    config.GetIniString("SceneConsistentThreshold", "", text, sizeof text);
    EXPECT_STREQ(text, "1.9");
    EXPECT_EQ(config.GetIniInt("MinTamperingTime", 0), 5);
}

TEST_F(PluginTest, AlgorithmConfigRecord) {
    EXPECT_EQ(lib.GetAlgorithmConfig(nullptr), kNullPointer);
    AlgorithmConfigHeader h;
    // The record is filled with a non-zero pattern, so any byte the function fails to set is found
    // by the checks below.
    std::memset(&h, 0xAB, sizeof h);
    ASSERT_EQ(lib.GetAlgorithmConfig(&h), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&h);
    // Read as little-endian 32-bit words these bytes are 0x00010000, 0 and 1. The remaining bytes
    // up to 268 must be zero.
    const uint8_t head[12] = {0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, head, 12), 0);
    for (int i = 12; i < 268; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(PluginTest, CapsNameTruncatedAndTerminated) {
    CResourceAccessor* res = DefaultResourceAccessor();
    res->SetSettingsPrefix("/etc/srv/");
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(lib.GetCaps(nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/etc/srv/Orvane_QN730.xml");

    std::memset(buf, '#', sizeof buf);
    // Unlike GetDefaultXML, a name that is too long is shortened and still counts as success: size
    // 5 leaves four characters and the zero.
    EXPECT_EQ(lib.GetCaps(nullptr, buf, 5), 0);
    EXPECT_STREQ(buf, "/etc");
    EXPECT_EQ(buf[5], '#');

    EXPECT_EQ(lib.GetCaps(nullptr, nullptr, 64), kNullPointer);
    std::memset(buf, '#', sizeof buf);
    // Size 0 has no room even for the terminating zero, so this is refused and nothing is written.
    EXPECT_EQ(lib.GetCaps(nullptr, buf, 0), 8);
    EXPECT_EQ(buf[0], '#');
    // The accessor is shared, so the prefix must not stay set for later tests. The next call
    // already gives the bare file name, which shows that the name is put together on each call.
    res->SetSettingsPrefix("");
    EXPECT_EQ(lib.GetCaps(nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Orvane_QN730.xml");
}

TEST_F(PluginTest, RuleRaisesTheAlarmOnlyForTheFlag) {
    // Counts are compared with this starting value, not with 0, so the test does not depend on
    // rules created elsewhere.
    const int live = lensward::hostrule::liveCount();
    RuleBase* rule = nullptr;
    // The second argument is an arbitrary address that only has to come back unchanged in
    // m_pArgument.
    ASSERT_EQ(lib.GetRule(&rule, reinterpret_cast<void*>(0x1234)), 0);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->m_pArgument, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(rule->IsEnabled, &RuleBase_ReturnTrue);
    EXPECT_STREQ(rule->GetName(), "Orvane_QN730");

    // Only the value 1 in a well-formed document raises the alarm. Other attributes and child
    // elements must not disturb it, and malformed or empty text counts as no alarm, not as an
    // error.
    struct Case {
        const char* doc;
        int32_t broken;
    } cases[] = {
        {"<frame cameraobstructed='1'></frame>", 1},
        {"<frame contrast='45' brightness='-92' cameraobstructed='1'><object id='1'/></frame>", 1},
        {"<frame></frame>", 0},
        {"<frame cameraobstructed='0'></frame>", 0},
        {"<frame cameraobstructed='1'", 0},  // malformed
        {"", 0},
    };
    for (const Case& c : cases) {
        const CFrameXML frame(c.doc, 987654321);
        char16_t text[16];
        std::fill(std::begin(text), std::end(text), u'#');
        int64_t utc = -1;
        // Text and time are filled whether or not the rule is broken.
        EXPECT_EQ(rule->Broken(rule, text, 16, &utc, &frame), c.broken) << c.doc;
        EXPECT_EQ(std::u16string(text), u"`1036`") << c.doc;
        EXPECT_EQ(utc, 987654321) << c.doc;
    }

    const CFrameXML flagged("<frame cameraobstructed='1'></frame>", 5);
    char16_t small[4] = {u'#', u'#', u'#', u'#'};
    int64_t utc = 0;
    // Three characters hold the first two of the text and the zero. Shortening the text does not
    // change the verdict.
    EXPECT_EQ(rule->Broken(rule, small, 3, &utc, &flagged), 1);
    EXPECT_EQ(std::u16string(small), u"`1");
    EXPECT_EQ(small[3], u'#');
    // A caller that wants no text may pass null with size 0 and still gets the verdict; a null
    // rule, by contrast, is never broken.
    EXPECT_EQ(rule->Broken(rule, nullptr, 0, &utc, &flagged), 1);
    EXPECT_EQ(rule->Broken(nullptr, small, 3, &utc, &flagged), 0);

    rule->Release(rule);
    EXPECT_EQ(lensward::hostrule::liveCount(), live);
    EXPECT_EQ(lib.GetRule(nullptr, nullptr), kNullPointer);

    // Each call makes a new rule; releasing a null record does nothing.
    RuleBase* a = nullptr;
    RuleBase* b = nullptr;
    ASSERT_EQ(lib.GetRule(&a, nullptr), 0);
    ASSERT_EQ(lib.GetRule(&b, nullptr), 0);
    EXPECT_NE(a, b);
    a->Release(nullptr);
    a->Release(a);
    b->Release(b);
    EXPECT_EQ(lensward::hostrule::liveCount(), live);
}

// When the base constructor reports an error, GetRule passes its code on, sets the output pointer
// to null and frees the half-made rule. The pointer starts as a non-null marker to prove that it
// is cleared.
TEST_F(PluginTest, RuleWhoseBaseFailsIsReleased) {
    const int live = lensward::hostrule::liveCount();
    lensward::hostrule::failNextCtor(-7);
    RuleBase* rule = reinterpret_cast<RuleBase*>(0x1);
    EXPECT_EQ(lib.GetRule(&rule, nullptr), -7);
    EXPECT_EQ(rule, nullptr);
    EXPECT_EQ(lensward::hostrule::liveCount(), live);
}

TEST_F(PluginTest, InitChecksTheVersionAndPointers) {
    DllConfigDataAlg_5_0 config;
    config.m_uVersion = 0x00040000u;
    void* engine = reinterpret_cast<void*>(0x5);
    EXPECT_EQ(lib.Init(&config, &engine, false), static_cast<int32_t>(0x80010110u));
    // A refused version must leave the caller's engine pointer as it was, unlike GetRule, which
    // clears its output on failure.
    EXPECT_EQ(engine, reinterpret_cast<void*>(0x5));
    EXPECT_EQ(lib.Init(nullptr, &engine, false), kNullPointer);
    config.m_uVersion = DllConfigDataAlg_5_0::kVersion;
    EXPECT_EQ(lib.Init(&config, nullptr, false), kNullPointer);
    // Destroying a null engine counts as success, while Process and SettingsChanged reject one.
    EXPECT_EQ(lib.Destroy(nullptr), 0);
    DllData frame(8, 8);
    EXPECT_EQ(lib.Process(nullptr, &frame), kNullPointer);
    EXPECT_EQ(lib.SettingsChanged(nullptr, &config), kNullPointer);

    ASSERT_EQ(lib.Init(&config, &engine, false), 0);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(lib.Process(engine, nullptr), kNullPointer);
    EXPECT_EQ(lib.Destroy(engine), 0);
}

TEST_F(PluginTest, DebugViewsRegisteredOnlyWhenAsked) {
    struct Case {
        bool views;
        const char* exclude;
        // The two histogram views come last, so the list has this index plus 2 entries: 12 without
        // 'Moving Objects' and 13 with it. That view is present for "TRUE" and "2" but not for
        // "false", and the first case shows that the setting alone registers nothing.
        int horizontalIndex;  // -1: nothing registered
    } cases[] = {{false, "1", -1}, {true, "false", 10}, {true, "TRUE", 11}, {true, "2", 11}};
    for (const Case& c : cases) {
        DllConfigDataAlg_5_0 config;
        config.SetAnalysisSize(64, 48);
        config.SetIniString("ExcludeObjectsFromBackground", c.exclude);
        void* engine = nullptr;
        ASSERT_EQ(lib.Init(&config, &engine, c.views), 0);
        const auto& radios = config.GetViewRadios();
        if (c.horizontalIndex < 0) {
            EXPECT_TRUE(radios.empty());
            EXPECT_TRUE(config.GetViewOptions().empty());
        } else {
            ASSERT_EQ(radios.size(), static_cast<size_t>(c.horizontalIndex + 2)) << c.exclude;
            EXPECT_EQ(radios[0], "Picture");
            EXPECT_EQ(radios[9], "Before/After changes");
            EXPECT_EQ(radios[static_cast<size_t>(c.horizontalIndex)], "Horizontal Histograms");
            if (c.horizontalIndex == 11) {
                EXPECT_EQ(radios[10], "Moving Objects");
            }
            ASSERT_EQ(config.GetViewOptions().size(), 9u);
            EXPECT_EQ(config.GetViewOptions()[3], "Perimiter/Area");
            EXPECT_EQ(config.GetViewOptions()[8], "Crowd Info");
            // The whole lists, in their order.
            std::vector<std::string> views = {"Picture", "Exclusion Mask", "Blackout Mask", "Perspective",
                                              "Background changes", "Segment motion", "Threshold",
                                              "Running Average", "Slow Average", "Before/After changes"};
            if (c.horizontalIndex == 11) views.push_back("Moving Objects");
            views.push_back("Horizontal Histograms");
            views.push_back("Vertical Histograms");
            EXPECT_EQ(radios, views);
            const std::vector<std::string> options = {"State", "Prediction", "All Objects",
                                                      "Perimiter/Area", "Unmerged rectangles", "ID",
                                                      "Person Size", "Contour", "Crowd Info"};
            EXPECT_EQ(config.GetViewOptions(), options);
        }
        EXPECT_EQ(lib.Destroy(engine), 0);
    }
}
