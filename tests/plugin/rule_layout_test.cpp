#include <gtest/gtest.h>

#include "hostapi/log.h"
#include "plugin/rule.h"

// The server holds only the RuleBase; the rule's vtable pointer sits right in
// front of it, so going back from the base finds the owning rule.
TEST(RuleLayout, BaseFollowsTheVtablePointer) {
    int32_t status = 1;
    auto* rule = new lensward::Rule(nullptr, &status);
    EXPECT_EQ(status, 0);
    RuleBase* base = rule;
    EXPECT_EQ(reinterpret_cast<char*>(base) - reinterpret_cast<char*>(rule),
              static_cast<std::ptrdiff_t>(sizeof(void*)));
    EXPECT_EQ(lensward::Rule::fromBase(base), rule);
    base->Release(base);
}

TEST(RuleLayout, AlarmIsLoggedAtLevel4) {
    const uint32_t old = GetFileLogLevelCore();
    lensward::hostlog::setLevelMask(old | 4);
    lensward::hostlog::ScopedCapture capture;
    int32_t status = 0;
    auto* rule = new lensward::Rule(nullptr, &status);
    const CFrameXML flagged("<frame cameraobstructed='1'></frame>", 1);
    const CFrameXML quiet("<frame></frame>", 1);
    char16_t text[8];
    int64_t utc = 0;
    EXPECT_EQ(rule->Broken(text, 8, &utc, &quiet), 0);
    EXPECT_EQ(rule->Broken(text, 8, &utc, &flagged), 1);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 4u);
    EXPECT_EQ(lines[0].text, "Camera Tampering Rule::Broken: Rule raising CO alarm");
    delete rule;
    lensward::hostlog::setLevelMask(old);
}
