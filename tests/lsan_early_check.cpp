// Sanitized test runs check for leaks once every test has finished, while the
// OpenCL runtime's worker threads are still idle. The sanitizer's own check at
// process exit can race with the runtime tearing those threads down and then
// fails the run without any leak.
#if defined(__SANITIZE_ADDRESS__)
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

namespace {
class EarlyLeakCheck : public ::testing::Environment {
public:
    void TearDown() override { __lsan_do_leak_check(); }
};
::testing::Environment* const kEarlyLeakCheck = ::testing::AddGlobalTestEnvironment(new EarlyLeakCheck);
}  // namespace
#endif
