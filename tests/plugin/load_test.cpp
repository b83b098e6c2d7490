/*
 * Loads the library with RTLD_NOW, so an unresolved symbol fails here.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

TEST(Library, LoadsWithDlopen) {
    void* h = dlopen(LENSWARD_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    dlclose(h);
}
