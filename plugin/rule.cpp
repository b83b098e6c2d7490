/*
 * Builds the rule object the server holds as a RuleBase and serves its calls through plain
 * function pointers. The constructor runs RuleBase_ctor and then stores those pointers;
 * Rule_Broken and Rule_Release cast the base back to its owning Rule, and a non-zero GetCameraObs
 * on the frame decides the alarm.
 */
#include "plugin/rule.h"

#include "hostapi/log.h"

namespace lensward {

const char kAlgorithmName[] = "Orvane_QN730";
const char16_t kAlarmText[] = u"`1036`";

Rule::Rule(void* argument, int32_t* status) : RuleBase() {
    RuleBase_ctor(this, argument, status);
    RuleBase::Release = &Rule_Release;
    RuleBase::IsEnabled = &RuleBase_ReturnTrue;
    RuleBase::GetName = &Rule_GetName;
    RuleBase::Broken = &Rule_Broken;
}

Rule::~Rule() { RuleBase_dtor(this); }

int32_t Rule::Broken(char16_t* text, int32_t count, int64_t* utc, const CFrameXML* frame) {
    // Copy with truncation; the result is always terminated.
    if (text && count > 0) {
        // The text is filled even when no alarm follows. A count of 4 copies three characters and
        // puts the zero in text[3].
        int32_t n = 0;
        for (; n < count - 1 && kAlarmText[n] != u'\0'; ++n) text[n] = kAlarmText[n];
        text[n] = u'\0';
    }
    if (!frame) return 0;
    if (utc) *utc = frame->GetUtc();
    if (frame->GetCameraObs() != 0) {
        Log(4, 0, "Camera Tampering Rule::Broken: Rule raising CO alarm");
        return 1;
    }
    return 0;
}

void Rule_Release(RuleBase* base) {
    if (!base) return;
    delete Rule::fromBase(base);
}

const char* Rule_GetName() { return kAlgorithmName; }

int32_t Rule_Broken(RuleBase* base, char16_t* text, int32_t count, int64_t* utc,
                    const CFrameXML* frame) {
    if (!base) return 0;
    // An exception must not escape through the function pointer into the server, so a failure is
    // reported as no alarm.
    try {
        return Rule::fromBase(base)->Broken(text, count, utc, frame);
    } catch (...) {
        Log(2, 0, "Rule::Broken: unexpected failure");
        return 0;
    }
}

}  // namespace lensward
