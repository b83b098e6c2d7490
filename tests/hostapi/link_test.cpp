// Every interface links from a test executable, as it does from the plug-in.
#include <gtest/gtest.h>

#include "hostapi/hostapi.h"

TEST(HostApi, EveryInterfaceLinks) {
    DllConfigDataAlg_5_0 cfg;
    EXPECT_TRUE(cfg.CheckVersion());
    DllData frame(4, 4);
    CFrameXML xml("<frame/>");
    RuleBase base;
    int32_t status = 1;
    RuleBase_ctor(&base, nullptr, &status);
    RuleBase_dtor(&base);
    EXPECT_NE(IRegisterableTemplate<IResourceAccessor>::Instance(), nullptr);
    TrackerAppShared* shared = TrackerAppShared_Allocate(1);
    TrackerAppShared_Free(shared);
    char dir[5000];
    GetAlgosDirCore(dir, sizeof dir);
    EXPECT_EQ(CPortConfiguration::Instance()->GetPortObjectMatcher(), 0);
}
