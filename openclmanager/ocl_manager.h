// OpenCL manager: platform and device choice, one context, and per-job command
// queues and programs built from kernel sources in the algorithms directory.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace lensward {

struct OclDeviceRecord {
    uint32_t index = 0;
    cl_device_id id = nullptr;
    cl_uint vectorWidthChar = 0;
    cl_uint vectorWidthShort = 0;
    cl_uint vectorWidthInt = 0;
    cl_uint vectorWidthLong = 0;
    cl_uint vectorWidthFloat = 0;
    cl_uint vectorWidthDouble = 0;
    cl_device_type type = 0;
    cl_bool imageSupport = CL_FALSE;
};

struct OpenCLManager {
    uint32_t activeJobs = 0;
    uint32_t nextJobId = 0;
    std::string algosDir;
    cl_int status = 0;
    cl_platform_id platform = nullptr;
    cl_context context = nullptr;
    cl_uint deviceCount = 0;
    std::vector<cl_device_id> devices;
    std::vector<OclDeviceRecord> records;
    // Private generator for the per-job device choice: the process's rand()
    // belongs to the host.
    std::minstd_rand rng;
};

struct OclJob {
    OclDeviceRecord* device = nullptr;
    int32_t dataPacking = 1;
    const char* dataPackingDefine = "";
    cl_bool blockingWrites = CL_FALSE;
    const char* fileName = "";
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_program program = nullptr;
    cl_int status = 0;
    std::string source;  // generated header followed by the file's bytes
    size_t sourceLength = 0;
    uint32_t id = 0;
};

// Largest kernel source file the manager reads.
constexpr size_t kOclMaxSourceBytes = 1u << 20;

cl_int oclManagerInit(OpenCLManager* m, const char* algosDir);
int oclManagerRelease(OpenCLManager* m);
int oclBuildJob(OpenCLManager* m, OclJob* job);
void oclEndJob(OpenCLManager* m, OclJob* job);

int32_t oclRoundUp(int32_t groupSize, int32_t globalSize);
uint32_t oclDivUp(uint32_t a, uint32_t b);
int oclLog(int level, double value, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void oclPrintDeviceInfo(cl_device_id device);
void oclPrintBuildLog(cl_program program, cl_device_id device);

// The block of #define lines put in front of every kernel source.
std::string oclProgramHeader(const OclDeviceRecord& rec, const char* dataPackingDefine);
// Index of the platform to use among the given names: the first naming "NVIDIA",
// else 0 with a warning line.
size_t oclPickPlatform(const std::vector<std::string>& names);

}  // namespace lensward
