#include "openclmanager/ocl_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostapi/log.h"

namespace fs = std::filesystem;
using namespace lensward;

namespace {

struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        hostlog::setSink([](uint32_t, const char* line, void* user) {
            static_cast<LogCapture*>(user)->lines.emplace_back(line);
        }, this);
    }
    ~LogCapture() { hostlog::setSink(nullptr, nullptr); }
    bool has(const std::string& s) const {
        for (const auto& l : lines)
            if (l.find(s) != std::string::npos) return true;
        return false;
    }
};

class OclManagerTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lw-ocl-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
};

}  // namespace

TEST(OclManagerMath, RoundUpAndDivUp) {
    EXPECT_EQ(oclRoundUp(256, 1000), 1024);
    EXPECT_EQ(oclRoundUp(256, 1024), 1024);
    EXPECT_EQ(oclRoundUp(256, 1), 256);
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
    EXPECT_EQ(oclProgramHeader(r, "VECTOR_LENGTH_FLOAT"),
              "#define VECTOR_LENGTH_CHAR 16\n"
              "#define VECTOR_LENGTH_SHORT 8\n"
              "#define VECTOR_LENGTH_INT 4\n"
              "#define VECTOR_LENGTH_LONG 2\n"
              "#define VECTOR_LENGTH_FLOAT 4\n"
              "#define VECTOR_LENGTH_DOUBLE 2\n"
              "#define CL_DEVICE_TYPE_GPU 0\n"
              "#define DATA_PACKING VECTOR_LENGTH_FLOAT\n");
    r.type = CL_DEVICE_TYPE_GPU;
    EXPECT_NE(oclProgramHeader(r, "X").find("#define CL_DEVICE_TYPE_GPU 1\n"), std::string::npos);
}

TEST(OclManagerPlatform, PrefersNvidiaElseFirstWithWarning) {
    {
        LogCapture log;
        EXPECT_EQ(oclPickPlatform({"Portable Computing Language"}), 0u);
        EXPECT_TRUE(log.has("WARNING: NVIDIA OpenCL platform not found - defaulting to first platform!"));
    }
    LogCapture log;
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
    for (int i = 0; i < 3; ++i) {
        jobs[i].fileName = "k.cl";
        jobs[i].dataPackingDefine = "VECTOR_LENGTH_FLOAT";
        ASSERT_EQ(oclBuildJob(&m, &jobs[i]), 0);
        EXPECT_EQ(jobs[i].id, static_cast<uint32_t>(i));
        EXPECT_EQ(jobs[i].status, 0);
        EXPECT_EQ(jobs[i].blockingWrites, (jobs[i].device->type & CL_DEVICE_TYPE_CPU) ? CL_TRUE : CL_FALSE);
        EXPECT_EQ(jobs[i].sourceLength, jobs[i].source.size());
    }
    EXPECT_EQ(m.activeJobs, 3u);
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
    EXPECT_EQ(job.sourceLength, oclProgramHeader(*job.device, "VECTOR_LENGTH_FLOAT").size());
    oclEndJob(&m, &job);
    oclManagerRelease(&m);
}

TEST_F(OclManagerTest, MissingFileFailsWithPathAndNoErrorCode) {
    OpenCLManager m;
    ASSERT_EQ(oclManagerInit(&m, dir.string().c_str()), 0);
    LogCapture log;
    OclJob job;
    job.fileName = "nothere.cl";
    EXPECT_EQ(oclBuildJob(&m, &job), 1);
    EXPECT_TRUE(log.has("oclLoadProgSource(" + (dir / "nothere.cl").string() + ") failed"));
    EXPECT_TRUE(job.source.empty());
    EXPECT_NE(job.queue, nullptr);
    oclEndJob(&m, &job);
    EXPECT_EQ(job.queue, nullptr);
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
    EXPECT_NE(job.status, 0);
    EXPECT_TRUE(log.has("Build Log:"));
    oclEndJob(&m, &job);
    EXPECT_TRUE(log.has("ended with CL_ERROR="));
    oclManagerRelease(&m);
}

TEST_F(OclManagerTest, OversizedFileIsRefused) {
    write("big.cl", std::string(kOclMaxSourceBytes + 1, ' '));
    OpenCLManager m;
    ASSERT_EQ(oclManagerInit(&m, dir.string().c_str()), 0);
    OclJob job;
    job.fileName = "big.cl";
    EXPECT_EQ(oclBuildJob(&m, &job), 1);
    oclEndJob(&m, &job);
    oclManagerRelease(&m);
}
