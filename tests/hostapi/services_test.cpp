// Rule record, resource accessor, algorithms directory, ports and logging.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <string>

#include "hostapi/algos_dir.h"
#include "hostapi/log.h"
#include "hostapi/port_configuration.h"
#include "hostapi/resource_accessor.h"
#include "hostapi/rule_base.h"

// Exercises the host services through their public functions, with each test working on state that
// belongs to the whole process: the count of live rule records, the default resource accessor, the
// port object, the log mask and the stderr descriptor. The tests therefore compare against values
// read beforehand or set a known state first, and put the state back at the end. The directory
// test also depends on the accessor, since a stored setting overrides the folder that is otherwise
// worked out from the loaded library. Log captures are scoped objects, so they must be alive
// before the call whose message is checked.
TEST(RuleBase, ConstructorFillsTheRecordAndReportsFailure) {
    const int live = lensward::hostrule::liveCount();
    RuleBase base;
    // The fill leaves every pointer non-null garbage, so the null checks below pass only if the
    // constructor really wrote those members.
    std::memset(&base, 0xCD, sizeof base);
    int32_t status = 123;
    int arg = 0;
    RuleBase_ctor(&base, &arg, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(base.m_pArgument, &arg);
    EXPECT_EQ(base.IsEnabled, &RuleBase_ReturnTrue);
    EXPECT_EQ(base.IsEnabled(&base), 1);
    EXPECT_EQ(base.Release, nullptr);
    EXPECT_EQ(base.GetName, nullptr);
    EXPECT_EQ(base.Broken, nullptr);
    EXPECT_EQ(lensward::hostrule::liveCount(), live + 1);
    RuleBase_dtor(&base);
    EXPECT_EQ(lensward::hostrule::liveCount(), live);
    // The count would fall to live - 1 if the second call were counted, so the comparison below
    // catches a double release.
    RuleBase_dtor(&base);  // twice: no effect
    RuleBase_dtor(nullptr);
    EXPECT_EQ(lensward::hostrule::liveCount(), live);

    // The injected code must come back unchanged in status. The destructor call after the failed
    // constructor must be harmless, because a caller may clean up without looking at status.
    lensward::hostrule::failNextCtor(-5);
    RuleBase_ctor(&base, nullptr, &status);
    EXPECT_EQ(status, -5);
    RuleBase_dtor(&base);
    RuleBase_ctor(&base, nullptr, &status);
    EXPECT_EQ(status, 0) << "the injected failure is used once";
    RuleBase_dtor(&base);
    // With no record to fill, status is the one way to report the failure, so it must still be
    // written. It is negative like the injected code, which lets callers test for status < 0.
    RuleBase_ctor(nullptr, nullptr, &status);
    EXPECT_EQ(status, kRuleBaseNullPointer);
    EXPECT_LT(status, 0);
}

TEST(ResourceAccessor, SingletonReadsIntsAndThePrefix) {
    IResourceAccessor* r = IRegisterableTemplate<IResourceAccessor>::Instance();
    ASSERT_EQ(r, DefaultResourceAccessor());
    CResourceAccessor* def = DefaultResourceAccessor();
    // The default accessor is shared by the whole process, so settings left by another test have
    // to go before the empty prefix is checked.
    def->Clear();
    EXPECT_STREQ(r->GetSettingsPrefix(), "");
    def->SetSettingsPrefix("/srv/settings/");
    EXPECT_STREQ(r->GetSettingsPrefix(), "/srv/settings/");
    EXPECT_EQ(r->GetInt("Main", "ShowTempResult", 0), 0);
    r->SetInt("Main", "ShowTempResult", 1);
    EXPECT_EQ(r->GetInt("Main", "ShowTempResult", 0), 1);
    EXPECT_TRUE(r->GetBool("Main", "ShowTempResult", false));
    r->SetInt("Main", "ShowTempResult", 2);
    EXPECT_TRUE(r->GetBool("Main", "ShowTempResult", false)) << "any number but 0 is true";
    r->SetInt("Main", "ShowTempResult", 0);
    // The fallback is true here, so a false result can only come from the stored 0 and not from a
    // lookup that missed.
    EXPECT_FALSE(r->GetBool("Main", "ShowTempResult", true));
    r->SetInt("Main", "ShowTempResult", 1);
    EXPECT_EQ(r->GetInt("Other", "ShowTempResult", 7), 7) << "sections are apart";
    // Text that is a number only in part counts as no number: the result is the fallback 3, not
    // the leading 12.
    r->SetString("Main", "Junk", "12x");
    EXPECT_EQ(r->GetInt("Main", "Junk", 3), 3);
    // Four bytes hold three characters and the terminator. The six-character fallback is cut to
    // fit, and the return value is the length stored, 3, not the full length 6.
    char buf[4];
    EXPECT_EQ(r->GetString("Main", "Missing", "abcdef", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");

    CResourceAccessor mine;
    // This accessor lives on the stack, so it must be unregistered before the test returns;
    // otherwise Instance() would go on handing out a dead object. Registering null brings the
    // default back.
    mine.SetSettingsPrefix("C:/x/");
    IRegisterableTemplate<IResourceAccessor>::Register(&mine);
    EXPECT_STREQ(IRegisterableTemplate<IResourceAccessor>::Instance()->GetSettingsPrefix(), "C:/x/");
    IRegisterableTemplate<IResourceAccessor>::Register(nullptr);
    EXPECT_EQ(IRegisterableTemplate<IResourceAccessor>::Instance(), def);
    def->Clear();
}

TEST(AlgosDir, SettingElseTheCallersAlgosFolder) {
    CResourceAccessor* def = DefaultResourceAccessor();
    def->Clear();
    char buf[5000];
    // Tests are linked beside liblensward.so, so the caller's folder is the library's.
    ASSERT_GT(GetAlgosDirCore(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), std::string(LENSWARD_ALGOS_DIR));

    // With the plug-in loaded, its folder wins (a copy installed elsewhere).
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(LENSWARD_BINARY_DIR) / "hostapi_test_install";
    fs::create_directories(dir);
    // Overwriting lets the test run again after an earlier run stopped before its cleanup and left
    // the folder behind.
    fs::copy_file(LENSWARD_LIB_PATH, dir / "liblensward.so", fs::copy_options::overwrite_existing);
    // RTLD_NOW resolves the library's functions during loading, so a missing one fails the
    // assertion here with its dlerror text, not at some later call.
    void* plugin = dlopen((dir / "liblensward.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    ASSERT_GT(GetAlgosDirCore(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), (dir / "algos").string());
    dlclose(plugin);
    fs::remove_all(dir);

    // The setting takes precedence over the library's folder. Both trailing slashes are dropped,
    // so 21 characters go in and 19 come out.
    def->SetString("Main", "AlgosDir", "/opt/lensward/algos//");
    EXPECT_EQ(GetAlgosDirCore(buf, sizeof buf), 19);
    EXPECT_STREQ(buf, "/opt/lensward/algos") << "no trailing separator";

    // The 19 characters of the path cannot fit in 8 bytes. Unlike GetString, which cuts its text,
    // this must give 0, an empty string and a log line, because a cut path would name a different
    // folder.
    char small[8];
    lensward::hostlog::ScopedCapture cap;
    EXPECT_EQ(GetAlgosDirCore(small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    EXPECT_TRUE(cap.contains("does not fit"));
    EXPECT_EQ(GetAlgosDirCore(nullptr, 10), 0);
    def->Clear();
}

TEST(PortConfiguration, ObjectMatcherPortDefaultsToNone) {
    CPortConfiguration* p = CPortConfiguration::Instance();
    EXPECT_EQ(p, CPortConfiguration::Instance());
    EXPECT_EQ(p->GetPortObjectMatcher(), 0) << "0: no datagrams";
    p->SetPortObjectMatcher(41000);
    EXPECT_EQ(CPortConfiguration::Instance()->GetPortObjectMatcher(), 41000);
    // The object outlives the test, so the port goes back to 0 to keep datagrams off for whatever
    // runs next.
    p->SetPortObjectMatcher(0);
}

TEST(Log, MaskSelectsLevelsAndCaptureCollects) {
    // The mask is global; it is saved here and restored on the last line so that other tests log
    // as before.
    const uint32_t saved = GetFileLogLevelCore();
    lensward::hostlog::setLevelMask(0x4 | 0x800);
    EXPECT_EQ(GetFileLogLevelCore(), 0x804u);
    {
        lensward::hostlog::ScopedCapture cap;
        // Levels 0 and 1 pass although the mask 0x804 has neither bit. Level 2 gives 2 & 0x804 = 0
        // and is dropped, as is 0x1000000, while 4 and 0x800 each match a bit. The null format
        // adds no line, which leaves four.
        Log(0, 0, "always %d", 0);
        Log(1, 0, "always %s", "one");
        Log(2, 0, "masked out");
        Log(4, 0, "creating object for camera %d", 3);
        Log(0x800, 0, "FG Check %f", 0.5);
        Log(0x1000000, 0, "masked out too");
        Log(4, 0, nullptr);
        const auto lines = cap.lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0].text, "always 0");
        EXPECT_EQ(lines[1].text, "always one");
        EXPECT_EQ(lines[2].level, 4u);
        EXPECT_EQ(lines[2].text, "creating object for camera 3");
        EXPECT_EQ(lines[3].text, "FG Check 0.500000");
        EXPECT_FALSE(cap.contains("masked"));
        // A message of 10000 characters must arrive whole, so formatting may not cut it at a fixed
        // buffer size.
        std::string big(10000, 'x');
        Log(1, 0, "%s", big.c_str());
        EXPECT_EQ(cap.lines().back().text.size(), big.size());
    }
    lensward::hostlog::setLevelMask(saved);
}

// Without a capture the log goes to stderr: one prefixed line per message,
// ended once, whatever line breaks the text brings at its ends.
TEST(Log, StderrLineEndsOnceWhateverTheTextEndsWith) {
    // Breaks at either end are removed and one is added back, while a break inside the text stays
    // and the second line gets no prefix. A text of nothing but a break still gives a line with
    // the prefix and its space.
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"plain", "[lensward 1] plain\n"},
        {"Data Packing = 8\n", "[lensward 1] Data Packing = 8\n"},
        {"\nStarting Cleanup...\n", "[lensward 1] Starting Cleanup...\n"},
        {"Global = 1\nLocal = 2\n", "[lensward 1] Global = 1\nLocal = 2\n"},
        {"crlf\r\n\n", "[lensward 1] crlf\n"},
        {"\n", "[lensward 1] \n"},
    };
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time from writing to one file.
    const fs::path file = fs::temp_directory_path() / ("lensward-log-" + std::to_string(getpid()) + ".txt");
    std::string expected;
    std::fflush(stderr);
    // The copy keeps the real stderr reachable while descriptor 2 points at the file. Both
    // assertions stand before the redirection, so a failed one cannot return with stderr still
    // diverted.
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    dup2(fileno(f), STDERR_FILENO);
    for (const Case& c : cases) {
        Log(1, 0, "%s", c.text);
        expected += c.written;
    }
    // Flushing must come before the descriptor is switched back, or buffered text would land on
    // the real stderr and be missing from the file.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(f);
    std::ifstream in(file);
    std::stringstream got;
    got << in.rdbuf();
    fs::remove(file);
    EXPECT_EQ(got.str(), expected);
}
