// Harness for tests in the real Pd host.
//
// A test builds a small patch, runs it in a fresh `pd -batch` process and
// reads what the host printed.  The test-only objects [probe <tag>] (messages)
// and [probe~ <tag> [blocks]] (signal blocks) print with full float
// precision, so that results can be checked exactly.
//
//     pdtest::Patch p;
//     p.array("tab", {0, 10, 20, 30, 40});
//     p.chain({"sig~ 2.5", "fetchcub~ tab", "probe~ out 1"});
//     p.dsp_on();
//     auto r = p.run_blocks(1);
//     EXPECT_EQ(r.block("out", 0)[0], 25.f);
//
// Time: blocks are 64 samples.  A message scheduled with at_block(k, ...)
// arrives after block k-1 and before block k (k = 0: before the first block,
// like everything sent at load).  run_blocks(n) runs exactly blocks 0 to n-1.
#pragma once

#include "pdfloat.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace pdtest {

constexpr int block_size = 64;

// The host of the tests is a Windows Pd (under wine): no Unix file modes,
// paths of at most MAX_PATH characters.
constexpr bool windows_host = OMBREL_WINDOWS_HOST;

// The flags every test's host gets (batch mode, no audio, no GUI, nothing of
// the user's, a fixed sample rate), blank-separated.
extern const char *const host_flags;

// The release of the host the tests run in, from its -version line (asked
// once per test program), and the host's behaviour that differs between
// releases: cases compare with what their host does.
struct HostVersion
{
    int major = 0, minor = 0, bugfix = 0;
    bool at_least(int maj, int min) const { return major > maj || (major == maj && minor >= min); }
};
const HostVersion &host_version();
// The console line under a box the host could not create (its text is the
// line above): "verbose(1): ... couldn't create" before 0.55, "error: ...
// couldn't create" from 0.55 on.
std::string couldnt_create_line();
// From 0.55 a stack overflow ends the whole message chain back to where it
// began (before, the other outlets of a [t b b] that started the loop still
// fire): a case that starts a feedback loop starts nothing else from that
// chain, its quit timer included.
bool stack_overflow_ends_chain();
// From 0.56 renaming an array rebuilds the DSP chain at once.
bool array_rename_rebuilds_dsp();
// DSP builds the host adds when an array is made or deleted (0.57: one).
int dsp_builds_per_array_change();

// The host command, run as that user and group with no other groups (the
// caller must be root).
std::string host_command_as(const std::string &user, const std::string &group);

// One line printed by [probe <tag>].
struct Message
{
    std::string selector;
    std::vector<std::string> atoms;
    double time_ms = 0;

    pdfloat f(std::size_t i) const; // atom i as a float (fails the test if not one)
    std::string text() const;     // "selector a b c"
};

struct RunResult
{
    int status = -1;
    std::string console;            // everything Pd printed, stdout and stderr
    std::vector<std::string> lines; // the same, line by line

    std::vector<Message> messages(const std::string &tag) const;
    // The values of the float messages a probe received, in order.
    std::vector<pdfloat> floats(const std::string &tag) const;
    // Block k (counting from 0) as printed by a signal probe; empty if absent.
    std::vector<pdfloat> block(const std::string &tag, int k) const;
    // Every printed block of a signal probe, one after the other.
    std::vector<pdfloat> signal(const std::string &tag) const;
    // Lines that report an error, or a box that could not be created.
    std::vector<std::string> errors() const;
    // Exact whole-line match, and how often it occurs.
    bool has_line(const std::string &line) const;
    int count(const std::string &line) const;
    // Lines that are neither probe output nor Pd's own start-up chatter.
    std::vector<std::string> posts() const;
};

// Boxes whose outlet 0 carries a huge, an infinite, a negative infinite and
// a NaN signal (inf from an overflowing product, NaN from inf - inf).
struct NonFiniteSignals
{
    int huge, inf, minus_inf, nan;
};

class Patch
{
public:
    Patch();

    // Boxes, numbered in the order they are made; the text is what you would
    // type into the box.  ';', ',' and '$' are escaped for the file.
    int obj(const std::string &text);
    int msg(const std::string &text);
    void connect(int from, int outlet, int to, int inlet);
    // Boxes joined outlet 0 to inlet 0, in order; returns their numbers.
    std::vector<int> chain(std::initializer_list<std::string> texts);
    // An [array define] of that name, filled at load.
    void array(const std::string &name, const std::vector<pdfloat> &values);
    NonFiniteSignals non_finite_signals();
    // A raw line of the patch file, for what the builders do not cover.
    void raw(const std::string &line);

    // Messages into inlet `inlet` of box `target`, at load, between blocks,
    // or at a logical time in milliseconds.  Messages scheduled for the same
    // moment arrive in the order they were added.
    void at_load(int target, int inlet, const std::string &message);
    void at_block(int k, int target, int inlet, const std::string &message);
    void at_ms(double ms, int target, int inlet, const std::string &message);
    // A message box like "; pd dsp 0" sent before block k.
    void send_at_block(int k, const std::string &message);
    void send_at_ms(double ms, const std::string &message);
    void dsp_on(); // "; pd dsp 1" at load

    // The patch is written to <dir>/test.pd; dir is fresh for every Patch and
    // relative file names of objects in the patch resolve there.
    const std::string &dir() const { return *dir_; }

    // Seconds the Pd process may take before it is killed (status 124); for
    // cases that show a hang.  Valgrind runs get ten times as long.
    void timeout(double seconds) { timeout_s_ = seconds; }

    RunResult run_blocks(int blocks, const std::vector<std::string> &pd_flags = {});
    RunResult run_ms(double ms, const std::vector<std::string> &pd_flags = {});

    std::string text() const; // the patch file as written

private:
    int add(const std::string &line);
    void schedule(const std::string &delay_args, int target, int inlet,
                  const std::string &message);
    RunResult run_until(const std::string &delay_args,
                        const std::vector<std::string> &pd_flags);

    // removed with the last copy of the patch (set OMBREL_KEEP_TEST_DIRS to keep)
    std::shared_ptr<const std::string> dir_;
    std::vector<std::string> boxes_;
    std::vector<std::string> connections_;
    int y_ = 10;
    double timeout_s_ = 600;
};

// Multichannel signal connections ([snake~], s_nchans): Pd 0.54 and later.
bool host_has_multichannel();

// Runs an existing patch file (help patches, demos) for a number of blocks,
// with the built libraries and the probes on the search path.
RunResult run_file(const std::string &path, int blocks,
                   const std::vector<std::string> &pd_flags = {});

// Escapes a box text for the patch file.
std::string escape(const std::string &text);

// Floats exactly as probes print them, for readable expectations.
std::vector<pdfloat> parse_floats(const std::vector<std::string> &words);

} // namespace pdtest
