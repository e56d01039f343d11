// A death test of the threadsafe style starts the test program again, from
// its argv[0], to run the dying statement in a fresh process. Where the test
// programs run under an emulator (qemu-i386 on a kernel that refuses 32-bit
// programs), that child must be started through the same emulator: the build
// runs every host32 test program with HOST32_TEST_LAUNCHER set to the
// emulator's absolute path, and the child's command line then begins with it.
// Without the variable the child is started as before.
#ifndef TESTS_DEATH_TEST_LAUNCHER_H
#define TESTS_DEATH_TEST_LAUNCHER_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace death_test_launcher {

// Call in the SetUp of a death test fixture; Clear() in its TearDown.
inline void Use()
{
    const char *launcher = std::getenv("HOST32_TEST_LAUNCHER");
    if (launcher == nullptr || *launcher == '\0') return;
    std::vector<std::string> argv = testing::internal::GetArgvs();
    argv.insert(argv.begin(), launcher);
    testing::internal::SetInjectableArgvs(argv);
}

inline void Clear() { testing::internal::ClearInjectableArgvs(); }

} // namespace death_test_launcher

#endif
