// The plug-in's exported C boundary: the eight functions the server calls.
#pragma once

#include <cstdint>

class DllConfigDataAlg_5_0;
class DllData;
struct RuleBase;

// Status codes returned by the exports.
constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusNullPointer = static_cast<int32_t>(0x80004003u);
constexpr int32_t kStatusVersionMismatch = static_cast<int32_t>(0x80010110u);
constexpr int32_t kStatusBufferTooSmall = 8;
// Not one of the server's codes: the engine could not be created (out of memory
// or an unexpected failure while loading its settings).
constexpr int32_t kStatusFailed = static_cast<int32_t>(0x80004005u);

// The record GetAlgorithmConfig fills (server-defined layout).
struct AlgorithmConfigHeader {
    uint32_t m_uVersion;    // 0x10000
    uint32_t m_uReserved;   // 0
    uint32_t m_uCount;      // 1
    char m_szName[256];     // empty
};
static_assert(sizeof(AlgorithmConfigHeader) == 268, "12 bytes of numbers and a 256-byte text");

// Length of the default settings document in 16-bit characters, without its zero.
constexpr int32_t kDefaultXmlLength = 399;

#define LENSWARD_EXPORT extern "C" __attribute__((visibility("default")))

LENSWARD_EXPORT int32_t Init(DllConfigDataAlg_5_0* configuration, void** engine, bool showDebugViews);
LENSWARD_EXPORT int32_t Process(void* engine, DllData* frame);
LENSWARD_EXPORT int32_t SettingsChanged(void* engine, DllConfigDataAlg_5_0* configuration);
LENSWARD_EXPORT int32_t Destroy(void* engine);
LENSWARD_EXPORT int32_t GetRule(RuleBase** rule, void* argument);
LENSWARD_EXPORT int32_t GetCaps(void* first, char* buffer, int32_t size);
LENSWARD_EXPORT int32_t GetDefaultXML(char16_t* buffer, int32_t count);
LENSWARD_EXPORT int32_t GetAlgorithmConfig(AlgorithmConfigHeader* header);

// Function types, for servers that load the library with dlopen.
using InitFn = int32_t (*)(DllConfigDataAlg_5_0*, void**, bool);
using ProcessFn = int32_t (*)(void*, DllData*);
using SettingsChangedFn = int32_t (*)(void*, DllConfigDataAlg_5_0*);
using DestroyFn = int32_t (*)(void*);
using GetRuleFn = int32_t (*)(RuleBase**, void*);
using GetCapsFn = int32_t (*)(void*, char*, int32_t);
using GetDefaultXMLFn = int32_t (*)(char16_t*, int32_t);
using GetAlgorithmConfigFn = int32_t (*)(AlgorithmConfigHeader*);
