/*
 * Checks the OpenCL manager from its arithmetic and text helpers up to complete job builds on the
 * machine's own OpenCL platform. A manager is set up with a kernel directory. Each job then names
 * a file in it, and the build puts a generated header before that file's text and compiles the two
 * as one program. Jobs share the manager's devices, id counter and count of active jobs, so the
 * tests end their jobs before they release the manager. Much of the behaviour shows only in the
 * log, which the tests collect through the hostlog sink. Set-up failures run in child processes,
 * because they need a changed environment before OpenCL is first used.
 */
#include "openclmanager/ocl_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostapi/log.h"
#include "ocl_test_env.h"

namespace fs = std::filesystem;
using namespace lensward;

namespace {

// Collects log lines while it lives. The sink holds this object's address, so it must stay where
// it was built. The destructor sets no sink at all instead of restoring an earlier one, so two
// captures must not overlap.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        hostlog::setSink([](uint32_t, const char* line, void* user) {
            static_cast<LogCapture*>(user)->lines.emplace_back(line);
        }, this);
    }
    ~LogCapture() { hostlog::setSink(nullptr, nullptr); }
    // Matches any part of a line, so callers can leave out prefixes and line ends; findLine below
    // wants the whole line.
    bool has(const std::string& s) const {
        for (const auto& l : lines)
            if (l.find(s) != std::string::npos) return true;
        return false;
    }
};

// Gives each test its own kernel directory. The process id and the test name are both in the path,
// so test processes running side by side do not see each other's files.
class OclManagerTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lw-ocl-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Binary mode keeps the bytes as given, which matters where a test compares the built source
    // or its length exactly. The temporary stream closes at the end of the statement, so the file
    // is complete before a build reads it.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
};

}  // namespace

TEST(OclManagerMath, RoundUpAndDivUp) {
    // The first argument is the multiple: 1000 goes up to 4 x 256 = 1024, an exact multiple stays
    // as it is, and 1 still takes a full 256.
    EXPECT_EQ(oclRoundUp(256, 1000), 1024);
    EXPECT_EQ(oclRoundUp(256, 1024), 1024);
    EXPECT_EQ(oclRoundUp(256, 1), 256);
    // 10 / 4 leaves a remainder and counts as 3, while 8 / 4 is exact and stays 2.
    EXPECT_EQ(oclDivUp(10, 4), 3u);
    EXPECT_EQ(oclDivUp(8, 4), 2u);
}

TEST(OclManagerHeader, ExactDefinitionsForARecord) {
    OclDeviceRecord r;
    r.vectorWidthChar = 16;
    r.vectorWidthShort = 8;
    r.vectorWidthInt = 4;
    r.vectorWidthLong = 2;
    r.vectorWidthFloat = 4;
    r.vectorWidthDouble = 2;
    r.type = CL_DEVICE_TYPE_CPU;
    // The packing argument is copied as a macro name, not as a number: DATA_PACKING expands
    // through VECTOR_LENGTH_FLOAT to 4 here.
    EXPECT_EQ(oclProgramHeader(r, "VECTOR_LENGTH_FLOAT"),
              "#define VECTOR_LENGTH_CHAR 16\n"
              "#define VECTOR_LENGTH_SHORT 8\n"
              "#define VECTOR_LENGTH_INT 4\n"
              "#define VECTOR_LENGTH_LONG 2\n"
              "#define VECTOR_LENGTH_FLOAT 4\n"
              "#define VECTOR_LENGTH_DOUBLE 2\n"
              "#define CL_DEVICE_TYPE_GPU 0\n"
              "#define DATA_PACKING VECTOR_LENGTH_FLOAT\n");
    // The GPU define is written for both kinds of device, as 0 or 1, so a kernel can test its
    // value with #if.
    r.type = CL_DEVICE_TYPE_GPU;
    EXPECT_NE(oclProgramHeader(r, "X").find("#define CL_DEVICE_TYPE_GPU 1\n"), std::string::npos);
}

TEST(OclManagerPlatform, PrefersNvidiaElseFirstWithWarning) {
    {
        // The block ends this capture before the next one installs its sink.
        LogCapture log;
        EXPECT_EQ(oclPickPlatform({"Portable Computing Language"}), 0u);
        EXPECT_TRUE(log.has("WARNING: NVIDIA OpenCL platform not found - defaulting to first platform!"));
    }
    LogCapture log;
    // The result is an index into the list, so a preferred platform in second place gives 1, and
    // no warning is logged.
    EXPECT_EQ(oclPickPlatform({"Portable Computing Language", "NVIDIA CUDA"}), 1u);
    EXPECT_FALSE(log.has("WARNING"));
}

TEST_F(OclManagerTest, BuildsJobsWithIdsAndBlockingWritesOnCpu) {
    write("k.cl", "__kernel void add1(__global int* a) { a[get_global_id(0)] += DATA_PACKING; }\n");
    OpenCLManager m;
    ASSERT_EQ(oclManagerInit(&m, dir.string().c_str()), 0);
    ASSERT_GE(m.deviceCount, 1u);
    EXPECT_EQ(m.status, 0);
    OclJob jobs[3];
    // The three builds share one manager, so the ids run 0, 1, 2 and all three jobs are active at
    // once.
    for (int i = 0; i < 3; ++i) {
        jobs[i].fileName = "k.cl";
        jobs[i].dataPackingDefine = "VECTOR_LENGTH_FLOAT";
        ASSERT_EQ(oclBuildJob(&m, &jobs[i]), 0);
        EXPECT_EQ(jobs[i].id, static_cast<uint32_t>(i));
        EXPECT_EQ(jobs[i].status, 0);
        // The device type is a bit field, hence the mask instead of an equality test. Writes block
        // on a CPU device and do not on others.
        EXPECT_EQ(jobs[i].blockingWrites, (jobs[i].device->type & CL_DEVICE_TYPE_CPU) ? CL_TRUE : CL_FALSE);
        // The length covers the whole program text, header included, not just the file.
        EXPECT_EQ(jobs[i].sourceLength, jobs[i].source.size());
    }
    EXPECT_EQ(m.activeJobs, 3u);
    // Ending a job takes it off the active count and clears its handles, as the null checks below
    // confirm.
    for (auto& j : jobs) oclEndJob(&m, &j);
    EXPECT_EQ(m.activeJobs, 0u);
    EXPECT_EQ(jobs[0].program, nullptr);
    EXPECT_EQ(jobs[0].queue, nullptr);
    oclManagerRelease(&m);
}

TEST_F(OclManagerTest, EmptyFileBuildsFromHeaderAlone) {
    write("empty.cl", "");
    OpenCLManager m;
    ASSERT_EQ(oclManagerInit(&m, dir.string().c_str()), 0);
    OclJob job;
    job.fileName = "empty.cl";
    job.dataPackingDefine = "VECTOR_LENGTH_FLOAT";
    ASSERT_EQ(oclBuildJob(&m, &job), 0);
    // With nothing in the file, the program is exactly as long as the header, and it still has to
    // compile.
    EXPECT_EQ(job.sourceLength, oclProgramHeader(*job.device, "VECTOR_LENGTH_FLOAT").size());
    oclEndJob(&m, &job);
    oclManagerRelease(&m);
}

TEST_F(OclManagerTest, MissingFileFailsWithPathAndNoErrorCode) {
    OpenCLManager m;
    ASSERT_EQ(oclManagerInit(&m, dir.string().c_str()), 0);
    // Installed after set-up, so it holds only lines from the build and the end of the job.
    LogCapture log;
    OclJob job;
    job.fileName = "nothere.cl";
    EXPECT_EQ(oclBuildJob(&m, &job), 1);
    EXPECT_TRUE(log.has("oclLoadProgSource(" + (dir / "nothere.cl").string() + ") failed"));
    EXPECT_TRUE(job.source.empty());
    // The queue is made before the file is read, so a job that failed at loading still owns one
    // and must be ended to give it up.
    EXPECT_NE(job.queue, nullptr);
    oclEndJob(&m, &job);
    EXPECT_EQ(job.queue, nullptr);
    // An unreadable file is not an OpenCL error, so ending the job reports no code, unlike after a
    // failed compile.
    EXPECT_FALSE(log.has("ended with CL_ERROR"));
    oclManagerRelease(&m);
}

TEST_F(OclManagerTest, SyntaxErrorFailsWithBuildLog) {
    write("bad.cl", "__kernel void broken(__global int* a) { a[0] = ; }\n");
    OpenCLManager m;
    ASSERT_EQ(oclManagerInit(&m, dir.string().c_str()), 0);
    LogCapture log;
    OclJob job;
    job.fileName = "bad.cl";
    job.dataPackingDefine = "VECTOR_LENGTH_FLOAT";
    EXPECT_EQ(oclBuildJob(&m, &job), 1);
    // The compiler's error code stays in the job after the failed build, and oclEndJob reports it
    // below.
    EXPECT_NE(job.status, 0);
    EXPECT_TRUE(log.has("Build Log:"));
    oclEndJob(&m, &job);
    EXPECT_TRUE(log.has("ended with CL_ERROR="));
    oclManagerRelease(&m);
}

TEST_F(OclManagerTest, OversizedFileIsRefused) {
    // One byte over the limit, and only blanks, so the text itself holds no syntax error.
    write("big.cl", std::string(kOclMaxSourceBytes + 1, ' '));
    OpenCLManager m;
    ASSERT_EQ(oclManagerInit(&m, dir.string().c_str()), 0);
    OclJob job;
    job.fileName = "big.cl";
    EXPECT_EQ(oclBuildJob(&m, &job), 1);
    oclEndJob(&m, &job);
    oclManagerRelease(&m);
}

namespace {

std::string deviceText(cl_device_id d, cl_device_info what) {
    char buf[1024] = {0};
    // One byte less than the buffer is offered, so the last zero remains and the text is always
    // terminated.
    clGetDeviceInfo(d, what, sizeof(buf) - 1, buf, nullptr);
    return buf;
}

// Also fits cl_bool properties, which have the same 32-bit type. A query that fails leaves 0.
cl_uint deviceUint(cl_device_id d, cl_device_info what) {
    cl_uint v = 0;
    clGetDeviceInfo(d, what, sizeof(v), &v, nullptr);
    return v;
}

// Index of the first line at or after `from` that equals `text`, or npos.
size_t findLine(const std::vector<hostlog::ScopedCapture::Line>& lines, size_t from, const std::string& text) {
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].text == text) return i;
    return std::string::npos;
}

}  // namespace

// Set-up and a job build log their steps in order, all at level 1, and the
// device records hold what the device reports.
TEST_F(OclManagerTest, InitAndBuildLogTheirStepsInOrderAtLevelOne) {
    write("k.cl", "__kernel void one(__global int* a) { a[0] = 1; }\n");
    hostlog::ScopedCapture capture;
    OpenCLManager m;
    ASSERT_EQ(oclManagerInit(&m, dir.string().c_str()), 0);
    OclJob job;
    job.fileName = "k.cl";
    job.dataPackingDefine = "VECTOR_LENGTH_FLOAT";
    ASSERT_EQ(oclBuildJob(&m, &job), 0);
    // Taken before oclEndJob, so the list ends with the build's own lines.
    const auto lines = capture.lines();
    ASSERT_GE(m.deviceCount, 1u);
    const cl_device_id d0 = m.devices[0];
    // Asked from OpenCL directly rather than taken from the manager's records, so the log is
    // compared with an independent source.
    const std::string name = deviceText(d0, CL_DEVICE_NAME);
    char widths[160];
    // Six numbers of ten digits would make 128 characters plus the terminator, so 160 bytes are
    // enough.
    std::snprintf(widths, sizeof widths, "  CL_DEVICE_PREFERRED_VECTOR_WIDTH:\tCHR=%u SHRT=%u INT=%u LNG=%u FLT=%u DBL=%u\n\n",
                  deviceUint(d0, CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR),
                  deviceUint(d0, CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT),
                  deviceUint(d0, CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT),
                  deviceUint(d0, CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG),
                  deviceUint(d0, CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT),
                  deviceUint(d0, CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE));
    const std::string expected[] = {
        "WARNING: NVIDIA OpenCL platform not found - defaulting to first platform!\n",  // PoCL
        "OpenCL Device Info:\n",
        " " + std::to_string(m.deviceCount) + " devices found supporting OpenCL:\n",
        " ---------------------------------\n",
        " Device #0: " + name + "\n",
        " ---------------------------------\n",
        "  CL_DEVICE_NAME: \t\t\t" + name + "\n",
        "  CL_DEVICE_VENDOR: \t\t\t" + deviceText(d0, CL_DEVICE_VENDOR) + "\n",
        "  CL_DEVICE_TYPE:\t\t\tCL_DEVICE_TYPE_CPU\n",
        "  CL_DEVICE_MAX_COMPUTE_UNITS:\t\t" + std::to_string(deviceUint(d0, CL_DEVICE_MAX_COMPUTE_UNITS)) + "\n",
        widths,
        "Choosing Device #" + std::to_string(job.device->index) + "\n",
        "clCreateCommandQueue\n",
        "oclLoadProgSource\n",
        "clCreateProgramWithSource\n",
        "clBuildProgram\n",
    };
    size_t at = 0;
    for (const std::string& e : expected) {
        const size_t found = findLine(lines, at, e);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << e;
        // Searching on from the line after the match enforces the order and makes the repeated
        // dashed line count twice. Other lines may stand between the expected ones, such as those
        // for further devices.
        at = found + 1;
    }
    // Covers every captured line, including those not in the expected list.
    for (const auto& l : lines) EXPECT_EQ(l.level, 1u) << l.text;
    for (cl_uint i = 0; i < m.deviceCount; ++i) {
        const OclDeviceRecord& r = m.records[i];
        const cl_device_id d = m.devices[i];
        EXPECT_EQ(r.index, i);
        EXPECT_EQ(r.id, d);
        const cl_uint want[] = {deviceUint(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR),
                                deviceUint(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT),
                                deviceUint(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT),
                                deviceUint(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG),
                                deviceUint(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT),
                                deviceUint(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE)};
        const cl_uint got[] = {r.vectorWidthChar, r.vectorWidthShort, r.vectorWidthInt,
                               r.vectorWidthLong, r.vectorWidthFloat, r.vectorWidthDouble};
        // Both arrays list char, short, int, long, float, double in that order, so the index in a
        // failure message names the type.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], want[k]) << "width " << k;
        // cl_device_type is 64 bits wide, too large for deviceUint, so it gets its own query.
        cl_device_type type = 0;
        clGetDeviceInfo(d, CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
        EXPECT_EQ(r.type, type);
        EXPECT_EQ(r.imageSupport, static_cast<cl_bool>(deviceUint(d, CL_DEVICE_IMAGE_SUPPORT)));
    }
    // The program is the generated header followed by the file.
    EXPECT_EQ(job.source, oclProgramHeader(*job.device, "VECTOR_LENGTH_FLOAT") +
                              "__kernel void one(__global int* a) { a[0] = 1; }\n");
    oclEndJob(&m, &job);
    oclManagerRelease(&m);
}

// Programs are built with relaxed, fused arithmetic: a kernel that insists on
// the relaxed-math option builds.
TEST_F(OclManagerTest, ProgramsBuildWithRelaxedMath) {
    // The compiler defines __FAST_RELAXED_MATH__ itself when the option is given, and the
    // generated header does not, so the #error fires exactly when the option is missing.
    write("relaxed.cl",
          "#ifndef __FAST_RELAXED_MATH__\n#error built without -cl-fast-relaxed-math\n#endif\n"
          "__kernel void k(__global float* a) { a[0] = 1.0f; }\n");
    OpenCLManager m;
    ASSERT_EQ(oclManagerInit(&m, dir.string().c_str()), 0);
    OclJob job;
    job.fileName = "relaxed.cl";
    job.dataPackingDefine = "VECTOR_LENGTH_FLOAT";
    EXPECT_EQ(oclBuildJob(&m, &job), 0);
    oclEndJob(&m, &job);
    oclManagerRelease(&m);
}

// A manager that never found a device builds no job: the build fails before
// anything is made, the job still takes its id.
TEST(OclManagerNoDevice, JobOnAManagerWithoutDevicesFails) {
    // Default-constructed and never initialised, so it has no devices.
    OpenCLManager m;
    OclJob a, b;
    EXPECT_EQ(oclBuildJob(&m, &a), 1);
    EXPECT_EQ(oclBuildJob(&m, &b), 1);
    EXPECT_EQ(a.id, 0u);
    EXPECT_EQ(b.id, 1u);
    EXPECT_EQ(a.queue, nullptr);
    EXPECT_EQ(a.program, nullptr);
    EXPECT_EQ(a.device, nullptr);
    // Ending jobs that made nothing is allowed and leaves the count at 0.
    oclEndJob(&m, &a);
    oclEndJob(&m, &b);
    EXPECT_EQ(m.activeJobs, 0u);
}

namespace {

// In a fresh process (the loader reads its environment once): set-up on a
// machine without a platform, or on a platform without a device. Exit code 0
// when the manager answered as expected; the log goes to stderr.
struct SetUpCase {
    const char* name;
    // True hides every platform; false keeps the platform but selects a device type that does not
    // exist, so its device list is empty.
    bool hidePlatforms;
    // Expected both as the result of oclManagerInit and in the manager's status.
    cl_int code;
    // Whole lines including the line end; each must occur, in whatever order.
    const char* lines[2];
};

// Leaves through _Exit with a code for the first check that failed: 2 for the set-up result, 3 for
// the stored status, 4 for the build, 5 for a missing log line. The environment must be changed
// before oclManagerInit, the first call here that reaches the loader.
[[noreturn]] void initIn(const SetUpCase& c) {
    OclTestEnv env;
    if (c.hidePlatforms)
        env.hideAllPlatforms();
    else
        setenv("POCL_DEVICES", "no-such-device-type", 1);
    std::vector<std::string> lines;
    hostlog::setSink([](uint32_t, const char* line, void* u) {
        static_cast<std::vector<std::string>*>(u)->emplace_back(line);
    }, &lines);
    OpenCLManager m;
    const cl_int r = oclManagerInit(&m, LENSWARD_ALGOS_DIR);
    OclJob job;
    job.fileName = "kBgGaussian.cl";
    // Building, ending and releasing must all work on a manager whose set-up failed, and the build
    // must answer 1.
    const int built = oclBuildJob(&m, &job);
    oclEndJob(&m, &job);
    oclManagerRelease(&m);
    hostlog::setSink(nullptr, nullptr);
    if (r != c.code) std::_Exit(2);
    if (m.status != c.code) std::_Exit(3);
    if (built != 1) std::_Exit(4);
    for (const char* want : c.lines) {
        bool found = false;
        for (const auto& l : lines) found = found || l == want;
        if (!found) std::_Exit(5);
    }
    std::_Exit(0);
}

}  // namespace

TEST(OclManagerSetUp, NoPlatformAndNoDeviceAnswerWithTheirCodes) {
    // This style starts the test program anew for each child, whereas a plain fork would inherit a
    // loader that has already read its environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The loader's -1001 appears only in the first line; the manager answers with its own -1000.
    // The missing-device code -1 is passed on unchanged.
    static const SetUpCase cases[] = {
        // The loader answers CL_PLATFORM_NOT_FOUND_KHR (-1001) when it finds no vendor.
        {"no platform", true, -1000,
         {" Error -1001 in clGetPlatformIDs Call !!!\n", "Error getting the platform ID (return code -1000)\n"}},
        // A platform without devices answers CL_DEVICE_NOT_FOUND (-1) with an empty list.
        {"no device", false, CL_DEVICE_NOT_FOUND,
         {"OpenCL Device Info:\n", " No devices found supporting OpenCL (return code -1)\n"}},
    };
    for (const SetUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty pattern accepts any output, so the exit code alone decides.
        EXPECT_EXIT(initIn(c), ::testing::ExitedWithCode(0), "");
    }
}
