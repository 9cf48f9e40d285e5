// Every help patch of the build, and every demo patch, opens and runs a few
// DSP blocks in the real host without a console error.

#include "pdtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> patches()
{
    std::vector<std::string> found;
    for (const char *dir : {OMBREL_BUILD_DIR "/ombrel-audio", OMBREL_BUILD_DIR "/ombrel-utils",
                            OMBREL_DEMO_DIR})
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
    // the multichannel examples need [snake~], from Pd 0.54 on
    if (GetParam().ends_with("-multichannel.pd") && !pdtest::host_has_multichannel())
        GTEST_SKIP() << "the host has no multichannel signals";
    const auto r = pdtest::run_file(GetParam(), 20);
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_TRUE(r.errors().empty()) << r.console;
}

// Every help patch follows one pattern: a [pd reference] subpatch, a
// [pd META] subpatch and "see also" boxes.
TEST(HelpPatches, HaveReferenceMetaAndSeeAlso)
{
    int helps = 0;
    for (const auto &path : patches())
    {
        if (!path.ends_with("-help.pd"))
            continue;
        ++helps;
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        for (const char *part : {" pd reference;", " pd META;", " see also:"})
            EXPECT_NE(text.find(part), std::string::npos) << path << " has no" << part;
    }
    EXPECT_GE(helps, 6);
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
