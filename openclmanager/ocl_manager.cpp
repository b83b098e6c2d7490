/*
 * Sets up OpenCL for one OpenCLManager and takes single jobs from kernel file to built program.
 * oclManagerInit picks a platform, records its devices and creates one context over them.
 * oclBuildJob then draws a random device record, makes a queue, puts a generated header before the
 * kernel source and builds the result; oclEndJob drops what the job holds, after a failed build
 * too. Jobs borrow the manager's context and point into its records, so the manager must not be
 * initialised again or released while jobs use them. Progress goes to the host log through oclLog.
 */
#include "openclmanager/ocl_manager.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "hostapi/log.h"

namespace lensward {

namespace {

const char kSeparator[] = "-----------------------------------------------------------\n";

// Asks for the size first, then for the text. OpenCL counts the closing NUL in that size, so
// trailing NULs are stripped afterwards. A failed query gives an empty string.
std::string deviceString(cl_device_id dev, cl_device_info what) {
    size_t size = 0;
    if (clGetDeviceInfo(dev, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return {};
    std::string s(size, '\0');
    if (clGetDeviceInfo(dev, what, size, s.data(), nullptr) != CL_SUCCESS) return {};
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// T must be the type OpenCL defines for the property, since sizeof(v) is the room offered and too
// little makes the query fail. Failure gives zero, which callers cannot tell from a real zero.
template <typename T>
T deviceValue(cl_device_id dev, cl_device_info what) {
    T v{};
    if (clGetDeviceInfo(dev, what, sizeof(v), &v, nullptr) != CL_SUCCESS) return T{};
    return v;
}

const char* trueFalse(cl_uint v) { return v == 1 ? "CL_TRUE" : "CL_FALSE"; }

}  // namespace

// Formats in two passes: the first vsnprintf only measures, the second fills a buffer of that
// length plus the NUL, so long texts such as build logs are not cut here. Level and value are
// ignored, and a format error drops the message while still returning 0.
int oclLog(int /*level*/, double /*value*/, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring pass uses up ap, so the second pass needs a copy taken beforehand.
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n >= 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
        // The finished text is passed as an argument so that percent signs in it are not read as
        // format directives.
        Log(1, 0, "%s", buf.data());
    }
    va_end(ap2);
    return 0;
}

// Rounds globalSize up to a multiple of groupSize. For a group of 64 and a size of 100 the
// remainder is 36 and the result 100 + 64 - 36 = 128, while 128 stays 128. A group size of zero or
// less returns globalSize unchanged, which also keeps the modulo from dividing by zero.
int32_t oclRoundUp(int32_t groupSize, int32_t globalSize) {
    if (groupSize <= 0) return globalSize;
    const int32_t r = globalSize % groupSize;
    return r == 0 ? globalSize : globalSize + groupSize - r;
}

// Counts the blocks of b needed to hold a: 10 and 4 give 13 / 4 = 3, 8 and 4 give 11 / 4 = 2. The
// sum a + b - 1 has to fit in 32 bits.
uint32_t oclDivUp(uint32_t a, uint32_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

// Returns the index of the first name containing "NVIDIA", matched with case, or 0 when there is
// none. An empty list gives 0 too, so the caller must make sure that entry 0 exists;
// oclManagerInit handles zero platforms before calling.
size_t oclPickPlatform(const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].find("NVIDIA") != std::string::npos) return i;
    }
    oclLog(0, 0.0, "WARNING: NVIDIA OpenCL platform not found - defaulting to first platform!\n");
    return 0;
}

// Builds the text placed before the kernel source, so that the kernel can adapt to the chosen
// device at compile time. A preferred char width of 16, for instance, becomes VECTOR_LENGTH_CHAR
// defined as 16.
std::string oclProgramHeader(const OclDeviceRecord& rec, const char* dataPackingDefine) {
    char line[256];
    std::string h;
    auto add = [&](const char* name, long long v) {
        std::snprintf(line, sizeof(line), "#define %s %lld\n", name, v);
        h += line;
    };
    add("VECTOR_LENGTH_CHAR", rec.vectorWidthChar);
    add("VECTOR_LENGTH_SHORT", rec.vectorWidthShort);
    add("VECTOR_LENGTH_INT", rec.vectorWidthInt);
    add("VECTOR_LENGTH_LONG", rec.vectorWidthLong);
    add("VECTOR_LENGTH_FLOAT", rec.vectorWidthFloat);
    add("VECTOR_LENGTH_DOUBLE", rec.vectorWidthDouble);
    // In the kernel source this name is a plain 1 or 0, not the bit mask that the host headers
    // define.
    add("CL_DEVICE_TYPE_GPU", (rec.type & CL_DEVICE_TYPE_GPU) ? 1 : 0);
    h += "#define DATA_PACKING ";
    // A null argument leaves DATA_PACKING defined but empty.
    h += dataPackingDefine ? dataPackingDefine : "";
    h += "\n";
    return h;
}

void oclPrintDeviceInfo(cl_device_id dev) {
    oclLog(0, 0.0, "  CL_DEVICE_NAME: \t\t\t%s\n", deviceString(dev, CL_DEVICE_NAME).c_str());
    oclLog(0, 0.0, "  CL_DEVICE_VENDOR: \t\t\t%s\n", deviceString(dev, CL_DEVICE_VENDOR).c_str());
    oclLog(0, 0.0, "  CL_DRIVER_VERSION: \t\t\t%s\n", deviceString(dev, CL_DRIVER_VERSION).c_str());
    // The type is a bit field, so one device can print several of these lines.
    const auto type = deviceValue<cl_device_type>(dev, CL_DEVICE_TYPE);
    if (type & CL_DEVICE_TYPE_CPU) oclLog(0, 0.0, "  CL_DEVICE_TYPE:\t\t\t%s\n", "CL_DEVICE_TYPE_CPU");
    if (type & CL_DEVICE_TYPE_GPU) oclLog(0, 0.0, "  CL_DEVICE_TYPE:\t\t\t%s\n", "CL_DEVICE_TYPE_GPU");
    if (type & CL_DEVICE_TYPE_ACCELERATOR)
        oclLog(0, 0.0, "  CL_DEVICE_TYPE:\t\t\t%s\n", "CL_DEVICE_TYPE_ACCELERATOR");
    if (type & CL_DEVICE_TYPE_DEFAULT)
        oclLog(0, 0.0, "  CL_DEVICE_TYPE:\t\t\t%s\n", "CL_DEVICE_TYPE_DEFAULT");
    oclLog(0, 0.0, "  CL_DEVICE_MAX_COMPUTE_UNITS:\t\t%u\n", deviceValue<cl_uint>(dev, CL_DEVICE_MAX_COMPUTE_UNITS));
    const auto dims = deviceValue<cl_uint>(dev, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS);
    oclLog(0, 0.0, "  CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS:\t%u\n", dims);
    // The log call reads three entries, so at least three zeroed ones exist. With 2 dimensions the
    // query is offered room for 2 and the third prints as 0; with 4 it is offered all 4.
    std::vector<size_t> sizes(dims < 3 ? 3 : dims, 0);
    clGetDeviceInfo(dev, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof(size_t) * (dims < 3 ? dims : sizes.size()),
                    sizes.data(), nullptr);
    oclLog(0, 0.0, "  CL_DEVICE_MAX_WORK_ITEM_SIZES:\t%zu / %zu / %zu \n", sizes[0], sizes[1], sizes[2]);
    oclLog(0, 0.0, "  CL_DEVICE_MAX_WORK_GROUP_SIZE:\t%zu\n", deviceValue<size_t>(dev, CL_DEVICE_MAX_WORK_GROUP_SIZE));
    oclLog(0, 0.0, "  CL_DEVICE_MAX_CLOCK_FREQUENCY:\t%u MHz\n", deviceValue<cl_uint>(dev, CL_DEVICE_MAX_CLOCK_FREQUENCY));
    oclLog(0, 0.0, "  CL_DEVICE_ADDRESS_BITS:\t\t%u\n", deviceValue<cl_uint>(dev, CL_DEVICE_ADDRESS_BITS));
    // Shifting by 20 turns bytes into MByte and drops the remainder: 1073741824 prints as 1024.
    // The local and constant buffer sizes shift by 10 for KByte.
    oclLog(0, 0.0, "  CL_DEVICE_MAX_MEM_ALLOC_SIZE:\t\t%" PRIu64 " MByte\n",
           static_cast<uint64_t>(deviceValue<cl_ulong>(dev, CL_DEVICE_MAX_MEM_ALLOC_SIZE) >> 20));
    oclLog(0, 0.0, "  CL_DEVICE_GLOBAL_MEM_SIZE:\t\t%" PRIu64 " MByte\n",
           static_cast<uint64_t>(deviceValue<cl_ulong>(dev, CL_DEVICE_GLOBAL_MEM_SIZE) >> 20));
    oclLog(0, 0.0, "  CL_DEVICE_ERROR_CORRECTION_SUPPORT:\t%s\n",
           deviceValue<cl_bool>(dev, CL_DEVICE_ERROR_CORRECTION_SUPPORT) == 1 ? "yes" : "no");
    oclLog(0, 0.0, "  CL_DEVICE_LOCAL_MEM_TYPE:\t\t%s\n",
           deviceValue<cl_device_local_mem_type>(dev, CL_DEVICE_LOCAL_MEM_TYPE) == CL_LOCAL ? "local" : "global");
    oclLog(0, 0.0, "  CL_DEVICE_LOCAL_MEM_SIZE:\t\t%" PRIu64 " KByte\n",
           static_cast<uint64_t>(deviceValue<cl_ulong>(dev, CL_DEVICE_LOCAL_MEM_SIZE) >> 10));
    oclLog(0, 0.0, "  CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE:\t%" PRIu64 " KByte\n",
           static_cast<uint64_t>(deviceValue<cl_ulong>(dev, CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE) >> 10));
    const auto qp = deviceValue<cl_command_queue_properties>(dev, CL_DEVICE_QUEUE_PROPERTIES);
    if (qp & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE)
        oclLog(0, 0.0, "  CL_DEVICE_QUEUE_PROPERTIES:\t\t%s\n", "CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE");
    if (qp & CL_QUEUE_PROFILING_ENABLE)
        oclLog(0, 0.0, "  CL_DEVICE_QUEUE_PROPERTIES:\t\t%s\n", "CL_QUEUE_PROFILING_ENABLE");
    oclLog(0, 0.0, "  CL_DEVICE_IMAGE_SUPPORT:\t\t%u\n", deviceValue<cl_bool>(dev, CL_DEVICE_IMAGE_SUPPORT));
    oclLog(0, 0.0, "  CL_DEVICE_MAX_READ_IMAGE_ARGS:\t%u\n", deviceValue<cl_uint>(dev, CL_DEVICE_MAX_READ_IMAGE_ARGS));
    oclLog(0, 0.0, "  CL_DEVICE_MAX_WRITE_IMAGE_ARGS:\t%u\n", deviceValue<cl_uint>(dev, CL_DEVICE_MAX_WRITE_IMAGE_ARGS));
    oclLog(0, 0.0, "  CL_DEVICE_IMAGE 2D_MAX\t\t%zu / %zu\n", deviceValue<size_t>(dev, CL_DEVICE_IMAGE2D_MAX_WIDTH),
           deviceValue<size_t>(dev, CL_DEVICE_IMAGE2D_MAX_HEIGHT));
    oclLog(0, 0.0, "  CL_DEVICE_IMAGE 3D_MAX \t\t%zu / %zu /%zu\n", deviceValue<size_t>(dev, CL_DEVICE_IMAGE3D_MAX_WIDTH),
           deviceValue<size_t>(dev, CL_DEVICE_IMAGE3D_MAX_HEIGHT), deviceValue<size_t>(dev, CL_DEVICE_IMAGE3D_MAX_DEPTH));
    const std::string ext = deviceString(dev, CL_DEVICE_EXTENSIONS);
    oclLog(0, 0.0, "  CL_DEVICE_EXTENSIONS: \t\t%s\n", ext.c_str());
    // These numeric property codes belong to an NVIDIA extension, so they are queried only on a
    // device that lists it.
    if (ext.find("cl_nv_device_attribute_query") != std::string::npos) {
        oclLog(0, 0.0, "\n  CL_NV_DEVICE_COMPUTE_CAPABILITY:\t%u.%u\n", deviceValue<cl_uint>(dev, 0x4000),
               deviceValue<cl_uint>(dev, 0x4001));
        oclLog(0, 0.0, "  CL_NV_DEVICE_REGISTERS_PER_BLOCK:\t%u\n", deviceValue<cl_uint>(dev, 0x4002));
        oclLog(0, 0.0, "  CL_NV_DEVICE_WARP_SIZE:\t\t%u\n", deviceValue<cl_uint>(dev, 0x4003));
        oclLog(0, 0.0, "  CL_NV_DEVICE_GPU_OVERLAP:\t\t%s\n", trueFalse(deviceValue<cl_bool>(dev, 0x4004)));
        oclLog(0, 0.0, "  CL_NV_DEVICE_KERNEL_EXEC_TIMEOUT:\t%s\n", trueFalse(deviceValue<cl_bool>(dev, 0x4005)));
        oclLog(0, 0.0, "  CL_NV_DEVICE_INTEGRATED_MEMORY:\t%s\n", trueFalse(deviceValue<cl_bool>(dev, 0x4006)));
    }
    oclLog(0, 0.0, "  CL_DEVICE_PREFERRED_VECTOR_WIDTH:\tCHR=%u SHRT=%u INT=%u LNG=%u FLT=%u DBL=%u\n\n",
           deviceValue<cl_uint>(dev, CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR),
           deviceValue<cl_uint>(dev, CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT),
           deviceValue<cl_uint>(dev, CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT),
           deviceValue<cl_uint>(dev, CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG),
           deviceValue<cl_uint>(dev, CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT),
           deviceValue<cl_uint>(dev, CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE));
}

// Returns without logging when either query fails; an empty log still prints its frame.
void oclPrintBuildLog(cl_program program, cl_device_id device) {
    size_t size = 0;
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS) return;
    std::string log(size, '\0');
    if (size > 0 && clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) != CL_SUCCESS)
        return;
    oclLog(0, 0.0, "\n%s\nBuild Log:\n%.*s\n%s\n", kSeparator, static_cast<int>(log.size()), log.c_str(), kSeparator);
}

// Works in a fixed order, as each step feeds the next: platform, device handles, one record per
// device, context. Platform trouble returns -1000 or -2000, a failed device query its OpenCL code.
cl_int oclManagerInit(OpenCLManager* m, const char* algosDir) {
    if (m == nullptr) return -1000;
    // Seeds the generator that oclBuildJob draws devices from. The clock counts whole seconds, so
    // two calls within one second start the same sequence.
    m->rng.seed(static_cast<unsigned>(std::time(nullptr)));
    m->records.clear();
    m->activeJobs = 0;
    m->nextJobId = 0;
    m->platform = nullptr;
    m->algosDir = algosDir ? algosDir : "";

    // Platform.
    cl_int code = 0;
    cl_uint numPlatforms = 0;
    cl_int err = clGetPlatformIDs(0, nullptr, &numPlatforms);
    if (err != CL_SUCCESS) {
        oclLog(0, 0.0, " Error %i in clGetPlatformIDs Call !!!\n", err);
        code = -1000;
    } else if (numPlatforms == 0) {
        oclLog(0, 0.0, "No OpenCL platform found!\n");
        code = -2000;
    } else {
        std::vector<cl_platform_id> ids(numPlatforms);
        err = clGetPlatformIDs(numPlatforms, ids.data(), nullptr);
        if (err != CL_SUCCESS) {
            oclLog(0, 0.0, " Error %i in clGetPlatformIDs Call !!!\n", err);
            code = -1000;
        } else {
            std::vector<std::string> names;
            for (cl_platform_id p : ids) {
                char name[1024] = {0};
                // Offering one byte less than the array keeps its last byte zero. A failed query
                // still adds an empty name, because names and ids must stay parallel for the
                // picked index to fit both.
                if (clGetPlatformInfo(p, CL_PLATFORM_NAME, sizeof(name) - 1, name, nullptr) == CL_SUCCESS)
                    names.emplace_back(name);
                else
                    names.emplace_back();
            }
            m->platform = ids[oclPickPlatform(names)];
        }
    }
    m->status = code;
    if (code != 0) {
        oclLog(0, 0.0, "Error getting the platform ID (return code %i)\n", code);
        return code;
    }

    // Devices.
    oclLog(0, 0.0, "OpenCL Device Info:\n");
    cl_uint count = 0;
    m->status = clGetDeviceIDs(m->platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count);
    // An empty list is reported as such whatever the call returned (a platform
    // without devices answers CL_DEVICE_NOT_FOUND).
    if (count == 0) {
        oclLog(0, 0.0, " No devices found supporting OpenCL (return code %i)\n", m->status);
        return m->status;
    }
    if (m->status != CL_SUCCESS) {
        oclLog(0, 0.0, " Error %i in clGetDeviceIDs call !!!\n", m->status);
        return m->status;
    }
    oclLog(0, 0.0, " %u devices found supporting OpenCL:\n", count);
    m->devices.assign(count, nullptr);
    err = clGetDeviceIDs(m->platform, CL_DEVICE_TYPE_ALL, count, m->devices.data(), nullptr);
    if (err != CL_SUCCESS) {
        oclLog(0, 0.0, " Error %i in clGetDeviceIDs call !!!\n", err);
        // Drops the null placeholders. The records are still empty at this point, so oclBuildJob
        // will refuse to build.
        m->devices.clear();
        m->status = err;
        return err;
    }
    m->deviceCount = count;
    // Sized once before the loop, since jobs keep pointers to the elements and later growth could
    // move them.
    m->records.resize(count);
    for (cl_uint i = 0; i < count; ++i) {
        cl_device_id d = m->devices[i];
        oclLog(0, 0.0, " ---------------------------------\n");
        oclLog(0, 0.0, " Device #%d: %s\n", static_cast<int>(i), deviceString(d, CL_DEVICE_NAME).c_str());
        oclLog(0, 0.0, " ---------------------------------\n");
        oclPrintDeviceInfo(d);
        OclDeviceRecord& r = m->records[i];
        r.index = i;
        r.id = d;
        // Kept in the record so that oclProgramHeader needs no device queries; a failed query
        // leaves 0.
        r.vectorWidthChar = deviceValue<cl_uint>(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR);
        r.vectorWidthShort = deviceValue<cl_uint>(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT);
        r.vectorWidthInt = deviceValue<cl_uint>(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT);
        r.vectorWidthLong = deviceValue<cl_uint>(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG);
        r.vectorWidthFloat = deviceValue<cl_uint>(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT);
        r.vectorWidthDouble = deviceValue<cl_uint>(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE);
        r.imageSupport = deviceValue<cl_bool>(d, CL_DEVICE_IMAGE_SUPPORT);
        r.type = deviceValue<cl_device_type>(d, CL_DEVICE_TYPE);
    }

    // One context over every device; a failure is kept in the status only and
    // surfaces when a job creates its queue.
    cl_int ctxErr = CL_SUCCESS;
    m->context = clCreateContext(nullptr, count, m->devices.data(), nullptr, nullptr, &ctxErr);
    m->status = ctxErr;
    return 0;
}

// Clears the records that job->device points into, so no job may use that pointer afterwards. The
// context handle is nulled, which keeps a second call from releasing it again.
int oclManagerRelease(OpenCLManager* m) {
    if (m == nullptr) return 0;
    m->algosDir.clear();
    if (m->context) clReleaseContext(m->context);
    m->context = nullptr;
    m->devices.clear();
    m->records.clear();
    m->deviceCount = 0;
    return 0;
}

namespace {

// Reads the kernel file behind the generated header. Checks the size and that
// the whole file arrived.
bool loadProgramSource(const std::string& path, OclJob* job) {
    // Binary mode keeps the byte count from tellg equal to what read delivers, with no line-end
    // translation in between.
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    f.seekg(0, std::ios::end);
    const std::streamoff len = f.tellg();
    // A failed tellg gives -1, which has to be caught before the cast turns it into a huge
    // unsigned number. The limit covers the file alone, without the header.
    if (len < 0 || static_cast<uint64_t>(len) > kOclMaxSourceBytes) return false;
    f.seekg(0, std::ios::beg);
    // Reads the device record, so job->device must be set before this function runs.
    const std::string header = oclProgramHeader(*job->device, job->dataPackingDefine);
    std::string text = header;
    text.resize(header.size() + static_cast<size_t>(len));
    if (len > 0) {
        f.read(&text[header.size()], len);
        // A short read counts as failure, so a partly read kernel never reaches the compiler. An
        // empty file passes and yields the header alone.
        if (f.gcount() != len) return false;
    }
    // The job is changed only here, once everything has succeeded.
    job->source = std::move(text);
    job->sourceLength = job->source.size();
    return true;
}

// Logs the program's binary for the given device. The program belongs to a context over all
// devices, so OpenCL reports sizes and binaries as parallel arrays, and the matching entry has to
// be found by handle.
void logProgramBinary(cl_program program, cl_device_id device) {
    cl_uint n = 0;
    if (clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof(n), &n, nullptr) != CL_SUCCESS || n == 0) return;
    std::vector<cl_device_id> devs(n);
    std::vector<size_t> sizes(n, 0);
    if (clGetProgramInfo(program, CL_PROGRAM_DEVICES, sizeof(cl_device_id) * n, devs.data(), nullptr) != CL_SUCCESS)
        return;
    if (clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size_t) * n, sizes.data(), nullptr) != CL_SUCCESS)
        return;
    std::vector<std::vector<unsigned char>> bins(n);
    std::vector<unsigned char*> ptrs(n);
    for (cl_uint i = 0; i < n; ++i) {
        // OpenCL writes into memory the caller supplies through ptrs, which bins owns. The extra
        // byte gives even a zero-sized binary a real address.
        bins[i].resize(sizes[i] + 1, 0);
        ptrs[i] = bins[i].data();
    }
    if (clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(unsigned char*) * n, ptrs.data(), nullptr) != CL_SUCCESS)
        return;
    for (cl_uint i = 0; i < n; ++i) {
        if (devs[i] == device) {
            oclLog(0, 0.0, "\n%s\nProgram Binary:\n%.*s\n%s\n", kSeparator, static_cast<int>(sizes[i]),
                   reinterpret_cast<const char*>(bins[i].data()), kSeparator);
        }
    }
}

}  // namespace

// Returns 0 once the program is built and 1 on failure. Handles made before a failure stay in the
// job for oclEndJob to release, so that call is due in both cases.
int oclBuildJob(OpenCLManager* m, OclJob* job) {
    if (m == nullptr || job == nullptr) return 1;
    // Counted before anything can fail, which matches the decrement in oclEndJob for failed builds
    // too.
    m->activeJobs++;
    job->id = m->nextJobId++;
    // Must come before the draw, where an empty list would mean a modulo by zero. This path leaves
    // job->status as it was, so callers should go by the return value.
    if (m->records.empty()) {
        oclLog(0, 0.0, "No OpenCL device to build %s on\n", job->fileName);
        return 1;
    }
    // With 3 records, a draw of 7 picks index 1.
    const size_t pick = static_cast<size_t>(m->rng()) % m->records.size();
    job->device = &m->records[pick];
    job->context = m->context;
    oclLog(0, 0.0, "Choosing Device #%d\n", static_cast<int>(job->device->index));

    cl_int err = CL_SUCCESS;
    job->queue = clCreateCommandQueue(job->context, job->device->id, 0, &err);
    job->status = err;
    if (err != CL_SUCCESS || job->queue == nullptr) {
        // A null queue reported as success still gets an error status, so oclEndJob logs it.
        if (job->status == 0) job->status = CL_INVALID_COMMAND_QUEUE;
        return 1;
    }
    oclLog(0, 0.0, "clCreateCommandQueue\n");

    const std::string path = (std::filesystem::path(m->algosDir) / job->fileName).string();
    if (!loadProgramSource(path, job)) {
        // The status still holds the queue's success here, so only the return value and the log
        // show this failure.
        job->source.clear();
        job->sourceLength = 0;
        oclLog(0, 0.0, "oclLoadProgSource(%s) failed\n", path.c_str());
        return 1;
    }
    oclLog(0, 0.0, "oclLoadProgSource\n");

    // Points into job->source, which must not change until the program is created. The length is
    // passed along, so OpenCL does not look for a NUL.
    const char* src = job->source.c_str();
    const size_t len = job->sourceLength;
    job->program = clCreateProgramWithSource(job->context, 1, &src, &len, &err);
    job->status = err;
    if (err != CL_SUCCESS) return 1;
    oclLog(0, 0.0, "clCreateProgramWithSource\n");

    // These options trade strict floating-point rules for speed, so results may differ slightly
    // between devices and kernels should not rely on NaN or infinity.
    job->status = clBuildProgram(job->program, 1, &job->device->id, "-cl-fast-relaxed-math -cl-mad-enable", nullptr,
                                 nullptr);
    oclLog(0, 0.0, "clBuildProgram\n");
    if (job->status == CL_SUCCESS) {
        // CPU devices get blocking writes, others non-blocking ones. After a non-blocking write,
        // the host memory must stay unchanged until the command has finished.
        job->blockingWrites = (job->device->type & CL_DEVICE_TYPE_CPU) ? CL_TRUE : CL_FALSE;
        return 0;
    }
    oclLog(0, 0.0, "file %s, line %i\n", __FILE__, __LINE__);
    oclPrintBuildLog(job->program, job->device->id);
    logProgramBinary(job->program, job->device->id);
    return 1;
}

// Tolerates a job that failed at any stage, as each handle is checked before use. The manager may
// be null; then only the count is skipped. The context is not released here because the manager
// owns it.
void oclEndJob(OpenCLManager* m, OclJob* job) {
    if (job == nullptr) return;
    // The check keeps the count from going below zero. Call this once per oclBuildJob, since each
    // call takes one off.
    if (m && m->activeJobs > 0) m->activeJobs--;
    if (job->status != 0) oclLog(0, 0.0, "Job id=%d ended with CL_ERROR=%d\n", static_cast<int>(job->id), job->status);
    // Clearing alone may keep the memory, so shrink_to_fit asks for the kernel text to be given
    // back.
    job->source.clear();
    job->source.shrink_to_fit();
    job->sourceLength = 0;
    // Let every enqueued command (and the runtime's compilation of its kernel)
    // finish before the queue goes: a runtime still compiling when the host
    // process exits aborts it.
    if (job->queue) clFinish(job->queue);
    // Handles are nulled after release, so a repeated call does not release them twice.
    if (job->program) clReleaseProgram(job->program);
    job->program = nullptr;
    if (job->queue) clReleaseCommandQueue(job->queue);
    job->queue = nullptr;
}

}  // namespace lensward
