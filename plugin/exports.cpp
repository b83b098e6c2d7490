// The eight exports. Each one catches everything: the library runs inside the
// server, so a failure becomes a log line and a status, never an exception.
#include "plugin/exports.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "hostapi/log.h"
#include "hostapi/resource_accessor.h"
#include "hostapi/rule_base.h"
#include "plugin/lensward.h"
#include "plugin/rule.h"

namespace {

// Six lines, each padded with blanks to its fixed width; the fifth starts with
// two blanks where the others have a tab.
constexpr char16_t kDefaultXml[] =
    u"<State>                                                           \n"
    u"\t<AnalysisFPS>1</AnalysisFPS>                                    \n"
    u"\t<AnalysisResolution>640 x 480</AnalysisResolution>              \n"
    u"\t<MinTamperingTime>5</MinTamperingTime>                          \n"
    u"  <SceneConsistentThreshold>1.9</SceneConsistentThreshold>        \n"
    u"</State>                                                          \n";
// sizeof counts the terminator, so the array holds 400 units for 399 characters. GetDefaultXML
// checks the caller's room against the same constant.
static_assert(sizeof(kDefaultXml) / sizeof(char16_t) == kDefaultXmlLength + 1,
              "the default document has 399 characters");

// The bare throw rethrows the exception being handled, so call this only from inside a catch
// block; elsewhere it would end the process.
void logFailure(const char* where) {
    try {
        throw;
    } catch (const std::exception& e) {
        Log(2, 0, "%s: unexpected failure: %s", where, e.what());
    } catch (...) {
        Log(2, 0, "%s: unexpected failure", where);
    }
}

// The cast from void* is right only for a pointer stored as TrackerBaseEngine*, which is why Init
// converts to that type before handing it out.
lensward::TrackerBaseEngine* asEngine(void* handle) {
    return static_cast<lensward::TrackerBaseEngine*>(handle);
}

}  // namespace

int32_t Init(DllConfigDataAlg_5_0* configuration, void** engine, bool showDebugViews) {
    if (!configuration || !engine) return kStatusNullPointer;
    try {
        if (!configuration->CheckVersion()) return kStatusVersionMismatch;
        int status = 0;
        // Created as the detector, handed out as the engine it derives from.
        lensward::TrackerBaseEngine* e = new lensward::CLensward(configuration, &status, showDebugViews);
        *engine = e;
        // The engine is handed out whatever the constructor reported, so the caller owns it even
        // with a failing status and has to pass it to Destroy.
        return status;
    } catch (...) {
        logFailure("Init");
        *engine = nullptr;
        return kStatusFailed;
    }
}

int32_t Process(void* engine, DllData* frame) {
    if (!engine || !frame) return kStatusNullPointer;
    try {
        return asEngine(engine)->Process(frame);
    } catch (...) {
        logFailure("Process");
        // SetXML may throw as well, and a second exception would leave the export, so it has its
        // own handler. The frame then counts as processed, with an empty result if this call
        // succeeds.
        try {
            frame->SetXML("<frame></frame>");
        } catch (...) {
        }
        return kStatusOk;
    }
}

int32_t SettingsChanged(void* engine, DllConfigDataAlg_5_0* configuration) {
    if (!engine) return kStatusNullPointer;
    try {
        return asEngine(engine)->SettingsChanged(configuration);
    } catch (...) {
        logFailure("SettingsChanged");
        return kStatusOk;
    }
}

int32_t Destroy(void* engine) {
    if (!engine) return kStatusOk;
    try {
        // The object is deleted through its base type, which relies on a virtual destructor there.
        delete asEngine(engine);
    } catch (...) {
        logFailure("Destroy");
    }
    return kStatusOk;
}

int32_t GetRule(RuleBase** rule, void* argument) {
    if (!rule) return kStatusNullPointer;
    try {
        int32_t status = 0;
        lensward::Rule* r = new lensward::Rule(argument, &status);
        RuleBase* base = r;
        *rule = base;
        // Only a negative status withdraws the rule; it is then freed through its own Release and
        // the caller gets null. Zero and positive values leave it with the caller.
        if (status < 0) {
            base->Release(base);
            *rule = nullptr;
        }
        return status;
    } catch (...) {
        logFailure("GetRule");
        *rule = nullptr;
        return kStatusFailed;
    }
}

int32_t GetCaps(void* /*first*/, char* buffer, int32_t size) {
    if (!buffer) return kStatusNullPointer;
    // No room even for the terminator: nothing can be written.
    if (size <= 0) return kStatusBufferTooSmall;
    try {
        const char* prefix =
            IRegisterableTemplate<IResourceAccessor>::Instance()->GetSettingsPrefix();
        // snprintf cuts a name that does not fit and still writes the terminator; the status is
        // kStatusOk in that case too.
        std::snprintf(buffer, static_cast<size_t>(size), "%sOrvane_QN730.xml", prefix ? prefix : "");
        return kStatusOk;
    } catch (...) {
        logFailure("GetCaps");
        buffer[0] = '\0';
        return kStatusOk;
    }
}

int32_t GetDefaultXML(char16_t* buffer, int32_t count) {
    if (!buffer) return kStatusNullPointer;
    // The count is in char16_t units while the copy is in bytes: at least 400 units are needed,
    // and 800 bytes are written.
    if (count < kDefaultXmlLength + 1) return kStatusBufferTooSmall;
    std::memcpy(buffer, kDefaultXml, sizeof kDefaultXml);
    return kStatusOk;
}

int32_t GetAlgorithmConfig(AlgorithmConfigHeader* header) {
    if (!header) return kStatusNullPointer;
    // Clearing the whole header first makes every field not set below read as 0.
    std::memset(header, 0, sizeof *header);
    header->m_uVersion = 0x10000;
    header->m_uReserved = 0;
    header->m_uCount = 1;
    return kStatusOk;
}
