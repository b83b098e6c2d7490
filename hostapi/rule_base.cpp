/*
 * Fills and clears a caller-owned rule record in place and keeps a count of live records for
 * tests.
 */
#include "hostapi/rule_base.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<int32_t> g_failStatus{0};
std::atomic<int> g_live{0};
}  // namespace

void RuleBase_ctor(RuleBase* base, void* argument, int32_t* status) {
    if (base == nullptr) {
        if (status != nullptr) *status = kRuleBaseNullPointer;
        return;
    }
    std::memset(base, 0, sizeof(*base));
    base->m_iVersion = kRuleBaseVersion;
    base->m_pArgument = argument;
    base->IsEnabled = &RuleBase_ReturnTrue;
    // The exchange uses up the injected status, so it affects one construction. Even then the
    // record is filled and counted, and RuleBase_dtor is needed to balance the count.
    const int32_t injected = g_failStatus.exchange(0);
    if (status != nullptr) *status = injected < 0 ? injected : 0;
    g_live.fetch_add(1);
}

void RuleBase_dtor(RuleBase* base) {
    if (base == nullptr) return;
    // The version marks a constructed record; clearing it below keeps a second call from
    // decrementing again.
    if (base->m_iVersion == kRuleBaseVersion) g_live.fetch_sub(1);
    std::memset(base, 0, sizeof(*base));
}

int32_t RuleBase_ReturnTrue(RuleBase* /*base*/) { return 1; }

namespace lensward::hostrule {
void failNextCtor(int32_t status) { g_failStatus.store(status); }
int liveCount() { return g_live.load(); }
}  // namespace lensward::hostrule
