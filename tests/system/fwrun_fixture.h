// The fixture of the fwrun tests on small hand-made images: a folder of its
// own, fwrun and the images built (build/fwrun-test).
#ifndef TESTS_SYSTEM_FWRUN_FIXTURE_H
#define TESTS_SYSTEM_FWRUN_FIXTURE_H

#include "fwrun_util.h"

#include <gtest/gtest.h>

namespace fwtest {

struct FwRunFixture : ::testing::Test {
    std::string dir = temp_dir();
    std::string fwrun = build_path("fwrun");
    std::string img(const char *name) { return build_path(std::string("fwrun-test/") + name + ".bin"); }
    Result go(const std::string &args) { return run(fwrun + " " + args, dir); }
    void TearDown() override { remove_dir(dir); }
    void SetUp() override
    {
        ASSERT_TRUE(exists(fwrun)) << fwrun;
        ASSERT_TRUE(exists(img("hello"))) << "test images not built";
    }
};

} // namespace fwtest

#endif
