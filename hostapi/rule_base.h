// The server's alarm-rule record. A rule object embeds it; the server holds only
// a pointer to the RuleBase and calls the rule through its function members.
#pragma once

#include <cstdint>

#include "hostapi/export.h"

class CFrameXML;

struct RuleBase {
    int32_t m_iVersion;  // word 0: set by RuleBase_ctor
    // word 1: releases the rule that embeds this record (null record: nothing).
    void (*Release)(RuleBase* base);
    void* m_pArgument;  // word 2: the argument given to RuleBase_ctor
    // word 3: whether the rule is active; RuleBase_ReturnTrue unless the rule says otherwise.
    int32_t (*IsEnabled)(RuleBase* base);
    // word 4: the rule's algorithm identifier.
    const char* (*GetName)();
    void* m_pReserved5;  // word 5
    // word 6: evaluates one frame: fills text (count 16-bit characters, terminated)
    // and *utc, returns non-zero when the rule is broken (an alarm).
    int32_t (*Broken)(RuleBase* base, char16_t* text, int32_t count, int64_t* utc, const CFrameXML* frame);
    int32_t m_iReserved7;  // word 7
    int32_t m_iReserved8;  // word 8
};

constexpr int32_t kRuleBaseVersion = 0x0100;
constexpr int32_t kRuleBaseNullPointer = static_cast<int32_t>(0x80004003u);

// Clears the record, stores the argument, sets m_iVersion and IsEnabled
// (RuleBase_ReturnTrue); the other function members are null. *status (when not
// null) is set to 0, or to a negative code on failure (a null base:
// kRuleBaseNullPointer).
HOSTAPI_EXPORT void RuleBase_ctor(RuleBase* base, void* argument, int32_t* status);
// Undoes RuleBase_ctor (the record is cleared). A null base does nothing.
HOSTAPI_EXPORT void RuleBase_dtor(RuleBase* base);
// Always 1.
HOSTAPI_EXPORT int32_t RuleBase_ReturnTrue(RuleBase* base);

namespace lensward::hostrule {
// Test hooks: the next RuleBase_ctor reports `status` (< 0 = failure; 0 restores
// normal behaviour), and the number of records constructed and not yet destroyed.
HOSTAPI_EXPORT void failNextCtor(int32_t status);
HOSTAPI_EXPORT int liveCount();
}  // namespace lensward::hostrule
