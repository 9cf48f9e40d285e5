// Every help patch of the build, and every demo patch, opens and runs a few
// DSP blocks in the real host without a console error.

#include "pdtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> patches()
{
    std::vector<std::string> found;
    for (const char *dir : {OMBREL_BUILD_DIR "/ombrel-audio", OMBREL_BUILD_DIR "/ombrel-utils",
                            OMBREL_SOURCE_DIR "/demo"})
    {
        if (!fs::is_directory(dir))
            continue;
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".pd")
                found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

class OpensCleanly : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(OpensCleanly, WithoutConsoleErrors)
{
    const auto r = pdtest::run_file(GetParam(), 20);
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_TRUE(r.errors().empty()) << r.console;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OpensCleanly);
INSTANTIATE_TEST_SUITE_P(Patch, OpensCleanly, ::testing::ValuesIn(patches()),
                         [](const auto &info) {
                             std::string name = fs::path(info.param).stem().string();
                             for (auto &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });
