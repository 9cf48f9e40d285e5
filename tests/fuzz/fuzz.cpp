// ombrel_fuzz: seeded, replayable fuzzing and soak of the six objects in the
// real Pd host (meant for the sanitized build, see scripts/fuzz.sh).
//
//   ombrel_fuzz sequences <first seed> <count> [jobs]
//       random boxes, messages, DSP switches, array edits, [block~] changes
//       and bank files, one Pd process per seed;
//   ombrel_fuzz replay <seed>
//       one sequence, shrunk if it fails, its reproducer printed and kept;
//   ombrel_fuzz files <first seed> <count> [jobs]
//       bank files mutated from files memgrid wrote, read by memgrid, every
//       row dumped and checked, and written, read and written again; each
//       file also split by the host's reader and by memgrid's ([bankread]),
//       which must give the same atoms and the same bank;
//   ombrel_fuzz soak <seed> <seconds of logical audio>
//       all six objects on shared tables under a seeded storm; resident
//       memory of the first and the last minute compared, banks re-read.
//
// A run fails on a crash, a hang (the process is killed after a timeout), a
// sanitizer report, or an exit status other than the 0 of the patch's own
// "; pd quit".  Every failing seed is printed with a reproducer; each run is
// a pure function of its seed.
//
// Left out on purpose: faults of Pd 0.53 itself, which happen with no ombrel
// object in the patch.  The fuzzer never
//   - sends "clear" to the inside of a graph that holds an array (that frees
//     the array without a DSP rebuild, and even tabread4~ then reads freed
//     memory): arrays are [array define] boxes, deleted whole, which
//     rebuilds;
//   - makes [block~] sizes that are not powers of two (beside other
//     reblocked subpatches the host hands out 2-sample buffers that its own
//     objects overrun): sizes are 16 to 1024, overlap and resampling 1 or 2;
//   - uses [switch~] (two in one canvas plus a bang loop forever);
//   - renames an array to a name another array holds, or an array whose
//     name another array shares ("rename" of a name bound by two arrays
//     reads freed memory): array names stay unique;
//   - makes arrays larger than 2^20 + 3 points or of a size that is not a
//     number (the host's own allocation);
//   - builds feedback whose messages multiply: [t b b] fed back into itself
//     runs for ever in Pd, whose stack check only ends a chain, and so does
//     a memgrid that answers each of its own outputs with a whole row.
//     Outputs go back only into curvramp boxes, which answer each message
//     with one output at most, and a memgrid asks for a row again only when
//     it sent one as a single list.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "shellwords.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Deterministic randomness: splitmix64, so that a seed means the same run
// with every compiler and library.
struct Rng
{
    std::uint64_t s;
    explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x243F6A8885A308D3ull) {}
    std::uint64_t next()
    {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return n <= 1 ? 0 : static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1p-53 < p; }
    template <class T> const T &pick(const std::vector<T> &v) { return v[below(static_cast<int>(v.size()))]; }
};

// ---------------------------------------------------------------------------
// Running the host.

using pdtest::shell_quote;
using pdtest::split_words;

std::string read_file(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary) << text;
}

struct PdRun
{
    int status = -1;
    std::string console;
};

std::string pd_command(const fs::path &dir, const std::string &patch, double timeout_s)
{
    std::string cmd = "cd " + shell_quote(dir.string()) + " && ";
    if (*OMBREL_PD_PRELOAD)
        // Pd's own allocations at exit are not ours to report; a reader that
        // grows without end is stopped by the RSS limit instead of the
        // machine; a small quarantine keeps resident memory meaningful.
        cmd += "ASAN_OPTIONS=detect_leaks=0:hard_rss_limit_mb=800:quarantine_size_mb=4 "
               "LD_PRELOAD=" + shell_quote(OMBREL_PD_PRELOAD) + " ";
    char t[32];
    std::snprintf(t, sizeof t, "%g", timeout_s);
    cmd += "timeout -k 5 " + std::string(t);
    for (const auto &word : split_words(OMBREL_PD_COMMAND))
        cmd += " " + shell_quote(word);
    cmd += " -nogui -noaudio -nrt -batch -noprefs -stderr -nostdpath -r 44100";
    for (const auto &p : split_words(OMBREL_PD_PATHS))
        cmd += " -path " + shell_quote(p);
    cmd += " -open " + shell_quote(patch) + " >console.txt 2>&1";
    return cmd;
}

PdRun run_pd(const fs::path &dir, const std::string &patch, double timeout_s)
{
    PdRun r;
    const int status = std::system(pd_command(dir, patch, timeout_s).c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.console = read_file(dir / "console.txt");
    return r;
}

// "" when the run is clean, else the kind of failure and its first line.
std::string verdict(const PdRun &r)
{
    for (const char *mark : {"Sanitizer", "runtime error:"})
    {
        const auto at = r.console.find(mark);
        if (at != std::string::npos)
        {
            const auto start = r.console.rfind('\n', at);
            const auto end = r.console.find('\n', at);
            return "sanitizer: " +
                   r.console.substr(start == std::string::npos ? 0 : start + 1,
                                    end == std::string::npos ? std::string::npos
                                                             : end - (start + 1));
        }
    }
    if (r.status == 124 || r.status == 137)
        return "hang: killed after the timeout";
    if (r.status != 0)
        return "exit status " + std::to_string(r.status) +
               (r.status > 128 ? " (signal " + std::to_string(r.status - 128) + ")" : "");
    return "";
}

std::string kind(const std::string &v)
{
    return v.substr(0, v.find(':'));
}

// A fresh scratch folder for one run, with the things a file name may hit:
// a folder and a FIFO.
void fresh_scratch(const fs::path &dir)
{
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directories(dir / "sub");
    mkfifo((dir / "fifo").c_str(), 0600);
}

// Runs fn(i) for i in [0, count) on `jobs` threads.
void parallel_for(int count, int jobs, const std::function<void(int, int)> &fn)
{
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int j = 0; j < std::max(1, jobs); j++)
        threads.emplace_back([&, j] {
            for (int i; (i = next++) < count;)
                fn(i, j);
        });
    for (auto &t : threads)
        t.join();
}

// ---------------------------------------------------------------------------
// The patch every sequence runs in: [r fz] -> [fuzzsend], a [qlist] that
// plays seq.txt, the signal sources and the empty subpatches the sequence
// fills (pd-s0 ... pd-s7 for objects, pd-a0 ... pd-a3 for arrays).

constexpr int object_slots = 8;
constexpr int array_slots = 4;
constexpr int signal_sources = 6;

std::string sequence_patch()
{
    std::string p = "#N canvas 0 0 800 600 12;\n";
    int n = 0;
    std::vector<std::string> connections;
    auto box = [&](const std::string &text) {
        p += "#X obj 10 " + std::to_string(10 + 20 * n) + " " + text + ";\n";
        return n++;
    };
    auto connect = [&](int a, int outlet, int b, int inlet) {
        connections.push_back("#X connect " + std::to_string(a) + " " + std::to_string(outlet) +
                              " " + std::to_string(b) + " " + std::to_string(inlet) + ";\n");
    };
    connect(box("r fz"), 0, box("fuzzsend"), 0);
    const int lb = box("loadbang");
    p += "#X msg 10 " + std::to_string(10 + 20 * n) + " read seq.txt \\, bang;\n";
    const int m = n++;
    connect(lb, 0, m, 0);
    connect(m, 0, box("qlist"), 0);
    // fz-sig0: a value set by messages; 1: noise; 2: a sine; 3: a ramp over
    // indices; 4: infinity; 5: NaN
    const int v = box("r fz-v0"), sig = box("sig~ 0");
    connect(v, 0, sig, 0);
    connect(sig, 0, box("s~ fz-sig0"), 0);
    const int noise = box("noise~"), loud = box("*~ 1000");
    connect(noise, 0, loud, 0);
    connect(loud, 0, box("s~ fz-sig1"), 0);
    connect(box("osc~ 440"), 0, box("s~ fz-sig2"), 0);
    const int ramp = box("phasor~ 3"), scale = box("*~ 600");
    connect(ramp, 0, scale, 0);
    connect(scale, 0, box("s~ fz-sig3"), 0);
    const int huge = box("sig~ 1e+30"), inf = box("*~ 1e+30"), nan = box("-~");
    connect(huge, 0, inf, 0);
    connect(inf, 0, box("s~ fz-sig4"), 0);
    connect(inf, 0, nan, 0);
    connect(inf, 0, nan, 1);
    connect(nan, 0, box("s~ fz-sig5"), 0);
    for (int k = 0; k < object_slots + array_slots; k++)
    {
        const std::string name = k < object_slots ? "s" + std::to_string(k)
                                                  : "a" + std::to_string(k - object_slots);
        p += "#N canvas 0 0 400 300 " + name + " 0;\n#X restore 400 " +
             std::to_string(10 + 20 * k) + " pd " + name + ";\n";
        n++;
    }
    for (const auto &c : connections)
        p += c;
    return p;
}

// One step of a sequence: lines for the qlist (each "fz <receiver> ..."),
// sent after a delay.
struct Op
{
    int delay_ms = 0;
    std::vector<std::string> lines;
};

struct ClassInfo
{
    std::string name;
    int inlets;
    bool signal;
    std::vector<std::string> selectors; // what it knows, besides float
};

const std::vector<ClassInfo> &classes()
{
    static const std::vector<ClassInfo> c = {
        {"curvramp", 2, false, {"set", "stop", "ft1"}},
        {"memgrid", 1, false,
         {"bang", "list", "put", "db", "recall", "dump", "store", "write", "read", "interp", "set"}},
        {"fetchcub~", 1, true, {"set"}},
        {"wavecub~", 2, true, {"set", "ft1"}},
        {"wavefilt~", 2, true, {"set", "ft1", "cutoff", "upsample"}},
        {"sofilt~", 6, true, {"set", "clear"}},
    };
    return c;
}

struct SequenceGen
{
    Rng rng;
    std::vector<std::string> slot_class = std::vector<std::string>(object_slots);
    std::vector<std::string> array_name = std::vector<std::string>(array_slots);
    int renames = 0;

    explicit SequenceGen(std::uint64_t seed) : rng(seed) {}

    std::vector<std::string> table_names()
    {
        std::vector<std::string> names = {"tA", "tB", "tC", "tD", "nowhere"};
        for (const auto &n : array_name)
            if (!n.empty())
                names.push_back(n);
        return names;
    }

    std::string number()
    {
        static const std::vector<std::string> shapes = {
            "0", "-1", "0.5", "1", "2", "3", "7", "1e+30", "-1e+30", "@nan", "@inf", "@-inf",
            "1e-30", "-0.5", "100", "2047", "254", "65536", "-2.5e+09"};
        return rng.chance(0.3) ? std::to_string(rng.below(20) - 4) : rng.pick(shapes);
    }

    std::string file_name(bool for_read)
    {
        std::vector<std::string> names = {"b0.txt", "b1.txt", "sub/b2.txt", "nodir/b3.txt",
                                          "sub", "bankA", "bankB", "@empty", "@long"};
        if (for_read)
            for (const char *n : {"fifo", "/dev/zero", "missing.txt", "/dev/null"})
                names.push_back(n);
        return rng.pick(names);
    }

    std::string symbol()
    {
        std::vector<std::string> s = {"sym", "@empty", "@long", "@dollar", "@semi", "@comma",
                                      "bankA", "float", "list"};
        if (rng.chance(0.4))
            return rng.pick(table_names());
        return rng.pick(s);
    }

    // One argument of any shape.
    std::string arg()
    {
        switch (rng.below(10))
        {
        case 0: return symbol();
        case 1: return rng.chance(0.15) ? "@list" : number();
        default: return number();
        }
    }

    std::string args(int most)
    {
        std::string a;
        for (int k = rng.below(most + 1); k > 0; k--)
            a.append(" ").append(arg());
        return a;
    }

    std::string creation_args(const std::string &cls)
    {
        if (rng.chance(0.1))
            return args(3);
        if (cls == "memgrid")
        {
            static const std::vector<std::string> cols = {"1", "2", "3", "4", "8", "0", "-1",
                                                          "5000", "@nan", "2047", "0.5", "@inf"};
            static const std::vector<std::string> rows = {"1", "2", "8", "254", "300", "0",
                                                          "-3", "@inf", "3"};
            std::string a = " " + rng.pick(cols) + " " + rng.pick(rows);
            if (rng.chance(0.7))
            {
                static const std::vector<std::string> banks = {"bankA", "bankA", "bankB",
                                                               "bankC", "@empty", "@long",
                                                               "@dollar", "7"};
                a += " " + rng.pick(banks);
                if (rng.chance(0.5))
                {
                    // a send name; "fz-fb<k>" sends columns 0 and 1 to the
                    // curvramp of slot k, if there is one
                    const std::vector<std::string> sends = {
                        "snd", "@empty", "fz-fb" + std::to_string(rng.below(object_slots))};
                    a += " " + rng.pick(sends);
                }
            }
            return a;
        }
        if (cls == "curvramp")
        {
            std::string a;
            for (int k = rng.below(3); k > 0; k--)
                a += " " + (rng.chance(0.3) ? std::string("1e-30") : number());
            return a;
        }
        if (cls == "sofilt~")
            return args(2);
        // the table objects: an array name, sometimes something else
        if (rng.chance(0.8))
            return " " + rng.pick(table_names());
        return args(2);
    }

    Op create_object(int k)
    {
        const ClassInfo &c = classes()[rng.below(static_cast<int>(classes().size()))];
        slot_class[k] = c.name;
        const std::string slot = "fz pd-s" + std::to_string(k);
        Op op;
        op.lines.push_back(slot + " clear");
        int n = 0;
        auto box = [&](const std::string &text) {
            op.lines.push_back(slot + " obj 10 " + std::to_string(10 + 30 * n) + " " + text);
            return n++;
        };
        auto connect = [&](int a, int outlet, int b, int inlet) {
            op.lines.push_back(slot + " connect " + std::to_string(a) + " " +
                               std::to_string(outlet) + " " + std::to_string(b) + " " +
                               std::to_string(inlet));
        };
        const int in0 = box("r fz-s" + std::to_string(k) + "-0");
        const int obj = box(c.name + creation_args(c.name));
        connect(in0, 0, obj, 0);
        for (int j = 1; j < c.inlets; j++)
            connect(box("r fz-s" + std::to_string(k) + "-" + std::to_string(j)), 0, obj, j);
        if (c.signal)
            for (int j = 0; j < c.inlets; j++)
                if (rng.chance(j == 0 ? 0.8 : 0.5))
                    connect(box("r~ fz-sig" + std::to_string(rng.below(signal_sources))), 0, obj, j);
        if (c.name == "curvramp")
            for (int j = 0; j < 2; j++)
                connect(box("r fz-fb" + std::to_string(k) + "-" + std::to_string(j)), 0, obj, j);
        if (!c.signal && rng.chance(0.3))
        {
            // Outputs fed back only into the curvramp boxes, each of which
            // answers a message with one output at most: loops stay chains,
            // which the host's stack check ends.
            const int to = rng.chance(0.5) ? k : rng.below(object_slots);
            const int send =
                box("s fz-fb" + std::to_string(to) + "-" + std::to_string(rng.below(2)));
            if (rng.chance(0.5))
                connect(obj, 0, send, 0);
            else
            {
                // none starts a ramp: a ramp started by each of its own
                // outputs, at a grain of one clock unit, would run a chain
                // as deep as the host's stack check every unit of logical
                // time, a patch that takes hours for a second
                static const std::vector<std::string> triggered = {"stop", "0", "set 0", "bang",
                                                                   "-1e+30"};
                const int t = box("t b");
                op.lines.push_back(slot + " msg 10 " + std::to_string(10 + 30 * n) + " " +
                                   rng.pick(triggered));
                const int m = n++;
                connect(obj, 0, t, 0);
                connect(t, 0, m, 0);
                connect(m, 0, send, 0);
            }
        }
        if (c.name == "memgrid" && rng.chance(0.2))
        {
            // each whole row it sends as one list asks for that row again
            // (cells and lists of two do not): one output per input again
            const int length = box("list length"), moses = box("moses 3"), t = box("t b");
            op.lines.push_back(slot + " msg 10 " + std::to_string(10 + 30 * n) + " dump " +
                               std::to_string(rng.below(3)) + " 1");
            const int m = n++;
            connect(obj, 0, length, 0);
            connect(length, 0, moses, 0);
            connect(moses, 1, t, 0);
            connect(t, 0, m, 0);
            connect(m, 0, obj, 0);
        }
        if (rng.chance(0.25))
        {
            static const std::vector<std::string> sizes = {"16", "32", "64", "128", "256", "1024"};
            box("block~ " + rng.pick(sizes) + " " + (rng.chance(0.3) ? "2" : "1") + " " +
                (rng.chance(0.3) ? "2" : "1"));
        }
        return op;
    }

    Op message(int k)
    {
        const ClassInfo *c = nullptr;
        for (const auto &ci : classes())
            if (ci.name == slot_class[k])
                c = &ci;
        Op op;
        int inlet = 0;
        std::string sel;
        std::string a;
        if (!c || rng.chance(0.05))
        {
            static const std::vector<std::string> unknown = {"foo", "bang", "symbol", "dsp",
                                                             "cutoff", "anything", "list"};
            sel = rng.pick(unknown);
            a = args(2);
        }
        else if (rng.chance(0.3))
        {
            inlet = rng.below(c->inlets);
            sel = "float";
            a = " " + number();
        }
        else
        {
            sel = rng.pick(c->selectors);
            if (sel == "write")
                a = " " + file_name(false);
            else if (sel == "read")
                a = " " + file_name(true);
            else if (sel == "set" && c->name == "memgrid")
                a = " " + number() + " " + number() + args(4);
            else if (sel == "set" && !c->signal)
                a = " " + number();
            else if (sel == "set" && c->name != "sofilt~")
                a = " " + (rng.chance(0.8) ? rng.pick(table_names()) : symbol());
            else if (sel == "put" || sel == "interp" || sel == "list")
                a = args(5);
            else
                a = args(2);
        }
        op.lines.push_back("fz fz-s" + std::to_string(k) + "-" + std::to_string(inlet) + " " +
                           sel + a);
        return op;
    }

    std::string fresh_array_name()
    {
        std::vector<std::string> candidates = {"tA", "tB", "tC", "tD"};
        candidates.push_back("r" + std::to_string(renames++));
        for (int tries = 0; tries < 8; tries++)
        {
            const std::string n = rng.pick(candidates);
            if (std::find(array_name.begin(), array_name.end(), n) == array_name.end())
                return n;
        }
        return "r" + std::to_string(renames++);
    }

    std::string array_size()
    {
        static const std::vector<std::string> sizes = {"1", "2", "3", "4", "7", "64", "67",
                                                       "515", "1000", "1027", "4099", "1048579"};
        return rng.pick(sizes);
    }

    Op array_op()
    {
        Op op;
        const int k = rng.below(array_slots);
        const std::string slot = "fz pd-a" + std::to_string(k);
        std::string &name = array_name[k];
        if (name.empty() || rng.chance(0.1))
        {
            name.clear();
            name = fresh_array_name();
            op.lines.push_back(slot + " clear");
            op.lines.push_back(slot + " obj 10 10 array define " + name + " " + array_size());
            return op;
        }
        switch (rng.below(6))
        {
        case 0:
            op.lines.push_back(slot + " clear"); // the box deleted whole
            name.clear();
            break;
        case 1: op.lines.push_back("fz " + name + " resize " + array_size()); break;
        case 2:
        {
            std::string n = fresh_array_name();
            op.lines.push_back("fz " + name + " rename " + n);
            name = n;
            break;
        }
        case 3:
            op.lines.push_back("fz " + name + " sinesum " +
                               rng.pick(std::vector<std::string>{"4", "64", "512", "7"}) +
                               " 1 0.5");
            break;
        case 4: op.lines.push_back("fz " + name + " const " + number()); break;
        default: op.lines.push_back("fz " + name + " " + std::to_string(rng.below(8)) + args(6));
        }
        return op;
    }

    Op next()
    {
        Op op;
        const int r = rng.below(100);
        int k = rng.below(object_slots);
        // messages go mostly to boxes that are there
        for (int tries = 0; tries < 4 && slot_class[k].empty(); tries++)
            k = rng.below(object_slots);
        if (r < 14 || (r >= 34 && slot_class[k].empty()))
            op = create_object(k);
        else if (r < 18)
        {
            op.lines.push_back("fz pd-s" + std::to_string(k) + " clear");
            slot_class[k].clear();
        }
        else if (r < 26)
            op = array_op();
        else if (r < 31)
            op.lines.push_back(std::string("fz pd dsp ") + (rng.chance(0.7) ? "1" : "0"));
        else if (r < 34)
            op.lines.push_back("fz fz-v0 " + number());
        else
            op = message(k);
        static const std::vector<int> delays = {0, 0, 0, 0, 1, 2, 5, 20, 50};
        op.delay_ms = rng.pick(delays);
        return op;
    }
};

constexpr int ops_per_sequence = 48;

std::vector<Op> make_sequence(std::uint64_t seed)
{
    SequenceGen g(seed);
    std::vector<Op> ops;
    // DSP on from the start in most runs
    if (g.rng.chance(0.8))
        ops.push_back({0, {"fz pd dsp 1"}});
    for (int k = g.rng.below(3); k >= 0; k--)
        ops.push_back(g.array_op());
    while (ops.size() < ops_per_sequence)
        ops.push_back(g.next());
    return ops;
}

std::string sequence_text(const std::vector<Op> &ops)
{
    std::string t;
    for (const auto &op : ops)
        for (std::size_t i = 0; i < op.lines.size(); i++)
            t += (i == 0 && op.delay_ms ? std::to_string(op.delay_ms) + " " : std::string()) +
                 op.lines[i] + ";\n";
    t += "20 fz pd quit;\n";
    return t;
}

// A sequence takes well under a second of the sanitized host; shrinking a
// hang waits for the timeout at every step that still hangs, so it waits less.
constexpr double sequence_timeout_s = 20, shrink_timeout_s = 8;

std::string run_sequence(const fs::path &dir, const std::vector<Op> &ops,
                         double timeout_s = sequence_timeout_s)
{
    fresh_scratch(dir);
    write_file(dir / "fuzz.pd", sequence_patch());
    write_file(dir / "seq.txt", sequence_text(ops));
    return verdict(run_pd(dir, "fuzz.pd", timeout_s));
}

// Delta debugging over the steps: drop chunks while the same kind of
// failure remains.
std::vector<Op> shrink(const fs::path &dir, std::vector<Op> ops, const std::string &failure)
{
    const std::string want = kind(failure);
    std::size_t chunk = ops.size() / 2;
    while (chunk >= 1)
    {
        bool dropped = false;
        for (std::size_t start = 0; start < ops.size();)
        {
            std::vector<Op> trial(ops.begin(), ops.begin() + static_cast<long>(start));
            trial.insert(trial.end(),
                         ops.begin() + static_cast<long>(std::min(ops.size(), start + chunk)),
                         ops.end());
            const std::string v = run_sequence(dir, trial, shrink_timeout_s);
            if (!v.empty() && kind(v) == want)
            {
                ops = trial;
                dropped = true;
            }
            else
                start += chunk;
        }
        if (!dropped)
            chunk /= 2;
    }
    // and the lines inside the steps that are left
    for (std::size_t i = 0; i < ops.size(); i++)
        for (std::size_t l = 0; l < ops[i].lines.size() && ops[i].lines.size() > 1;)
        {
            auto trial = ops;
            trial[i].lines.erase(trial[i].lines.begin() + static_cast<long>(l));
            const std::string v = run_sequence(dir, trial, shrink_timeout_s);
            if (!v.empty() && kind(v) == want)
                ops = trial;
            else
                l++;
        }
    return ops;
}

std::string reproducer(const fs::path &dir, std::uint64_t seed, const std::vector<Op> &ops,
                       const std::string &failure)
{
    const fs::path keep = fs::current_path() / ("fuzz-repro-" + std::to_string(seed));
    const std::string final_verdict = run_sequence(dir, ops);
    std::error_code ignored;
    fs::remove_all(keep, ignored);
    fs::create_directories(keep);
    fs::copy_file(dir / "fuzz.pd", keep / "fuzz.pd");
    fs::copy_file(dir / "seq.txt", keep / "seq.txt");
    std::ostringstream s;
    s << "seed " << seed << ": " << failure << "\n"
      << "shrunk to " << ops.size() << " steps (" << (final_verdict.empty() ? "no longer fails!" : final_verdict)
      << "); seq.txt:\n"
      << sequence_text(ops) << "kept in " << keep.string()
      << " (fuzz.pd plays seq.txt; run it with the sanitized build's paths and fuzzsend)\n";
    return s.str();
}

int sequences(std::uint64_t first, int count, int jobs, const fs::path &work)
{
    std::mutex lock;
    std::vector<std::pair<std::uint64_t, std::string>> failures;
    std::atomic<long> messages{0};
    parallel_for(count, jobs, [&](int i, int job) {
        const std::uint64_t seed = first + static_cast<std::uint64_t>(i);
        const auto ops = make_sequence(seed);
        for (const auto &op : ops)
            messages += static_cast<long>(op.lines.size());
        const std::string v = run_sequence(work / ("job" + std::to_string(job)), ops);
        if (!v.empty())
        {
            std::lock_guard<std::mutex> g(lock);
            std::cout << "seed " << seed << " FAILED: " << v << std::endl;
            failures.emplace_back(seed, v);
        }
    });
    std::cout << "sequences: " << count << " (seeds " << first << " to " << first + count - 1
              << "), " << messages << " messages, " << failures.size() << " failed" << std::endl;
    // shrink the first failure of each kind
    std::map<std::string, int> shrunk;
    for (const auto &[seed, v] : failures)
        if (shrunk[kind(v)]++ < 1)
        {
            const fs::path dir = work / "shrink";
            std::cout << reproducer(dir, seed, shrink(dir, make_sequence(seed), v), v);
        }
    return failures.empty() ? 0 : 1;
}

// Writes the patch and the steps of a seed into the current folder.
int show(std::uint64_t seed)
{
    write_file("fuzz.pd", sequence_patch());
    write_file("seq.txt", sequence_text(make_sequence(seed)));
    std::cout << "fuzz.pd and seq.txt written\n";
    return 0;
}

int replay(std::uint64_t seed, const fs::path &work)
{
    const fs::path dir = work / "replay";
    const auto ops = make_sequence(seed);
    const std::string v = run_sequence(dir, ops);
    if (v.empty())
    {
        std::cout << "seed " << seed << ": clean; seq.txt:\n" << sequence_text(ops);
        return 0;
    }
    std::cout << reproducer(dir, seed, shrink(dir, ops, v), v);
    return 1;
}

// ---------------------------------------------------------------------------
// Bank files.

struct Base
{
    int columns, rows;
    std::string bytes;
};

// A patch that plays seq.txt through [fuzzsend], with extra boxes.
struct DriverPatch
{
    std::string text = "#N canvas 0 0 800 600 12;\n";
    std::vector<std::string> connections;
    int n = 0;

    DriverPatch()
    {
        connect(box("r fz"), 0, box("fuzzsend"), 0);
        const int lb = box("loadbang");
        text += "#X msg 10 0 read seq.txt \\, bang;\n";
        const int m = n++;
        connect(lb, 0, m, 0);
        connect(m, 0, box("qlist"), 0);
    }
    int box(const std::string &t)
    {
        text += "#X obj 10 " + std::to_string(10 + 20 * (n % 40)) + " " + t + ";\n";
        return n++;
    }
    void connect(int a, int outlet, int b, int inlet)
    {
        connections.push_back("#X connect " + std::to_string(a) + " " + std::to_string(outlet) +
                              " " + std::to_string(b) + " " + std::to_string(inlet) + ";\n");
    }
    std::string str() const
    {
        std::string t = text;
        for (const auto &c : connections)
            t += c;
        return t;
    }
};

// The banks memgrid itself writes, from which every mutant is made.
std::vector<Base> make_bases(const fs::path &dir)
{
    std::vector<Base> bases = {{3, 2, ""}, {4, 8, ""}, {1, 1, ""}, {8, 3, ""}, {2, 254, ""}, {300, 2, ""}};
    fresh_scratch(dir);
    DriverPatch p;
    std::string seq;
    Rng rng(1);
    const std::vector<std::string> cells = {"0", "0.5", "-3", "1e-20", "123456", "foo",
                                            "bar_1", "a-b", "-0.125", "1e+30", "untitled_0"};
    for (std::size_t b = 0; b < bases.size(); b++)
    {
        const std::string m = "m" + std::to_string(b);
        p.connect(p.box("r " + m), 0,
                  p.box("memgrid " + std::to_string(bases[b].columns) + " " +
                        std::to_string(bases[b].rows)), 0);
        for (int r = 0; r < bases[b].rows; r++)
        {
            seq += "fz " + m + " set 0 " + std::to_string(r);
            for (int c = 0; c < bases[b].columns; c++)
                seq += " " + (b == 1 || b == 4 ? std::to_string(rng.below(2000) - 1000) + ".25"
                                               : rng.pick(cells));
            seq += ";\n";
        }
        seq += "fz " + m + " write base" + std::to_string(b) + ".txt;\n";
    }
    seq += "fz pd quit;\n";
    write_file(dir / "fuzz.pd", p.str());
    write_file(dir / "seq.txt", seq);
    const PdRun r = run_pd(dir, "fuzz.pd", 60);
    if (!verdict(r).empty())
        throw std::runtime_error("writing the base banks: " + verdict(r) + "\n" + r.console);
    for (std::size_t b = 0; b < bases.size(); b++)
    {
        bases[b].bytes = read_file(dir / ("base" + std::to_string(b) + ".txt"));
        if (bases[b].bytes.empty())
            throw std::runtime_error("memgrid wrote no base" + std::to_string(b) + ".txt\n" + r.console);
    }
    return bases;
}

struct Mutant
{
    int base, columns, rows;
    std::string bytes, how;
    bool named; // loaded by a named bank at creation
};

// A word that is, or almost is, a number: decimals of every length and
// exponent, the midpoints between neighbouring floats (where rounding to
// double, then to float, and rounding once part), numbers beyond the range
// of float and of double, thousand-digit mantissas (the host's reader cuts
// a word there), and the near misses of the number grammar.
std::string number_word(Rng &rng)
{
    char buf[2048];
    const int kind = rng.below(6);
    if (kind == 0)
    {
        double d;
        const std::uint64_t bits = rng.next();
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d))
            d = 1.5;
        std::snprintf(buf, sizeof buf, rng.chance(0.5) ? "%.*g" : "%.*e", 1 + rng.below(20), d);
    }
    else if (kind == 1)
    {
        // the midpoint below or above a float, exact or a little off
        float f;
        const auto bits = static_cast<std::uint32_t>(rng.next() & 0x7f7fffffu);
        std::memcpy(&f, &bits, sizeof f);
        const float g = std::nextafter(f, rng.chance(0.5) ? 0.0f : INFINITY);
        double m = (static_cast<double>(f) + static_cast<double>(g)) / 2;
        if (rng.chance(0.5))
            m = std::nextafter(m, rng.chance(0.5) ? 0.0 : INFINITY);
        std::snprintf(buf, sizeof buf, "%s%.*g", rng.chance(0.3) ? "-" : "", 9 + rng.below(40), m);
    }
    else if (kind == 2)
    {
        std::string w = rng.chance(0.5) ? "" : "-";
        for (int i = 900 + rng.below(300); i > 0; i--)
            w += static_cast<char>('0' + (rng.chance(0.7) ? 0 : rng.below(10)));
        if (rng.chance(0.5))
            w.insert(static_cast<std::size_t>(rng.below(static_cast<int>(w.size()))), ".");
        if (rng.chance(0.5))
            w += "e-" + std::to_string(rng.below(1400));
        return w;
    }
    else if (kind == 3)
        std::snprintf(buf, sizeof buf, "%de%s%d", rng.below(10), rng.chance(0.5) ? "-" : "",
                      rng.below(400));
    else
    {
        static const std::vector<std::string> forms = {
            "1.", ".5", "-.5", "-0", "00.000", "1e+5", "1E5", "1e", "1e+", "-", ".", "+1",
            "1.2.3", "--1", "0x10", "inf", "nan", "1e-46", "1e39", "3.40282357e38",
            "-3.4028235677973366e+38", "1.4e-45", "7e-46", "2.4703282292062328e-324",
            "1e400", "-1e-400", "0e99999999", "1.e5", "-.e5", "5e-324", "1e-310", ".0e0"};
        return rng.pick(forms);
    }
    return buf;
}

Mutant mutate(const std::vector<Base> &bases, std::uint64_t seed)
{
    Rng rng(seed);
    Mutant m;
    m.base = rng.below(static_cast<int>(bases.size()));
    const Base &b = bases[m.base];
    m.columns = b.columns;
    m.rows = b.rows;
    if (rng.chance(0.15))
    {
        m.columns = rng.pick(std::vector<int>{1, 2, 3, 5, 300});
        m.rows = rng.pick(std::vector<int>{1, 2, 8});
    }
    m.named = rng.chance(0.2);
    std::string s = b.bytes;
    auto pos = [&] { return static_cast<std::size_t>(rng.below(static_cast<int>(s.size()) + 1)); };
    auto token_bounds = [&](int index, std::size_t &start, std::size_t &end) {
        std::size_t i = 0;
        for (int t = 0;; t++)
        {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
                i++;
            if (i >= s.size())
                return false;
            start = i;
            while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])))
                i++;
            end = i;
            if (t == index)
                return true;
        }
    };
    for (int k = 1 + rng.below(3); k > 0; k--)
    {
        switch (rng.below(12))
        {
        case 0:
            s.resize(pos());
            m.how += " truncated";
            break;
        case 1:
            for (int f = 1 + rng.below(8); f > 0 && !s.empty(); f--)
                s[pos() % s.size()] ^= static_cast<char>(1 + rng.below(255));
            m.how += " bytes-flipped";
            break;
        case 2:
        {
            std::size_t a, e;
            static const std::vector<std::string> counts = {
                "0", "-1", "1e+30", "2.5", "nan", "100000", "3", "foo", "-2147483648",
                "4294967297", "1", "2047", "255", "$1"};
            if (token_bounds(1 + rng.below(2), a, e))
                s.replace(a, e - a, rng.pick(counts));
            m.how += " header-count";
            break;
        }
        case 3:
        {
            // a cell dropped or doubled, or cells added
            std::size_t a, e;
            if (token_bounds(4 + rng.below(40), a, e))
            {
                if (rng.chance(0.5))
                    s.erase(a, e - a);
                else
                    s.insert(a, s.substr(a, e - a) + " " + (rng.chance(0.5) ? "7 " : "x y "));
            }
            m.how += " column-count";
            break;
        }
        case 4:
        {
            static const std::vector<std::string> marks = {" , ", " ; ", " $1 ", " $0 ", "\\$",
                                                           "\\,", "\\;", "$", "\\", " $2-x "};
            for (int f = 1 + rng.below(4); f > 0; f--)
                s.insert(pos(), rng.pick(marks));
            m.how += " punctuation";
            break;
        }
        case 5:
        {
            std::string line;
            if (rng.chance(0.5))
                line.assign(1 << 20, 'a');
            else
                for (int i = 0; i < (1 << 19); i++)
                    line += "1 ";
            s.insert(pos(), line);
            m.how += " 1MB-line";
            break;
        }
        case 6:
            for (int f = 1 + rng.below(4); f > 0; f--)
                s.insert(pos(), 1 + rng.below(3), '\0');
            m.how += " NUL";
            break;
        case 7:
        {
            std::string t;
            const bool cr_only = rng.chance(0.3);
            for (char c : s)
                t += c == '\n' ? (cr_only ? std::string("\r") : std::string("\r\n")) : std::string(1, c);
            s = t;
            m.how += cr_only ? " CR" : " CRLF";
            break;
        }
        case 8:
        {
            s.clear();
            for (int i = rng.below(4096); i > 0; i--)
                s += static_cast<char>(rng.below(256));
            m.how += " garbage";
            break;
        }
        case 9:
        {
            // a line dropped or doubled
            std::vector<std::string> lines;
            std::istringstream in(s);
            for (std::string l; std::getline(in, l);)
                lines.push_back(l);
            if (!lines.empty())
            {
                const int i = rng.below(static_cast<int>(lines.size()));
                if (rng.chance(0.5))
                    lines.erase(lines.begin() + i);
                else
                    lines.insert(lines.begin() + i, lines[i]);
            }
            s.clear();
            for (const auto &l : lines)
                s += l + "\n";
            m.how += " row-count";
            break;
        }
        case 10:
            s.clear();
            m.how += " empty";
            break;
        default:
        {
            static const std::vector<std::string> words = {"memgrid", "1", "-1", "foo", ",", ";",
                                                           "1e+30", "nan", "inf", "\\$1", "#X"};
            for (int i = rng.below(40); i > 0; i--)
                s.insert(pos(), " " + rng.pick(words) + " ");
            m.how += " tokens";
        }
        }
    }
    // number words in place of cells or between them, drawn apart from the
    // mutations above so that those stay as they were for every seed
    Rng numbers(seed ^ 0x6e756d62657273ull);
    if (numbers.chance(0.4))
    {
        for (int f = 1 + numbers.below(40); f > 0; f--)
        {
            const auto at = static_cast<std::size_t>(numbers.below(static_cast<int>(s.size()) + 1));
            s.insert(at, " " + number_word(numbers) + " ");
        }
        m.how += " numbers";
    }
    m.bytes = s;
    return m;
}

// Runs a batch of mutants in one host: each is read, every row and the edit
// buffer dumped between markers, then written, read and written again.
// Returns "" or what went wrong.
std::string run_files(const fs::path &dir, const std::vector<Mutant> &mutants,
                      bool strict = false)
{
    fresh_scratch(dir);
    DriverPatch p;
    const int mark = p.box("probe mark");
    p.connect(p.box("r mark"), 0, mark, 0);
    p.connect(p.box("r fb"), 0, p.box("bankread"), 0);
    std::string seq;
    for (std::size_t i = 0; i < mutants.size(); i++)
    {
        const Mutant &m = mutants[i];
        const std::string id = std::to_string(i), file = "mut" + id;
        write_file(dir / file, m.bytes);
        const int mg = p.box("memgrid " + std::to_string(m.columns) + " " + std::to_string(m.rows) +
                             (m.named ? " " + file : std::string()));
        p.connect(p.box("r m" + id), 0, mg, 0);
        p.connect(mg, 0, p.box("probe o" + id), 0);
        if (!m.named)
            seq += "fz m" + id + " read " + file + ";\n";
        seq += "fz fb check " + file + " " + std::to_string(m.columns) + " " +
               std::to_string(m.rows) + ";\n";
        for (int r = -1; r < m.rows; r++)
        {
            seq += "fz mark list " + id + " " + std::to_string(r) + ";\n";
            seq += "fz m" + id + " dump" + (r < 0 ? std::string() : " " + std::to_string(r)) + ";\n";
        }
        seq += "fz m" + id + " write rt" + id + "a;\nfz m" + id + " read rt" + id + "a;\nfz m" + id +
               " write rt" + id + "b;\n";
    }
    seq += "fz mark list end;\nfz pd quit;\n";
    write_file(dir / "fuzz.pd", p.str());
    write_file(dir / "seq.txt", seq);
    const PdRun r = run_pd(dir, "fuzz.pd", 120);
    const std::string v = verdict(r);
    if (!v.empty())
        return v;
    // every dump between two markers: one output per column, each once
    std::istringstream in(r.console);
    int current = -1, row = 0;
    std::set<int> seen;
    int outputs = 0;
    auto close = [&]() -> std::string {
        if (current < 0)
            return "";
        const Mutant &m = mutants[static_cast<std::size_t>(current)];
        if (outputs != m.columns || static_cast<int>(seen.size()) != m.columns)
            return "file " + std::to_string(current) + " row " + std::to_string(row) + ": " +
                   std::to_string(outputs) + " outputs for " + std::to_string(m.columns) + " columns";
        return "";
    };
    bool ended = false;
    std::string line_;
    for (std::string line; std::getline(in, line);)
    {
        const auto w = split_words(line);
        if (w.size() >= 2 && w[0] == "mark:")
        {
            if (auto e = close(); !e.empty())
                return e;
            if (w.size() >= 3 && w[2] == "end")
            {
                ended = true;
                current = -1;
                continue;
            }
            if (w.size() < 4)
                return "bad marker: " + line;
            current = std::atoi(w[2].c_str());
            row = std::atoi(w[3].c_str());
            seen.clear();
            outputs = 0;
        }
        else if (current >= 0 && w.size() >= 3 && w[0] == "o" + std::to_string(current) + ":")
        {
            outputs++;
            const int column = std::atoi(w[2].c_str());
            if (w[1] != "list" || column < 0 || column >= mutants[current].columns ||
                !seen.insert(column).second)
                return "file " + std::to_string(current) + " row " + std::to_string(row) +
                       ": bad output '" + line + "'";
        }
    }
    if (!ended)
        return "the host stopped before the last file";
    // memgrid's reader and the host's: the same atoms, the same bank
    std::size_t same = 0;
    for (std::istringstream all(r.console); std::getline(all, line_);)
        if (line_.rfind("bankread: same ", 0) == 0)
            same++;
        else if (line_.rfind("bankread: ", 0) == 0)
            return line_;
    if (same != mutants.size())
        return std::to_string(same) + " of " + std::to_string(mutants.size()) +
               " files read alike by memgrid and the host";
    // files that must load: no error at all
    if (strict)
        for (std::istringstream all(r.console); std::getline(all, line_);)
            if (line_.rfind("error", 0) == 0)
                return "error in the host: " + line_;
    for (std::size_t i = 0; i < mutants.size(); i++)
    {
        const std::string a = read_file(dir / ("rt" + std::to_string(i) + "a"));
        const std::string b = read_file(dir / ("rt" + std::to_string(i) + "b"));
        if (a.empty() || a != b)
            return "file " + std::to_string(i) + ": written, read and written again differs (" +
                   std::to_string(a.size()) + " and " + std::to_string(b.size()) + " bytes)";
    }
    return "";
}

constexpr int files_per_host = 25;

int files(std::uint64_t first, int count, int jobs, const fs::path &work)
{
    const auto bases = make_bases(work / "bases");
    const int batches = (count + files_per_host - 1) / files_per_host;
    std::mutex lock;
    int failed = 0;
    parallel_for(batches, jobs, [&](int b, int job) {
        std::vector<Mutant> batch;
        std::vector<std::uint64_t> seeds;
        for (int i = b * files_per_host; i < std::min(count, (b + 1) * files_per_host); i++)
        {
            seeds.push_back(first + static_cast<std::uint64_t>(i));
            batch.push_back(mutate(bases, seeds.back()));
        }
        const fs::path dir = work / ("job" + std::to_string(job));
        if (run_files(dir, batch).empty())
            return;
        // find the files that fail on their own
        for (std::size_t i = 0; i < batch.size(); i++)
        {
            const std::string v = run_files(dir, {batch[i]});
            if (v.empty())
                continue;
            const fs::path keep = fs::current_path() / ("fuzz-file-" + std::to_string(seeds[i]));
            write_file(keep, batch[i].bytes);
            std::lock_guard<std::mutex> g(lock);
            failed++;
            std::cout << "file seed " << seeds[i] << " FAILED: " << v << "\n  memgrid "
                      << batch[i].columns << " " << batch[i].rows
                      << (batch[i].named ? " (named bank)" : " (read)") << ", base" << batch[i].base
                      << " mutated:" << batch[i].how << "; kept as " << keep.string() << std::endl;
        }
    });
    std::cout << "bank files: " << count << " (seeds " << first << " to " << first + count - 1
              << "), " << failed << " failed" << std::endl;
    return failed ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Soak: a patch that storms itself with Pd's own [random] objects, seeded
// from seq.txt, for a given time of logical audio.

constexpr int soak_columns = 8, soak_rows = 16, soak_rss_every_s = 10;

std::string soak_patch(int seconds, int &randoms)
{
    DriverPatch p;
    randoms = 0;
    auto random = [&](int range) {
        const int r = p.box("random " + std::to_string(range));
        p.connect(p.box("r seed" + std::to_string(randoms++)), 0, r, 0);
        return r;
    };
    auto msg = [&](const std::string &t) {
        std::string escaped; // a dollar in a patch file is written \$
        for (char c : t)
            escaped += c == '$' ? std::string("\\$") : std::string(1, c);
        p.text += "#X msg 10 0 " + escaped + ";\n";
        return p.n++;
    };
    // outlet 0 to inlet 0 along the boxes
    auto chain = [&](std::initializer_list<int> boxes) {
        for (auto it = boxes.begin(); it + 1 != boxes.end(); ++it)
            p.connect(*it, 0, *(it + 1), 0);
    };
    // shared tables: tS for wavecub~ (2^k + 3 points), tA for the others
    p.box("array define tS 515");
    p.box("array define tA 1000");
    const int start = p.box("r start");
    auto metro = [&](int ms) {
        const int m = p.box("metro " + std::to_string(ms));
        p.connect(start, 0, m, 0);
        return m;
    };
    const int ms1 = metro(1), ms10 = metro(10), ms100 = metro(100), ms1000 = metro(1000);
    chain({metro(soak_rss_every_s * 1000), p.box("fuzzrss")});
    // every ms: both ramps retargeted
    const int ramp1 = p.box("curvramp 0 1"), ramp2 = p.box("curvramp 300 0.5");
    for (int ramp : {ramp1, ramp2})
    {
        const int t = p.box("t b b"), time = random(40), pack = p.box("pack f f");
        p.connect(t, 1, time, 0);
        p.connect(time, 0, pack, 1);
        chain({ms1, t, random(2000), pack, ramp});
    }
    // two boxes of one bank: every ms a put, a recall and an interp, every
    // 10 ms a store; the second box sends column c to out-<c>
    const std::string dims = std::to_string(soak_columns) + " " + std::to_string(soak_rows);
    const int bank = p.box("memgrid " + dims + " soakbank");
    const int bank2 = p.box("memgrid " + dims + " soakbank out");
    chain({p.box("r bank"), bank});
    const int put = p.box("pack f f");
    const int scaled = p.box("/ 1000");
    chain({ramp1, scaled});
    p.connect(scaled, 0, put, 1);
    chain({ms1, random(soak_columns), put, msg("put $1 $2"), bank});
    chain({ms1, random(soak_rows * 10), p.box("/ 10"), msg("recall $1"), bank2});
    // weights that sum to at most 1, so that storing the sums back keeps
    // every cell finite
    chain({ms1, random(100), p.box("/ 400"),
           msg("interp 0.25 $1 0.25 0 0.125 0 0 0 0 0 0 0 0 0 0 0.125"), bank2});
    chain({ms10, random(soak_rows), msg("store $1"), bank});
    // the signal objects, all on the shared tables
    const int freq = p.box("+ 200"), index = p.box("*~ 1000");
    chain({ramp1, freq});
    const int fetch = p.box("fetchcub~ tA"), cub = p.box("wavecub~ tS");
    const int filt = p.box("wavefilt~ tA"), sof = p.box("sofilt~");
    chain({p.box("r out-0"), fetch});
    chain({p.box("osc~ 0.1"), index, fetch});
    chain({freq, cub});
    p.connect(p.box("r out-1"), 0, cub, 1);
    chain({ramp2, filt});
    p.connect(p.box("r out-1"), 0, filt, 1);
    for (int src : {fetch, cub, filt})
        chain({src, sof});
    // coefficients swept: a1 by a slow sine, the others by the bank
    const int depth = p.box("*~ 1.9");
    chain({p.box("osc~ 0.3"), depth});
    p.connect(depth, 0, sof, 1);
    for (int c = 2; c <= 5; c++)
        p.connect(p.box("r out-" + std::to_string(c)), 0, sof, c);
    chain({ms1000, msg("clear"), sof});
    // every 10 ms a cutoff (up to past half the rate) and a factor
    chain({ms10, random(40000), msg("cutoff $1"), filt});
    chain({ms10, random(9), msg("upsample $1"), filt});
    // every 100 ms both tables resized (tS to 2^k + 3 by sinesum)
    const int t = p.box("t b f"), pow = p.box("pow");
    p.connect(t, 1, pow, 1);
    chain({ms100, random(12), t, msg("2"), pow, msg("\\; tS sinesum $1 1 0.5 0.25")});
    chain({ms100, random(5000), p.box("+ 1"), msg("\\; tA resize $1")});
    // every second the bank written to one of ten files, and one read back
    chain({ms1000, random(10), msg("write bank$1.txt"), bank});
    chain({ms1000, random(10), msg("read bank$1.txt"), bank2});
    chain({start, p.box("delay " + std::to_string(seconds * 1000 + 1)),
           msg("\\; pd dsp 0 \\; pd quit")});
    return p.str();
}

int soak(std::uint64_t seed, int seconds, const fs::path &work)
{
    const fs::path dir = work / "soak";
    fresh_scratch(dir);
    int randoms = 0;
    write_file(dir / "fuzz.pd", soak_patch(seconds, randoms));
    Rng rng(seed);
    std::string seq;
    for (int i = 0; i < randoms; i++)
        seq += "fz seed" + std::to_string(i) + " seed " + std::to_string(rng.below(1000000)) + ";\n";
    // floats in every cell to start with
    for (int row = 0; row < soak_rows; row++)
    {
        seq += "fz bank set 0 " + std::to_string(row);
        for (int c = 0; c < soak_columns; c++)
        {
            // appended piece by piece: g++ 12 warns (falsely) on " " + to_string
            seq += ' ';
            seq += std::to_string(rng.below(1000) - 500);
            seq += ".5";
        }
        seq += ";\n";
    }
    seq += "fz bank put 0 0 0 0 0 0 0 0 0;\nfz tA sinesum 997 1 0.3;\nfz pd dsp 1;\nfz start bang;\n";
    write_file(dir / "seq.txt", seq);
    const auto t0 = std::chrono::steady_clock::now();
    const PdRun r = run_pd(dir, "fuzz.pd", 600 + 6.0 * seconds);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int failures = 0;
    // the distinct errors the host printed, at most a few (the storm makes
    // some on purpose: a recall that blends a symbol, cells too large)
    std::map<std::string, long> errors;
    {
        std::istringstream in(r.console);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("error", 0) == 0)
                errors[line]++;
    }
    for (const auto &[line, n] : errors)
        std::cout << "soak: " << n << " x " << line.substr(0, 120) << "\n";
    if (const std::string v = verdict(r); !v.empty())
    {
        std::cout << "soak FAILED: " << v << "\n";
        failures++;
    }
    // resident memory at the end of the first minute (or half of the run)
    // and at the end
    std::map<long, long> rss;
    std::istringstream in(r.console);
    for (std::string line; std::getline(in, line);)
    {
        const auto w = split_words(line);
        if (w.size() == 4 && w[0] == "rss" && w[2] == "@")
            rss[std::lround(std::atof(w[3].c_str()) / 1000)] = std::atol(w[1].c_str());
    }
    const long first_at = std::max<long>(1, std::min<long>(60, seconds / 2) / soak_rss_every_s) *
                          soak_rss_every_s;
    if (!rss.count(first_at) || !rss.count(seconds))
    {
        std::cout << "soak FAILED: no resident memory at " << first_at << " s and " << seconds
                  << " s\n";
        failures++;
    }
    else
    {
        const long a = rss[first_at], b = rss[seconds];
        const long allowed = 4096 + a / 50; // kB: 4 MB and 2 %
        std::cout << "soak: " << seconds << " s of logical audio in " << std::lround(wall)
                  << " s, resident memory " << a << " kB at " << first_at << " s, " << b
                  << " kB at " << seconds << " s\n";
        std::cout << "soak: resident memory every minute (kB):";
        for (const auto &[at, kb] : rss)
            if (at % 60 == 0)
                std::cout << " " << kb;
        std::cout << "\n";
        if (b - a > allowed)
        {
            std::cout << "soak FAILED: resident memory grew by " << b - a << " kB\n";
            failures++;
        }
    }
    // every bank written is read back whole
    std::vector<Mutant> banks;
    for (int i = 0; i < 10; i++)
        if (fs::exists(dir / ("bank" + std::to_string(i) + ".txt")))
            banks.push_back({0, soak_columns, soak_rows,
                             read_file(dir / ("bank" + std::to_string(i) + ".txt")),
                             "bank" + std::to_string(i) + ".txt", false});
    if (banks.empty())
    {
        std::cout << "soak FAILED: no bank was written\n";
        failures++;
    }
    else if (const std::string v = run_files(work / "banks", banks, true); !v.empty())
    {
        std::cout << "soak FAILED: the banks written do not read back: " << v << "\n";
        failures++;
    }
    else
        std::cout << "soak: " << banks.size() << " banks written, each read back whole\n";
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string usage =
        "usage: ombrel_fuzz sequences <first seed> <count> [jobs]\n"
        "       ombrel_fuzz replay <seed>\n"
        "       ombrel_fuzz show <seed>   (writes its fuzz.pd and seq.txt here)\n"
        "       ombrel_fuzz files <first seed> <count> [jobs]\n"
        "       ombrel_fuzz soak <seed> <seconds of logical audio>\n";
    if (argc < 3)
    {
        std::cerr << usage;
        return 2;
    }
    const std::string mode = argv[1];
    const std::uint64_t seed = std::strtoull(argv[2], nullptr, 10);
    const int count = argc > 3 ? std::atoi(argv[3]) : 1;
    const int jobs = argc > 4 ? std::atoi(argv[4])
                              : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const char *tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/ombrel-fuzz-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
    {
        std::cerr << "mkdtemp failed\n";
        return 2;
    }
    const fs::path work = buf.data();
    int status = 2;
    try
    {
        if (mode == "sequences")
            status = sequences(seed, count, jobs, work);
        else if (mode == "replay")
            status = replay(seed, work);
        else if (mode == "show")
            status = show(seed);
        else if (mode == "files")
            status = files(seed, count, jobs, work);
        else if (mode == "soak")
            status = soak(seed, count, work);
        else
            std::cerr << usage;
    }
    catch (const std::exception &e)
    {
        std::cerr << e.what() << "\n";
        status = 2;
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
