// The configuration object: key store, settings documents, masks, perspective, views.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "hostapi/config.h"
#include "hostapi/log.h"

namespace {
// The path is the same on every run, so tests need different names to keep out of each other's
// files, and each test removes what it wrote.
std::string tempPath(const char* name) { return std::string(LENSWARD_BINARY_DIR) + "/hostapi_test_" + name; }

// Binary mode writes the bytes exactly as given, with no newline translation. The stream closes on
// return, so the text is on disk before a test loads it, and an existing file is replaced.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Restores the process-wide log mask that a LogLevel key changes.
struct MaskGuard {
    // Read when the guard is constructed, so the guard must be declared before the load that
    // changes the mask.
    uint32_t saved = GetFileLogLevelCore();
    // Runs also when a failed ASSERT leaves the test early, so later tests in the same process see
    // the old mask.
    ~MaskGuard() { lensward::hostlog::setLevelMask(saved); }
};
}  // namespace

// These values are what the server finds in an object it has not touched. The setter tests below
// also count on 640 and a rate of 1 as the values that survive a refusal.
TEST(Config, DefaultsDescribeARunningLiveCamera) {
    DllConfigDataAlg_5_0 cfg;
    EXPECT_TRUE(cfg.CheckVersion());
    EXPECT_EQ(cfg.m_cameraState.m_iCameraId, 1);
    EXPECT_EQ(cfg.m_cameraState.m_bBackgroundModelling, 1);
    EXPECT_EQ(cfg.m_cameraState.m_bFrameUnusable1, 0);
    EXPECT_EQ(cfg.m_cameraState.m_bFrameUnusable2, 0);
    EXPECT_EQ(cfg.m_cameraState.m_bIsVideoFile, 0);
    EXPECT_EQ(cfg.m_bClearAlarms, 0);
    EXPECT_EQ(cfg.m_bResetClassifier, 0);
    EXPECT_EQ(cfg.m_iAnalysisWidth, 640);
    EXPECT_EQ(cfg.m_iAnalysisHeight, 480);
    EXPECT_EQ(cfg.m_iFrameRate, 1);
    // CheckVersion looks at the field at the time of the call, so overwriting it after
    // construction is enough to be refused.
    cfg.m_uVersion = 0x40000;
    EXPECT_FALSE(cfg.CheckVersion());
}

// The size counts the terminator and the return value does not: "abcdef" fits whole in 7 bytes and
// returns 6, while 6 bytes hold "abcde" and return 5. A default is cut by the same rule, so "zzzz"
// in 3 bytes gives "zz".
TEST(Config, GetIniStringTruncatesAndTerminates) {
    DllConfigDataAlg_5_0 cfg;
    cfg.SetIniString("Key", "abcdef");
    // With size 4 there is room for three bytes, which would end in half of the last character.
    // The whole character is dropped instead, leaving "ab" and 2; size 5 holds all four bytes.
    cfg.SetIniString("Utf8", "ab\xC3\xA9");  // "abé": the last character takes two bytes
    struct Case {
        const char* key;
        const char* def;
        int size;
        const char* want;
        int ret;
    } cases[] = {
        {"Key", "zz", 80, "abcdef", 6}, {"Key", "zz", 7, "abcdef", 6}, {"Key", "zz", 6, "abcde", 5},
        {"Key", "zz", 1, "", 0},        {"Missing", "zz", 80, "zz", 2}, {"Missing", "zzzz", 3, "zz", 2},
        {"Missing", nullptr, 80, "", 0}, {nullptr, "d", 80, "d", 1},   {"Utf8", "", 4, "ab", 2},
        {"Utf8", "", 5, "ab\xC3\xA9", 4},
    };
    for (const Case& c : cases) {
        // Larger than the biggest size in the table, 80, so reading buf[c.size] stays inside the
        // array.
        char buf[96];
        // The fill makes the byte just past the stated size show whether it was written.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(cfg.GetIniString(c.key, c.def, buf, c.size), c.ret) << (c.key ? c.key : "null") << " " << c.size;
        EXPECT_STREQ(buf, c.want) << (c.key ? c.key : "null") << " " << c.size;
        EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer";
    }
    // Default and destination are the same memory here, so the copy must cope with overlap and
    // must not clear the buffer before reading the default.
    char same[8] = "keep";
    EXPECT_EQ(cfg.GetIniString("Missing", same, same, sizeof same), 4) << "default read from the buffer itself";
    EXPECT_STREQ(same, "keep");
    char buf[4] = "xyz";
    // With size 0 there is no room even for a terminator, so the buffer must stay untouched rather
    // than become empty.
    EXPECT_EQ(cfg.GetIniString("Key", "d", buf, 0), 0);
    EXPECT_STREQ(buf, "xyz");
    EXPECT_EQ(cfg.GetIniString("Key", "d", nullptr, 10), 0);
}

// The whole text must be one decimal integer that fits an int; blanks around it and a sign are
// accepted. Anything else gives the default, so 2147483648, one above the largest int, is neither
// wrapped nor clamped. No valid case in the table is -1, so that result can only be the default.
TEST(Config, GetIniIntParsesWholeIntegersElseDefault) {
    DllConfigDataAlg_5_0 cfg;
    struct Case {
        const char* text;
        int want;
    } cases[] = {{"10", 10},          {"  -7 ", -7},        {"+3", 3},          {"2147483647", 2147483647},
                 {"2147483648", -1}, {"-2147483649", -1}, {"", -1},           {"abc", -1},
                 {"12abc", -1},      {"1.5", -1},         {"0x10", -1}};
    for (const Case& c : cases) {
        cfg.SetIniString("N", c.text);
        EXPECT_EQ(cfg.GetIniInt("N", -1), c.want) << "'" << c.text << "'";
    }
    EXPECT_EQ(cfg.GetIniInt("Absent", 42), 42);
    EXPECT_EQ(cfg.GetIniInt(nullptr, 5), 5);
}

// The rectangle is read all or nothing: four integers separated by commas, or the caller's values
// stay as they were. This lets a caller load its defaults into the variables first and ignore the
// result.
TEST(Config, GetIniRectLeavesOutputsWhenAbsentOrMalformed) {
    DllConfigDataAlg_5_0 cfg;
    cfg.SetIniString("Ctr", "1, 2 ,3,4");
    cfg.SetIniString("Bad", "1,2,3");
    cfg.SetIniString("Worse", "1,2,3,x");
    // The three failing calls below share these values, so a partial write by one of them is still
    // visible at the check after them.
    int x = 93, y = 108, w = 75, h = 75;
    EXPECT_FALSE(cfg.GetIniRect("Vert", &x, &y, &w, &h));
    EXPECT_FALSE(cfg.GetIniRect("Bad", &x, &y, &w, &h));
    EXPECT_FALSE(cfg.GetIniRect("Worse", &x, &y, &w, &h));
    // Packs the four values into one number, so a change to one of them changes the sum. Had
    // "1,2,3" been stored before the missing fourth value was noticed, the left side would be
    // 1020375 instead of 94087575.
    EXPECT_EQ(x * 1000000 + y * 10000 + w * 100 + h, 93 * 1000000 + 108 * 10000 + 75 * 100 + 75);
    EXPECT_TRUE(cfg.GetIniRect("Ctr", &x, &y, &w, &h));
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 4);
}

// The text is a reference size, a colon, then fences separated by semicolons. Each fence is a run
// of x,y points, and n points make n - 1 segments.
TEST(Config, FencesParseReferenceFencesAndSegments) {
    DllConfigDataAlg_5_0 cfg;
    Fences f;
    Fences_ctor(&f);
    // A missing key is reported as false with no fences, the same outcome as malformed text below.
    EXPECT_FALSE(cfg.GetIniFencesLow(&f));
    EXPECT_EQ(f.m_nFences, 0);

    // The second fence has three points and so two segments: (5,5) to (6,6) and (6,6) to (7,9).
    // The blanks around the x of the size are allowed.
    cfg.SetIniString("Fences", "320 x 240: 10,20 300,20; 5,5 6,6 7,9");
    ASSERT_TRUE(cfg.GetIniFencesLow(&f));
    EXPECT_EQ(f.m_iRefWidth, 320);
    EXPECT_EQ(f.m_iRefHeight, 240);
    ASSERT_EQ(f.m_nFences, 2);
    ASSERT_EQ(f.m_fences[0].m_nSegments, 1);
    EXPECT_EQ(f.m_fences[0].m_segments[0].m_p1.x, 10);
    EXPECT_EQ(f.m_fences[0].m_segments[0].m_p2.x, 300);
    EXPECT_EQ(f.m_fences[0].m_segments[0].m_p2.y, 20);
    ASSERT_EQ(f.m_fences[1].m_nSegments, 2);
    EXPECT_EQ(f.m_fences[1].m_segments[1].m_p1.x, 6);
    EXPECT_EQ(f.m_fences[1].m_segments[1].m_p2.y, 9);

    // In order: no reference size, a zero reference width, a fence with a single point, and a
    // coordinate that is not a number.
    for (const char* bad : {"10,20 300,20", "0x240: 1,1 2,2", "320x240: 1,1", "320x240: 1,1 2,q"}) {
        // On the first pass the record still holds the two fences parsed above, so the zero count
        // shows that a failed parse empties it instead of leaving old fences behind.
        cfg.SetIniString("Fences", bad);
        EXPECT_FALSE(cfg.GetIniFencesLow(&f)) << bad;
        EXPECT_EQ(f.m_nFences, 0) << bad;
    }
    // More fences than the record holds: capped, never overrun.
    std::string many = "10x10:";
    for (int i = 0; i < kFencesMax + 3; ++i) many += " 1,1 2,2;";
    cfg.SetIniString("Fences", many);
    // Surplus fences do not make the text malformed: the call succeeds and the count stops at
    // kFencesMax.
    ASSERT_TRUE(cfg.GetIniFencesLow(&f));
    EXPECT_EQ(f.m_nFences, kFencesMax);
}

// Each child element of the root becomes a key, and some keys also set fields of the object or the
// process-wide log mask. The second load starts from the values the first one left.
TEST(Config, LoadStateDocumentAppliesKeysAndServerSettings) {
    // Must come before the load, which sets the mask to 0x13 for the whole process.
    MaskGuard guard;
    DllConfigDataAlg_5_0 cfg;
    cfg.SetIniString("Stale", "1");
    std::string err;
    // The explicit view type selects the 8-bit form of the call; the UTF-16 form has its own test
    // below.
    ASSERT_TRUE(cfg.LoadStateText(std::string_view("<State>\n\t<AnalysisFPS>6</AnalysisFPS>\n"
                                                   "\t<AnalysisResolution>320 x 240</AnalysisResolution>\n"
                                                   "  <MinTamperingTime> 7 </MinTamperingTime>\n"
                                                   "<LogLevel>0x13</LogLevel></State>"),
                                  &err))
        << err;
    EXPECT_EQ(cfg.m_iFrameRate, 6);
    EXPECT_EQ(cfg.m_iAnalysisWidth, 320);
    EXPECT_EQ(cfg.m_iAnalysisHeight, 240);
    // The element holds " 7 " with blanks, which the integer reader accepts.
    EXPECT_EQ(cfg.GetIniInt("MinTamperingTime", 0), 7);
    EXPECT_FALSE(cfg.HasIni("Stale")) << "a document replaces every key";
    // The log level is read as hexadecimal here, although GetIniInt refuses "0x10", so this key
    // does not follow the rules of GetIniInt.
    EXPECT_EQ(GetFileLogLevelCore(), 0x13u);

    // Absurd server values are refused with a log line; the keys still load.
    lensward::hostlog::ScopedCapture cap;
    ASSERT_TRUE(cfg.LoadStateText(std::string_view("<State><AnalysisFPS>0</AnalysisFPS>"
                                                   "<AnalysisResolution>100000 x 2</AnalysisResolution>"
                                                   "<A>1</A></State>")));
    // The refused values leave what the first document set, 6 and 320, and do not fall back to the
    // defaults of 1 and 640.
    EXPECT_EQ(cfg.m_iFrameRate, 6);
    EXPECT_EQ(cfg.m_iAnalysisWidth, 320);
    EXPECT_EQ(cfg.GetIniInt("A", 0), 1);
    EXPECT_TRUE(cap.contains("AnalysisFPS"));
    EXPECT_TRUE(cap.contains("AnalysisResolution"));
}

// Both ways in must end in the same key store, so each is checked by reading a key back.
TEST(Config, LoadStateFromUtf16AndFile) {
    DllConfigDataAlg_5_0 cfg;
    const std::u16string doc = u"<State>      \n\t<SceneConsistentThreshold>1.9</SceneConsistentThreshold>\n</State>";
    std::string err;
    ASSERT_TRUE(cfg.LoadStateText(std::u16string_view(doc), &err)) << err;
    char buf[16];
    // The value is kept as text, so a decimal such as 1.9 comes back unchanged, while GetIniInt
    // would give its default for it.
    cfg.GetIniString("SceneConsistentThreshold", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "1.9");

    const std::string path = tempPath("good.xml");
    // The XML declaration before the root must not be taken for the root element.
    writeFile(path, "<?xml version='1.0'?><State><Boats>1</Boats></State>");
    ASSERT_TRUE(cfg.LoadStateFile(path, &err)) << err;
    EXPECT_EQ(cfg.GetIniInt("Boats", 0), 1);
    std::remove(path.c_str());
}

// Every failure has to do four things: return false, name the source and the problem in the error
// text, log the source, and leave the existing keys alone. The last one means a document has to be
// checked before the store is replaced.
TEST(Config, BadSettingsDocumentsFailClearlyAndKeepTheStore) {
    const std::string notXml = tempPath("notxml.xml"), empty = tempPath("empty.xml"), wrongRoot = tempPath("root.xml"),
                      truncated = tempPath("truncated.xml");
    writeFile(notXml, "this is not xml");
    writeFile(empty, "");
    // Well-formed XML with the wrong root gets its own message, so it can be told from a file that
    // is not XML.
    writeFile(wrongRoot, "<Settings><A>1</A></Settings>");
    // Cut off after one complete key. That key must not be enough to make the load succeed.
    writeFile(truncated, "<State><A>1</A><B>2");
    struct Case {
        std::string path;
        const char* problem;
    } cases[] = {{tempPath("does-not-exist.xml"), "cannot open"},
                 {notXml, "not an XML document"},
                 {empty, "not an XML document"},
                 {truncated, "not an XML document"},
                 {wrongRoot, "expected <State>"}};
    for (const Case& c : cases) {
        DllConfigDataAlg_5_0 cfg;
        cfg.SetIniString("Kept", "yes");
        // Declared before the load so that the log line written during the failure is captured.
        lensward::hostlog::ScopedCapture cap;
        std::string err;
        EXPECT_FALSE(cfg.LoadStateFile(c.path, &err)) << c.path;
        EXPECT_NE(err.find(c.path), std::string::npos) << err;
        EXPECT_NE(err.find(c.problem), std::string::npos) << err;
        EXPECT_TRUE(cap.contains(c.path)) << "the failure is logged";
        EXPECT_TRUE(cfg.HasIni("Kept")) << "a failed load changes nothing";
    }
    DllConfigDataAlg_5_0 cfg;
    std::string err;
    // Text has no path, so the third argument is the name that the error message uses for the
    // source.
    EXPECT_FALSE(cfg.LoadStateText(std::string_view(""), &err, "camera 3 settings"));
    EXPECT_NE(err.find("camera 3 settings"), std::string::npos);
    // The path that does not exist is left out because no file was written for it.
    for (const std::string& p : {notXml, empty, wrongRoot, truncated}) std::remove(p.c_str());
}

// GetMask gives one byte per pixel at the analysis size, 4 x 2 = 8 here, whatever size the mask
// was drawn at.
TEST(Config, MasksAreFilledStoredAndResampled) {
    DllConfigDataAlg_5_0 cfg;
    ASSERT_TRUE(cfg.SetAnalysisSize(4, 2));
    // No mask has been set yet, so the buffer consists of the fill passed as second argument.
    const uint8_t* motion = cfg.GetMask("Motion", 0);
    ASSERT_NE(motion, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(motion[i], 0);
    const uint8_t* blackout = cfg.GetMask("Blackout", 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(blackout[i], 1);

    const uint8_t same[8] = {1, 0, 0, 1, 0, 1, 1, 0};
    ASSERT_TRUE(cfg.SetMask("Motion", same, 4, 2));
    EXPECT_EQ(std::memcmp(cfg.GetMask("Motion", 0), same, 8), 0);

    const uint8_t half[2] = {1, 0};  // 2 x 1 drawn: left half set
    // Each drawn column covers two analysis columns and the single drawn row covers both rows, so
    // {1, 0} becomes 1 1 0 0 twice.
    ASSERT_TRUE(cfg.SetMask("Motion", half, 2, 1));
    const uint8_t want[8] = {1, 1, 0, 0, 1, 1, 0, 0};
    EXPECT_EQ(std::memcmp(cfg.GetMask("Motion", 0), want, 8), 0);

    EXPECT_FALSE(cfg.SetMask("Motion", nullptr, 2, 1));
    EXPECT_FALSE(cfg.SetMask("Motion", half, 0, 1));
    EXPECT_EQ(cfg.GetMask(nullptr, 0), nullptr);
    // Writing the field goes around the check in SetAnalysisSize, so GetMask has to refuse an
    // empty size itself.
    cfg.m_iAnalysisWidth = 0;
    EXPECT_EQ(cfg.GetMask("Motion", 0), nullptr);
}

// GetMask may hand out a buffer it built earlier, but only while the stored mask, the analysis
// size and, for an absent mask, the fill are unchanged. Each step below changes one of these and
// expects fresh contents.
TEST(Config, BuiltMaskIsKeptUntilTheMaskTheSizeOrTheFillChanges) {
    DllConfigDataAlg_5_0 cfg;
    ASSERT_TRUE(cfg.SetAnalysisSize(4, 2));
    const uint8_t left[2] = {1, 0};
    ASSERT_TRUE(cfg.SetMask("Motion", left, 2, 1));
    // Kept only for the pointer comparison. Its contents are not read after the changes below.
    const uint8_t* first = cfg.GetMask("Motion", 0);
    EXPECT_EQ(cfg.GetMask("Motion", 0), first);  // handed out again, not rebuilt

    // Another mask of the same size is seen at once.
    const uint8_t right[2] = {0, 1};
    // The new mask has the same 2 x 1 size as the old one, so comparing sizes alone would hand out
    // the old picture.
    ASSERT_TRUE(cfg.SetMask("Motion", right, 2, 1));
    const uint8_t wantRight[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    EXPECT_EQ(std::memcmp(cfg.GetMask("Motion", 0), wantRight, 8), 0);

    // A size set through the field (as the server does) or the setter is seen.
    cfg.m_iAnalysisWidth = 2;
    const uint8_t wantNarrow[4] = {0, 1, 0, 1};
    // No setter ran, so GetMask must compare the current size with the one it built for. At 2 x 2
    // each drawn column is one pixel wide and the row is repeated: 0 1 0 1.
    EXPECT_EQ(std::memcmp(cfg.GetMask("Motion", 0), wantNarrow, 4), 0);
    ASSERT_TRUE(cfg.SetAnalysisSize(4, 2));
    EXPECT_EQ(std::memcmp(cfg.GetMask("Motion", 0), wantRight, 8), 0);

    // An absent mask follows the fill it is asked with; a cleared one too.
    EXPECT_EQ(cfg.GetMask("Blackout", 1)[0], 1);
    // Same name and same size as the call before; only the fill differs.
    EXPECT_EQ(cfg.GetMask("Blackout", 0)[0], 0);
    cfg.ClearMask("Motion");
    // The fill 7 differs from both mask values, so leftovers of the cleared mask would show in the
    // first bytes.
    const uint8_t* cleared = cfg.GetMask("Motion", 7);
    EXPECT_EQ(cleared[0], 7);
    EXPECT_EQ(cleared[1], 7);
}

// The length at a row lies on the straight line through two reference rows, rounded to the nearest
// integer and never below 1, so callers can divide by it.
TEST(Config, PerspectiveLengthIsLinearThroughTheReferencesAndAtLeastOne) {
    DllConfigDataAlg_5_0 cfg;
    // Default references follow the analysis height.
    EXPECT_EQ(cfg.GetPerspectiveLength(0), 100);
    EXPECT_EQ(cfg.GetPerspectiveLength(480), 400);
    EXPECT_EQ(cfg.GetPerspectiveLength(240), 250);
    ASSERT_TRUE(cfg.SetAnalysisSize(320, 240));
    // With the references for height 480, row 240 would still give 250. At half the height the
    // bottom row gives 200, half of the earlier 400.
    EXPECT_EQ(cfg.GetPerspectiveLength(240), 200);

    // The slope is (250 - 50) / (300 - 100) = 1, so row 200 gives 150 and row 400, beyond the
    // second reference, gives 350. Row 50 comes to 0 and is raised to 1.
    ASSERT_TRUE(cfg.SetPerspective(100, 50, 300, 250));
    struct Case {
        int row, want;
    } cases[] = {{100, 50}, {300, 250}, {200, 150}, {101, 51}, {400, 350}, {50, 1}, {0, 1}, {-1000000, 1}};
    for (const Case& c : cases) EXPECT_EQ(cfg.GetPerspectiveLength(c.row), c.want) << c.row;
    ASSERT_TRUE(cfg.SetAnalysisSize(640, 480));
    EXPECT_EQ(cfg.GetPerspectiveLength(300), 250) << "explicit references survive a size change";
    // Row 1 is 10.25 and gives 10, row 2 is 10.5 and goes up to 11, row 3 is 10.75 and gives 11.
    ASSERT_TRUE(cfg.SetPerspective(0, 10, 4, 11));  // a quarter pixel per row: rounded to the nearest
    for (const Case& c : {Case{1, 10}, Case{2, 11}, Case{3, 11}})
        EXPECT_EQ(cfg.GetPerspectiveLength(c.row), c.want) << c.row;
    ASSERT_TRUE(cfg.SetPerspective(100, 50, 300, 250));

    EXPECT_FALSE(cfg.SetPerspective(10, 80, 10, 90)) << "one row gives no slope";
    // The rows differ here, so it is the zero length that is refused.
    EXPECT_FALSE(cfg.SetPerspective(0, 0, 10, 10));
    EXPECT_EQ(cfg.GetPerspectiveLength(300), 250) << "refused references change nothing";
    // The setter refuses equal rows, but the public fields do not, and the slope would then divide
    // by zero.
    cfg.m_iPerspectiveRowB = cfg.m_iPerspectiveRowA;  // written directly: the larger length, constant
    cfg.m_iPerspectiveLengthA = 80;
    cfg.m_iPerspectiveLengthB = 90;
    EXPECT_EQ(cfg.GetPerspectiveLength(0), 90);
    EXPECT_EQ(cfg.GetPerspectiveLength(479), 90);
    cfg.m_iPerspectiveLengthA = -500;  // a server that writes nonsense still gets >= 1
    cfg.m_iPerspectiveLengthB = -500;
    EXPECT_EQ(cfg.GetPerspectiveLength(5), 1);
}

// Radios and options are numbered separately, each from 0 in the order they are added, so a caller
// can use the returned number as a position in the list.
TEST(Config, ViewRegistrationOrderIsTheIndex) {
    DllConfigDataAlg_5_0 cfg;
    EXPECT_EQ(cfg.AddViewRadio("Picture"), 0);
    EXPECT_EQ(cfg.AddViewRadio("Exclusion Mask"), 1);
    EXPECT_EQ(cfg.AddViewRadio("Picture"), 0) << "a known name keeps its index";
    EXPECT_EQ(cfg.AddViewOption("State"), 0);
    EXPECT_EQ(cfg.AddViewOption("Prediction"), 1);
    // Three calls but two entries: adding the known name again must not append it.
    ASSERT_EQ(cfg.GetViewRadios().size(), 2u);
    EXPECT_EQ(cfg.GetViewRadios()[1], "Exclusion Mask");
    EXPECT_EQ(cfg.GetViewOptions()[1], "Prediction");
    cfg.ClearViews();
    EXPECT_TRUE(cfg.GetViewRadios().empty());
}

// A refused setter returns false and leaves the earlier value in place.
TEST(Config, SizeAndRateSettersRejectAbsurdValues) {
    DllConfigDataAlg_5_0 cfg;
    EXPECT_FALSE(cfg.SetAnalysisSize(0, 480));
    // The width is valid here, which shows that one bad side is enough to refuse the pair.
    EXPECT_FALSE(cfg.SetAnalysisSize(640, 100000));
    EXPECT_FALSE(cfg.SetFrameRate(0));
    EXPECT_EQ(cfg.m_iAnalysisWidth, 640);
    EXPECT_EQ(cfg.m_iFrameRate, 1);
    EXPECT_TRUE(cfg.SetFrameRate(25));
    EXPECT_EQ(cfg.m_iFrameRate, 25);
}
