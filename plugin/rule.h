// The alarm rule handed to the server: turns a frame document that carries the
// camera-obstruction flag into an alarm.
#pragma once

#include <cstdint>

#include "hostapi/frame_xml.h"
#include "hostapi/rule_base.h"

namespace lensward {

// The vtable pointer comes first and the server's RuleBase right after it; the
// server only ever holds the RuleBase, and the static_cast back from it finds the
// owning Rule.
class Rule : public RuleBase {
public:
    // Runs RuleBase_ctor (status left in *status) and fills the function words.
    Rule(void* argument, int32_t* status);
    virtual ~Rule();
    Rule(const Rule&) = delete;
    Rule& operator=(const Rule&) = delete;

    virtual int32_t Broken(char16_t* text, int32_t count, int64_t* utc, const CFrameXML* frame);

    static Rule* fromBase(RuleBase* base) { return static_cast<Rule*>(base); }
};

// The function words stored in the RuleBase.
void Rule_Release(RuleBase* base);
const char* Rule_GetName();
int32_t Rule_Broken(RuleBase* base, char16_t* text, int32_t count, int64_t* utc,
                    const CFrameXML* frame);

// The algorithm identifier and the alarm text "`1036`".
extern const char kAlgorithmName[];
extern const char16_t kAlarmText[];

}  // namespace lensward
