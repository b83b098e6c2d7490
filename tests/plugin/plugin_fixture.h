// Loads liblensward.so the way the server does and resolves the eight exports.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "hostapi/config.h"
#include "hostapi/dll_data.h"
#include "plugin/exports.h"
#include "support/plugin_lib.h"


class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        ASSERT_TRUE(lib.complete());
    }
    PluginLib lib;
};

// Fills the luma plane with `grey` and the chroma planes with 128.
inline void fillFrame(DllData& frame, uint8_t grey) {
    const size_t luma = static_cast<size_t>(frame.GetWidth()) * static_cast<size_t>(frame.GetHeight());
    std::memset(frame.GetImage(), grey, luma);
    std::memset(frame.GetImage() + luma, 128, frame.GetImageSize() - luma);
}
