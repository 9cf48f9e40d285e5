// Golden renders of the signal objects: every output word of long, varied
// runs, at block sizes 1, 64 and 2048, compared with the hashes rendered
// when these tests were written.  A faster perform routine must leave every
// hash as it is.  On a mismatch the test prints the hash it got.  A build for
// Pd64 plays the same inputs (32-bit float soundfiles) and pins its own
// hashes, of the double output words.

#include "golden.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

using golden::concat;
using golden::glide;
using golden::noise;

namespace {

constexpr int samples = 16384;
const std::vector<int> blocksizes = {1, 64, 2048};
// The oscillators also at the small blocks where their lanes meet their
// edge cases: a single set of lanes (4 on 16-byte lanes, 8 on 32-byte
// ones), two sets in one turn (8 and 16), and less than a set (the scalar
// loop alone: 4 on 32-byte lanes).
const std::vector<int> lane_blocksizes = {1, 4, 8, 16, 64, 2048};

std::vector<float> table(std::uint64_t seed, std::size_t n, float range)
{
    return noise(seed, n, -range, range);
}

// Indices for a table of n words: sweeps past both ends, noise, whole
// indices and their neighbours, fractions next to 1, and the inputs that
// must be clamped (NaN, infinities, values beyond the int range).
std::vector<float> indices(std::uint64_t seed, int n)
{
    const float top = static_cast<float>(n);
    std::vector<float> whole, specials;
    golden::Random rng(seed);
    for (int k = 0; k < 2048; k++)
    {
        const float i = static_cast<float>(static_cast<int>(rng.uniform(-2, n + 2)));
        whole.push_back(k % 3 == 0 ? i : std::nextafter(i, k % 3 == 1 ? -1e9f : 1e9f));
    }
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), HUGE_VALF, -HUGE_VALF,
                         1e30f, -1e30f, 3e9f, -3e9f, 0.99999994f, 1.f, top - 2, top - 3,
                         std::nextafter(top - 2, 0.f), top - 1, 0.f, -0.f, 2.5f};
    for (int k = 0; k < 2048; k++)
        specials.push_back(k % 2 ? odd[(k / 2) % std::size(odd)]
                                 : rng.uniformf(-1, top + 1));
    std::vector<float> saw(2048);
    for (int k = 0; k < 2048; k++)
        saw[k] = -1.5f + std::fmod(k * 0.37f, top + 2);
    return concat({glide(2048, -3, n + 3), noise(seed + 1, 4096, -2, top + 2), whole, specials,
                   saw, noise(seed + 2, 2048, 1, 2), glide(2048, n + 3, -3)});
}

// Frequencies: glides through zero, jumps held for a while, noise, silence,
// and rates far above the Nyquist frequency.
std::vector<float> frequencies(std::uint64_t seed)
{
    golden::Random rng(seed);
    std::vector<float> jumps;
    while (jumps.size() < 4096)
    {
        const float f = rng.uniformf(-5000, 5000);
        const int hold = 1 + static_cast<int>(rng.uniform(0, 300));
        jumps.insert(jumps.end(), hold, f);
    }
    jumps.resize(4096);
    return concat({glide(4096, -20000, 20000), jumps, noise(seed + 1, 2048, -3000, 3000),
                   std::vector<float>(1024, 0.f), glide(1024, 30000, 100000),
                   glide(2048, 0.5, 1200), noise(seed + 2, 2048, -20000, 20000)});
}

// The kernel the renders run on: the one the tested build forces (or, for
// arm64 objects tested from this machine, their NEON kernel), or else
// the widest this CPU runs (x86: 32 bytes of lanes with AVX2, 16 without;
// arm64: 16), float or double samples alike.
// The host runs on this CPU, or on valgrind's, whose 32-bit x86 has no AVX.
std::string expected_kernel()
{
    const std::string forced = OMBREL_TESTED_KERNEL;
    if (!forced.empty())
        return forced;
#if defined(__arm__)
    // ARMv7's NEON flushes denormals
    return "scalar";
#endif
#if defined(__i386__)
    const char *valgrind = std::getenv("OMBREL_VALGRIND");
    if (valgrind && *valgrind)
        return "vector";
#endif
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? "wide" : "vector";
#else
    return "vector";
#endif
}

bool ends_with(const std::string &s, const std::string &end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

} // namespace

// Each signal object says at the verbose level which kernel it chose when it
// was loaded: the renders below check the kernel this build and CPU pick
// (each forced one in turn, by scripts/kernels.sh).
TEST(GoldenRender, ObjectsRunTheKernelOfThisBuildAndCpu)
{
    const char *classes[] = {"fetchcub~", "wavecub~", "wavefilt~", "sofilt~"};
    pdtest::Patch p;
    for (const char *c : classes)
        p.obj(c);
    const auto r = p.run_blocks(1, {"-verbose"});
    const std::string kernel = expected_kernel();
    for (const char *c : classes)
    {
        const std::string said = std::string(c) + ": " + kernel + " kernel";
        int found = 0;
        for (const auto &line : r.lines)
            found += ends_with(line, said);
        EXPECT_EQ(found, 1) << said << "\n" << r.console;
    }
}

TEST(GoldenRender, FetchcubTilde)
{
    golden::Render r;
    r.samples = samples;
    r.tables = {{"t4", table(1, 4, 1)},      {"t7", table(2, 7, 100)},
                {"t1001", table(3, 1001, 1)}, {"t2051", table(4, 2051, 1e4f)},
                {"t3", table(5, 3, 1)}};
    r.voices = {{"f4", "fetchcub~ t4", {indices(10, 4)}},
                {"f7", "fetchcub~ t7", {indices(11, 7)}},
                {"f1001", "fetchcub~ t1001", {indices(12, 1001)}},
                {"f2051", "fetchcub~ t2051", {indices(13, 2051)}},
                // switched between tables of other sizes, and one too short
                {"fset", "fetchcub~ t7", {indices(14, 1001)}}};
    r.events = {{40, "fset", 0, "set t1001"}, {100, "fset", 0, "set t3"},
                {130, "fset", 0, "set t2051"}, {200, "fset", 0, "set t4"}};
#if PD_FLOATSIZE == 64
    // Pd64: the double output words of the scalar kernels
    golden::expect_hashes(r, blocksizes, {
        {"f4", "ef327cdda031a66e"},
        {"f7", "ac554b34ed7c18ab"},
        {"f1001", "c2c5438df56b5c5f"},
        {"f2051", "11471c444e44dfff"},
        {"fset@1", "8b6a52e68d41d606"},
        {"fset@64", "8b6a52e68d41d606"},
        {"fset@2048", "2cd8b6535598fb26"},
    });
#else
    golden::expect_hashes(r, blocksizes, {
        {"f4", "2dcffb7ee81b5fb0"},
        {"f7", "4ac1f8035bc68a76"},
        {"f1001", "2ebd4c558cff3c4d"},
        {"f2051", "4e80d744e0479177"},
        {"fset@1", "8b9dcb070e8ec970"},
        {"fset@64", "8b9dcb070e8ec970"},
        {"fset@2048", "659c8caaec4b8b69"},
    });
#endif
}

TEST(GoldenRender, WavecubTilde)
{
    golden::Render r;
    r.samples = samples;
    r.tables = {{"w4", table(21, 4, 1)},     {"w11", table(22, 11, 1)},
                {"w515", table(23, 515, 1)}, {"w2051", table(24, 2051, 100)},
                {"w512", table(25, 512, 1)}};
    r.voices = {{"w4", "wavecub~ w4", {frequencies(30)}},
                {"w11", "wavecub~ w11", {frequencies(31)}},
                {"w515", "wavecub~ w515", {frequencies(32)}},
                {"w2051", "wavecub~ w2051", {frequencies(33)}},
                // phase messages, and tables switched (one of them refused)
                {"wmsg", "wavecub~ w515", {frequencies(34)}}};
    r.events = {{10, "wmsg", 1, "0.25"},       {30, "wmsg", 1, "-3.7"},
                {31, "wmsg", 1, "0.999999"},   {50, "wmsg", 0, "set w2051"},
                {90, "wmsg", 0, "set w512"},   {120, "wmsg", 0, "set w11"},
                {150, "wmsg", 1, "123.456"},   {180, "wmsg", 0, "set w4"},
                {200, "wmsg", 1, "-0.25"},     {220, "wmsg", 0, "set w515"}};
    r.console_errors = {"error: w512: number of points (512) not a power of 2 plus three"};
#if PD_FLOATSIZE == 64
    // Pd64: the double output words of the scalar kernels
    golden::expect_hashes(r, lane_blocksizes, {
        {"w4", "bec3fa020736185e"},
        {"w11@1", "dd525b080bc3a836"},
        {"w11@4", "a0b28e0d688a8cd2"},
        {"w11@8", "35bfd288ad6d9293"},
        {"w11@16", "745e6c5cd7467e2c"},
        {"w11@64", "8b92680ce46291d8"},
        {"w11@2048", "0762a8d9e4bc56f3"},
        {"w515@1", "d23e3d3dbc5dbe17"},
        {"w515@4", "f4630ebb404e06f8"},
        {"w515@8", "67a91a793631a345"},
        {"w515@16", "2230f75cd620ca12"},
        {"w515@64", "c663322469aefb2d"},
        {"w515@2048", "f70eade8c54b1e38"},
        {"w2051@1", "a5f9a8a7e4134ed5"},
        {"w2051@4", "a8fae805ee38cc0b"},
        {"w2051@8", "041530ac56550bfd"},
        {"w2051@16", "1953ed8643c9313d"},
        {"w2051@64", "4d8309f0c986111b"},
        {"w2051@2048", "b5eaba6d12ecb2c5"},
        {"wmsg@1", "b0c636ab7ebfde53"},
        {"wmsg@4", "7cce85978b98e781"},
        {"wmsg@8", "d53c53ce2ecbc79b"},
        {"wmsg@16", "e779e46a7bdd5eb7"},
        {"wmsg@64", "1fb6330f3c370e0d"},
        {"wmsg@2048", "7db18303cc769a69"},
    });
#else
    golden::expect_hashes(r, lane_blocksizes, {
        {"w4", "83773704e7409927"},
        {"w11@1", "ff188a8a5d0584a3"},
        {"w11@4", "8c84ba5761a757c9"},
        {"w11@8", "43dbd5b6a98471ba"},
        {"w11@16", "2342a1dd60db8662"},
        {"w11@64", "162e5fe49cd85e24"},
        {"w11@2048", "bfebca75c0ecf250"},
        {"w515@1", "a8ba1d7f04fc932f"},
        {"w515@4", "7e98c339f9359903"},
        {"w515@8", "57ea89eaf1bff900"},
        {"w515@16", "003f4f86983433d7"},
        {"w515@64", "3448a16a36ae1f7e"},
        {"w515@2048", "551d27d9b72507f8"},
        {"w2051@1", "a2e73aba5c6363da"},
        {"w2051@4", "2a9c4578e3579242"},
        {"w2051@8", "ea7c5d836c6e08c6"},
        {"w2051@16", "69e1d868afe545ab"},
        {"w2051@64", "3b40f07aa3ce1489"},
        {"w2051@2048", "5e2bca08b740ecde"},
        {"wmsg@1", "736e3a0bbce211d3"},
        {"wmsg@4", "bf673c1a09ce08dd"},
        {"wmsg@8", "d3e69c67c1b056a6"},
        {"wmsg@16", "17d9b208ea7ed6f9"},
        {"wmsg@64", "e67fc05721f3b3fe"},
        {"wmsg@2048", "feb8df912c016df4"},
    });
#endif
}

TEST(GoldenRender, SofiltTilde)
{
    // resonant sections whose poles sweep in radius and angle
    std::vector<float> a1(samples), a2(samples);
    for (int k = 0; k < samples; k++)
    {
        const double u = static_cast<double>(k) / samples;
        const double radius = 0.5 + 0.499 * std::sin(3.1 * u) * std::sin(3.1 * u);
        const double angle = 0.01 + 3.1 * u * u;
        a1[k] = static_cast<float>(-2 * radius * std::cos(angle));
        a2[k] = static_cast<float>(radius * radius);
    }
    const auto x = noise(40, samples, -1, 1);
    golden::Render r;
    r.samples = samples;
    r.voices = {
        {"sweep", "sofilt~", {x, a1, a2, noise(41, samples, -1, 1), noise(42, samples, -1, 1),
                              noise(43, samples, -1, 1)}},
        // every coefficient noise, within the stable triangle
        {"noisy", "sofilt~", {noise(44, samples, -10, 10), noise(45, samples, -0.9f, 0.9f),
                              noise(46, samples, -0.05f, 0.05f), noise(47, samples, -2, 2),
                              noise(48, samples, -2, 2), noise(49, samples, -2, 2)}},
        // constant coefficients, as floats into the inlets.  Every input keeps
        // the filters driven: a decaying state would reach the denormal range,
        // which the host may flush to zero or not, depending on the machine.
        {"fixed", "sofilt~", {noise(51, samples, -1, 1)}},
        // growing without bound (but not beyond the float range), then "clear"
        {"grow", "sofilt~", {noise(50, samples, -1, 1), std::vector<float>(samples, -1.004f),
                             std::vector<float>(samples, 0.f), std::vector<float>(samples, 1.f),
                             std::vector<float>(samples, 0.f), std::vector<float>(samples, 0.f)}},
    };
    r.events = {{0, "fixed", 1, "-1.8"},         {0, "fixed", 2, "0.9"},
                {0, "fixed", 3, "0.05"},          {0, "fixed", 4, "0.1"},
                {0, "fixed", 5, "0.05"},          {20, "sweep", 0, "set 0.5 -0.25 3 -2"},
                {60, "sweep", 0, "clear"},        {100, "fixed", 0, "set 0 0 1 0.5"},
                {130, "noisy", 0, "set 1e3 -1e3 1e4 1e4"}, {200, "grow", 0, "clear"}};
#if PD_FLOATSIZE == 64
    // Pd64: the double output words of the scalar kernels
    golden::expect_hashes(r, blocksizes, {
        {"sweep@1", "aabb2dce07b6a275"},
        {"sweep@64", "aabb2dce07b6a275"},
        {"sweep@2048", "7bd52b874dc7811b"},
        {"noisy@1", "9a270cfd5c6eb3f1"},
        {"noisy@64", "9a270cfd5c6eb3f1"},
        {"noisy@2048", "062e1581cde70597"},
        {"fixed@1", "2fcba3ac4e588b18"},
        {"fixed@64", "2fcba3ac4e588b18"},
        {"fixed@2048", "0116d7274859bf47"},
        {"grow@1", "a2f90ffb4210bc3a"},
        {"grow@64", "a2f90ffb4210bc3a"},
        {"grow@2048", "5952804358c594f8"},
    });
#else
    golden::expect_hashes(r, blocksizes, {
        {"sweep@1", "57606630081a174e"},
        {"sweep@64", "57606630081a174e"},
        {"sweep@2048", "6e4cc96f6db9111b"},
        {"noisy@1", "8fe83b85242b5dc6"},
        {"noisy@64", "8fe83b85242b5dc6"},
        {"noisy@2048", "9f36152287aa4287"},
        {"fixed@1", "7787f8849023051a"},
        {"fixed@64", "7787f8849023051a"},
        {"fixed@2048", "393c2341cd0e76b4"},
        {"grow@1", "2e0a4e21ec9585b6"},
        {"grow@64", "2e0a4e21ec9585b6"},
        {"grow@2048", "6735895fc46288e4"},
    });
#endif
}

TEST(GoldenRender, WavefiltTilde)
{
    golden::Render r;
    r.samples = samples;
    // runs of zeros of both signs, and whole numbers
    std::vector<float> zeros(64, 0.f);
    for (int k = 0; k < 64; k++)
        zeros[k] = k % 16 < 6 ? (k % 2 ? -0.f : 0.f) : static_cast<float>(k % 7 - 3);
    r.tables = {{"v5", table(61, 5, 1)},        {"v1000", table(62, 1000, 1)},
                {"v2051", table(63, 2051, 100)}, {"v3", table(64, 3, 1)},
                {"v64", zeros}};
    r.voices = {{"bypass", "wavefilt~ v1000", {frequencies(70)}},
                {"lowpass", "wavefilt~ v2051", {frequencies(71)}},
                {"up4", "wavefilt~ v5", {frequencies(72)}},
                {"zeros", "wavefilt~ v64", {concat({std::vector<float>(4096, 0.f),
                                                    glide(4096, 0, 700), glide(8192, 3, -3)})}},
                // cutoff, upsample, phase and table changes while it plays
                {"moving", "wavefilt~ v1000", {frequencies(73)}}};
    r.events = {{0, "zeros", 1, "0.0625"},       {40, "zeros", 0, "upsample 2"},
                {0, "lowpass", 0, "cutoff 3000"},   {0, "up4", 0, "upsample 4"},
                {0, "up4", 0, "cutoff 5000"},       {8, "moving", 0, "cutoff 800"},
                {20, "moving", 0, "upsample 3"},    {33, "moving", 1, "0.25"},
                {40, "moving", 0, "cutoff 20000"},  {52, "moving", 0, "upsample 32"},
                {60, "moving", 0, "cutoff 1e+09"},  {70, "moving", 0, "upsample 100"},
                {80, "moving", 0, "cutoff 0"},      {90, "moving", 0, "upsample 0"},
                {100, "moving", 0, "cutoff 0.0001"}, {110, "moving", 0, "cutoff 12000"},
                {120, "moving", 0, "upsample 2.9"}, {130, "moving", 0, "set v5"},
                {140, "moving", 1, "-3.7"},         {150, "moving", 0, "cutoff -5"},
                {160, "moving", 0, "set v3"},       {170, "moving", 0, "cutoff 400"},
                {180, "moving", 0, "set v2051"},    {200, "moving", 0, "upsample 1"},
                {220, "moving", 0, "cutoff 6000"}};
#if PD_FLOATSIZE == 64
    // Pd64: the double output words of the scalar kernels
    golden::expect_hashes(r, lane_blocksizes, {
        {"bypass@1", "9a8b9bc0916e50b5"},
        {"bypass@4", "5616f97cf7f50245"},
        {"bypass@8", "4ea808f2b3cb35ab"},
        {"bypass@16", "4086bff8b39fc940"},
        {"bypass@64", "eacc267017f1ba96"},
        {"bypass@2048", "132c577b8a009fd0"},
        {"lowpass@1", "af7fb3e196c77ee0"},
        {"lowpass@4", "0263caf898ea2afe"},
        {"lowpass@8", "2ecd5a8bc42598fc"},
        {"lowpass@16", "244771eb51e5cd2b"},
        {"lowpass@64", "d7e15c819bb65540"},
        {"lowpass@2048", "5477eae2516fc1ad"},
        {"up4", "f6af32df8393c7c0"},
        {"zeros@1", "ac1777558f3088fe"},
        {"zeros@4", "2da938b459bcc71f"},
        {"zeros@8", "4db972ff021a34b3"},
        {"zeros@16", "267411951a38754b"},
        {"zeros@64", "15619b928c67f12f"},
        {"zeros@2048", "1769fee77e07aa85"},
        {"moving@1", "a1e1ab81d7d56bb5"},
        {"moving@4", "2cb70122e1f959a5"},
        {"moving@8", "6dc79371f7ee3f22"},
        {"moving@16", "15bcd827c4d53507"},
        {"moving@64", "1508980c10b3c296"},
        {"moving@2048", "f05c4a0fa7c10673"},
    });
#else
    golden::expect_hashes(r, lane_blocksizes, {
        {"bypass@1", "ea9984255bae3b76"},
        {"bypass@4", "9998c72381484763"},
        {"bypass@8", "ef15923a702cc518"},
        {"bypass@16", "146a2cb0b443c57f"},
        {"bypass@64", "472adb998743d2a6"},
        {"bypass@2048", "74784413970fb07b"},
        {"lowpass@1", "30b2b249306f799d"},
        {"lowpass@4", "08e998192ab5dd2d"},
        {"lowpass@8", "c228e181fc08155a"},
        {"lowpass@16", "aeb9970fd20ce9e6"},
        {"lowpass@64", "a75e4c575e6953fa"},
        {"lowpass@2048", "7bb8fe1acfdef41b"},
        {"up4", "544d0b193525d702"},
        {"zeros@1", "abf4171c61abce2f"},
        {"zeros@4", "ba68fc0817c39ea2"},
        {"zeros@8", "d99f1317c2ccb1e9"},
        {"zeros@16", "42597d7e410b274b"},
        {"zeros@64", "f04324864f9d4f6c"},
        {"zeros@2048", "2a4da5e383696b22"},
        {"moving@1", "ad611222af901d5b"},
        {"moving@4", "f13328826a67a2d3"},
        {"moving@8", "fe843280490d7f8c"},
        {"moving@16", "4781582ec9da6267"},
        {"moving@64", "245f00295d694499"},
        {"moving@2048", "12fd41f51ee58856"},
    });
#endif
}

// ---------------------------------------------------------------------------
// Multichannel boxes (hosts from 0.54 on): for each channel count N a box
// fed N channels, and beside it one one-channel box per channel, fed what
// that channel is fed and sent the same messages.  Each output channel must
// hash exactly as its one-channel box, and the box of one channel, whose
// channel 1 has the inputs of a one-channel golden voice, keeps that voice's
// hashes.

namespace {

const std::vector<int> channel_counts = {1, 2, 3, 8, 17};

// How inlet k of an N-channel box is fed: N channels, channel 1's input
// alone (one channel for all), or a float message (trailing inlets only).
enum class Feed { channels, one, message };

struct ChannelRender
{
    std::string box;
    std::map<std::string, std::vector<float>> tables;
    // channel c's input at each signal inlet; channel 0's are the golden voice's
    std::function<std::vector<std::vector<float>>(int c)> inputs;
    // the feed of each inlet for a count N; empty: every inlet N channels
    std::function<std::vector<Feed>(int nchans)> feeds;
    std::vector<golden::Event> events; // tag ignored: sent to every box
    std::map<int, std::string> floats;  // sent at load to each inlet fed Feed::message
    std::vector<std::string> console_errors;
    std::map<std::string, std::string> golden; // the golden voice's hashes
};

void expect_channels(const ChannelRender &cr)
{
    if (!pdtest::host_has_multichannel())
        GTEST_SKIP() << "the host has no multichannel signals";
    golden::Render r;
    r.samples = samples;
    r.tables = cr.tables;
    r.console_errors = cr.console_errors;
    const auto add_events = [&](const std::string &tag, const std::vector<Feed> &feeds) {
        for (auto e : cr.events)
        {
            e.tag = tag;
            r.events.push_back(e);
        }
        for (const auto &[inlet, message] : cr.floats)
            if (static_cast<std::size_t>(inlet) < feeds.size() && feeds[inlet] == Feed::message)
                r.events.push_back({0, tag, inlet, message});
    };
    for (int nchans : channel_counts)
    {
        const auto feeds = cr.feeds ? cr.feeds(nchans) : std::vector<Feed>{};
        golden::Voice m{"m" + std::to_string(nchans), cr.box, {}};
        m.outputs = nchans;
        const auto first = cr.inputs(0);
        for (std::size_t k = 0; k < first.size(); k++)
        {
            const Feed f = feeds.empty() ? Feed::channels : feeds[k];
            if (f == Feed::message)
                break;
            const int n = f == Feed::channels ? nchans : 1;
            m.channels.push_back(n);
            for (int c = 0; c < n; c++)
                m.inputs.push_back(cr.inputs(c)[k]);
        }
        if (nchans == 1)
        {
            // the plain box, as in a one-channel patch
            m.channels.clear();
            m.outputs = 1;
        }
        add_events(m.tag, feeds);
        r.voices.push_back(m);
        if (nchans == 1)
            continue;
        for (int c = 0; c < nchans; c++)
        {
            golden::Voice one{"r", cr.box, {}};
            one.tag.append(std::to_string(nchans)).append(".").append(std::to_string(c + 1));
            const auto own = cr.inputs(c);
            for (std::size_t k = 0; k < m.channels.size(); k++)
                one.inputs.push_back(m.channels[k] == 1 ? first[k] : own[k]);
            add_events(one.tag, feeds);
            r.voices.push_back(one);
        }
    }
    for (int n : blocksizes)
    {
        const auto got = golden::run(r, n);
        const auto hash = [&got](const std::string &tag) {
            const auto g = got.find(tag);
            return g == got.end() ? "(missing " + tag + ")" : g->second;
        };
        const std::string key = "@" + std::to_string(n);
        const auto w = cr.golden.count(key) ? cr.golden.find(key) : cr.golden.find("");
        EXPECT_EQ(hash("m1"), w->second) << "one channel at block size " << n;
        for (int nchans : channel_counts)
            for (int c = 1; nchans > 1 && c <= nchans; c++)
            {
                const std::string tag = std::to_string(nchans) + "." + std::to_string(c);
                EXPECT_EQ(hash("m" + tag), hash("r" + tag))
                    << "channel " << c << " of " << nchans << " at block size " << n;
            }
    }
}

std::vector<golden::Event> events(std::initializer_list<golden::Event> list)
{
    return list;
}

} // namespace

TEST(GoldenRender, FetchcubTildeChannels)
{
    ChannelRender cr;
    cr.box = "fetchcub~ t7";
    cr.tables = {{"t4", table(1, 4, 1)},      {"t7", table(2, 7, 100)},
                 {"t1001", table(3, 1001, 1)}, {"t2051", table(4, 2051, 1e4f)},
                 {"t3", table(5, 3, 1)}};
    cr.inputs = [](int c) { return std::vector<std::vector<float>>{indices(14 + 100 * c, 1001)}; };
    cr.events = events({{40, "", 0, "set t1001"}, {100, "", 0, "set t3"},
                        {130, "", 0, "set t2051"}, {200, "", 0, "set t4"}});
#if PD_FLOATSIZE == 64
    // Pd64: the double output words
    cr.golden = {{"", "8b6a52e68d41d606"}, {"@2048", "2cd8b6535598fb26"}};
#else
    cr.golden = {{"", "8b9dcb070e8ec970"}, {"@2048", "659c8caaec4b8b69"}};
#endif
    expect_channels(cr);
}

TEST(GoldenRender, WavecubTildeChannels)
{
    ChannelRender cr;
    cr.box = "wavecub~ w515";
    cr.tables = {{"w4", table(21, 4, 1)},     {"w11", table(22, 11, 1)},
                 {"w515", table(23, 515, 1)}, {"w2051", table(24, 2051, 100)},
                 {"w512", table(25, 512, 1)}};
    cr.inputs = [](int c) { return std::vector<std::vector<float>>{frequencies(34 + 100 * c)}; };
    cr.events = events({{10, "", 1, "0.25"},     {30, "", 1, "-3.7"},   {31, "", 1, "0.999999"},
                        {50, "", 0, "set w2051"}, {90, "", 0, "set w512"}, {120, "", 0, "set w11"},
                        {150, "", 1, "123.456"},  {180, "", 0, "set w4"},  {200, "", 1, "-0.25"},
                        {220, "", 0, "set w515"}});
    cr.console_errors = {"error: w512: number of points (512) not a power of 2 plus three"};
#if PD_FLOATSIZE == 64
    // Pd64: the double output words
    cr.golden = {{"@1", "b0c636ab7ebfde53"}, {"@64", "1fb6330f3c370e0d"},
                 {"@2048", "7db18303cc769a69"}};
#else
    cr.golden = {{"@1", "736e3a0bbce211d3"}, {"@64", "e67fc05721f3b3fe"},
                 {"@2048", "feb8df912c016df4"}};
#endif
    expect_channels(cr);
}

TEST(GoldenRender, WavefiltTildeChannels)
{
    ChannelRender cr;
    cr.box = "wavefilt~ v1000";
    std::vector<float> zeros(64, 0.f);
    for (int k = 0; k < 64; k++)
        zeros[k] = k % 16 < 6 ? (k % 2 ? -0.f : 0.f) : static_cast<float>(k % 7 - 3);
    cr.tables = {{"v5", table(61, 5, 1)},        {"v1000", table(62, 1000, 1)},
                 {"v2051", table(63, 2051, 100)}, {"v3", table(64, 3, 1)},
                 {"v64", zeros}};
    cr.inputs = [](int c) { return std::vector<std::vector<float>>{frequencies(73 + 100 * c)}; };
    cr.events = events({{8, "", 0, "cutoff 800"},     {20, "", 0, "upsample 3"},
                        {33, "", 1, "0.25"},           {40, "", 0, "cutoff 20000"},
                        {52, "", 0, "upsample 32"},    {60, "", 0, "cutoff 1e+09"},
                        {70, "", 0, "upsample 100"},   {80, "", 0, "cutoff 0"},
                        {90, "", 0, "upsample 0"},     {100, "", 0, "cutoff 0.0001"},
                        {110, "", 0, "cutoff 12000"},  {120, "", 0, "upsample 2.9"},
                        {130, "", 0, "set v5"},        {140, "", 1, "-3.7"},
                        {150, "", 0, "cutoff -5"},     {160, "", 0, "set v3"},
                        {170, "", 0, "cutoff 400"},    {180, "", 0, "set v2051"},
                        {200, "", 0, "upsample 1"},    {220, "", 0, "cutoff 6000"}});
#if PD_FLOATSIZE == 64
    // Pd64: the double output words
    cr.golden = {{"@1", "a1e1ab81d7d56bb5"}, {"@64", "1508980c10b3c296"},
                 {"@2048", "f05c4a0fa7c10673"}};
#else
    cr.golden = {{"@1", "ad611222af901d5b"}, {"@64", "245f00295d694499"},
                 {"@2048", "12fd41f51ee58856"}};
#endif
    expect_channels(cr);
}

TEST(GoldenRender, SofiltTildeChannels)
{
    // channel 1 is the golden "sweep" voice; the others sweep their poles
    // at other rates and filter other noise
    const auto sweep = [](int c) {
        std::vector<float> a1(samples), a2(samples);
        for (int k = 0; k < samples; k++)
        {
            const double u = static_cast<double>(k) / samples;
            const double s = std::sin((3.1 + 0.37 * c) * u);
            const double radius = 0.5 + 0.499 * s * s;
            const double angle = 0.01 + (3.1 - 0.1 * c) * u * u;
            a1[k] = static_cast<float>(-2 * radius * std::cos(angle));
            a2[k] = static_cast<float>(radius * radius);
        }
        return std::pair{a1, a2};
    };
    ChannelRender cr;
    cr.box = "sofilt~";
    cr.inputs = [&](int c) {
        const auto [a1, a2] = sweep(c);
        const std::uint64_t s = 100 * static_cast<std::uint64_t>(c);
        return std::vector<std::vector<float>>{
            noise(40 + s, samples, -1, 1), a1, a2, noise(41 + s, samples, -1, 1),
            noise(42 + s, samples, -1, 1), noise(43 + s, samples, -1, 1)};
    };
    // mixed counts at the inlets: one channel for all, and a float
    using enum Feed;
    cr.feeds = [](int nchans) -> std::vector<Feed> {
        switch (nchans)
        {
        case 3: return {channels, one, channels, one, channels, one};
        case 8: return {one, channels, channels, channels, one, message};
        case 17: return {channels, channels, channels, one, one, one};
        default: return {};
        }
    };
    cr.events = events({{20, "", 0, "set 0.5 -0.25 3 -2"}, {60, "", 0, "clear"}});
    cr.floats = {{5, "0.05"}};
#if PD_FLOATSIZE == 64
    // Pd64: the double output words
    cr.golden = {{"", "aabb2dce07b6a275"}, {"@2048", "7bd52b874dc7811b"}};
#else
    cr.golden = {{"", "57606630081a174e"}, {"@2048", "6e4cc96f6db9111b"}};
#endif
    expect_channels(cr);
}
