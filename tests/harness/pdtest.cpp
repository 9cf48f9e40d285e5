#include "pdtest.h"
#include "shellwords.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace pdtest {

namespace {

std::string make_temp_dir()
{
    std::string tmpl = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    tmpl += "/ombrel-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
    {
        ADD_FAILURE() << "mkdtemp failed";
        return "/tmp";
    }
    return buf.data();
}


std::string format_number(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// A value as the host reads it back exactly: 9 digits for a float, 17 for
// Pd64's double.
std::string format_pdfloat(pdfloat v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, sizeof v == 8 ? "%.17g" : "%.9g", static_cast<double>(v));
    return buf;
}

// A probe's text as the float type: the nearest float, or double.
pdfloat parse_pdfloat(const char *s, char **end)
{
    if constexpr (sizeof(pdfloat) == 8)
        return std::strtod(s, end);
    else
        return std::strtof(s, end);
}

// Runs pd on the given patch files and collects what it printed.
RunResult run_pd(const std::vector<std::string> &files,
                 const std::vector<std::string> &pd_flags, double timeout_s = 600)
{
    std::string cmd;
    // Sanitized builds: the host itself is not instrumented, so the
    // sanitizer runtimes are preloaded into it.  Pd's own leaks at exit are
    // not ours to report.
    if (*OMBREL_PD_PRELOAD)
        cmd += "ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD=" + shell_quote(OMBREL_PD_PRELOAD) + " ";
    // The timeout guards against a hung host; only cases that show a hang
    // shorten it.
    auto arg = [&cmd](const std::string &word) { cmd.append(" ").append(shell_quote(word)); };
    const bool valgrind = std::getenv("OMBREL_VALGRIND") && *std::getenv("OMBREL_VALGRIND");
    cmd += "timeout -k 10 " + format_number(valgrind ? 10 * timeout_s : timeout_s);
    // OMBREL_VALGRIND=1: every Pd process runs under memcheck; an invalid
    // access or a block definitely lost fails the case.  Pd does not free
    // the objects still in a patch when it quits: those blocks are only
    // "still reachable" and are not counted.
    if (valgrind)
        // --fair-sched: threads of the host (writesf~'s writer) get their
        // turn while the main thread computes blocks as fast as it can.
        for (const char *word : {"valgrind", "-q", "--fair-sched=yes", "--error-exitcode=97", "--leak-check=full",
                                 "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                                 "--suppressions=" OMBREL_SOURCE_DIR "/tests/valgrind.supp"})
            arg(word);
    // The host command: pd, or an emulator and the pd of another platform.
    for (const auto &word : split_words(OMBREL_PD_COMMAND))
        arg(word);
    for (const auto &flag : split_words(host_flags))
        arg(flag);
    for (const auto &dir : split_words(OMBREL_PD_PATHS))
    {
        arg("-path");
        arg(dir);
    }
    for (const auto &flag : pd_flags)
        arg(flag);
    for (const auto &file : files)
    {
        arg("-open");
        arg(file);
    }
    cmd += " 2>&1";

    RunResult r;
    FILE *pipe = popen(cmd.c_str(), "r");
    if (!pipe)
    {
        ADD_FAILURE() << "could not start pd";
        return r;
    }
    std::array<char, 4096> buf;
    size_t got;
    while ((got = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        r.console.append(buf.data(), got);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(r.console);
    // Windows hosts end their lines with CR LF.
    for (std::string line; std::getline(in, line);)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        r.lines.push_back(line);
    }
    // A memory error found by a sanitizer or by valgrind fails whatever test
    // ran the patch, whether or not the test looks at the console.
    if (r.console.find("Sanitizer") != std::string::npos ||
        r.console.find("runtime error:") != std::string::npos || (valgrind && r.status == 97))
        ADD_FAILURE() << "memory error in pd:\n" << r.console;
    return r;
}

} // namespace

// Every case's host runs at 44.1 kHz: from Pd 0.56 on, the rate without -r is
// 48 kHz.
const char *const host_flags = "-nogui -noaudio -nrt -batch -noprefs -stderr -nostdpath -r 44100";

const HostVersion &host_version()
{
    static const HostVersion version = [] {
        HostVersion v;
        std::string cmd;
        for (const auto &word : split_words(OMBREL_PD_COMMAND))
            cmd.append(" ").append(shell_quote(word));
        cmd += " -version 2>&1";
        std::string out;
        if (FILE *pipe = popen(cmd.c_str(), "r"))
        {
            std::array<char, 512> buf;
            for (size_t got; (got = fread(buf.data(), 1, buf.size(), pipe)) > 0;)
                out.append(buf.data(), got);
            pclose(pipe);
        }
        const auto at = out.find("Pd-");
        if (at == std::string::npos ||
            std::sscanf(out.c_str() + at, "Pd-%d.%d.%d", &v.major, &v.minor, &v.bugfix) != 3)
            ADD_FAILURE() << "no version in the host's -version output:\n" << out;
        return v;
    }();
    return version;
}

bool host_has_multichannel()
{
    return host_version().at_least(0, 54);
}

std::string couldnt_create_line()
{
    return host_version().at_least(0, 55) ? "error: ... couldn't create"
                                          : "verbose(1): ... couldn't create";
}

bool stack_overflow_ends_chain()
{
    return host_version().at_least(0, 55);
}

bool array_rename_rebuilds_dsp()
{
    return host_version().at_least(0, 56);
}

int dsp_builds_per_array_change()
{
    return host_version().at_least(0, 57) ? 1 : 0;
}

std::string host_command_as(const std::string &user, const std::string &group)
{
    // A host in a chroot switches users itself, inside it.
    if (OMBREL_PD_SWITCHES_USER)
        return "env OMBREL_PD_USER=" + shell_quote(user + ":" + group) + " " + OMBREL_PD_COMMAND;
    return "setpriv --reuid=" + shell_quote(user) + " --regid=" + shell_quote(group) +
           " --clear-groups -- " + OMBREL_PD_COMMAND;
}

pdfloat Message::f(std::size_t i) const
{
    if (i >= atoms.size())
    {
        ADD_FAILURE() << "message '" << text() << "' has no atom " << i;
        return 0;
    }
    char *end = nullptr;
    const pdfloat v = parse_pdfloat(atoms[i].c_str(), &end);
    if (end == atoms[i].c_str() || *end)
        ADD_FAILURE() << "atom " << i << " of '" << text() << "' is not a number";
    return v;
}

std::string Message::text() const
{
    std::string t = selector;
    for (const auto &a : atoms)
        t += " " + a;
    return t;
}

std::vector<Message> RunResult::messages(const std::string &tag) const
{
    std::vector<Message> out;
    const std::string prefix = tag + ": ";
    for (const auto &line : lines)
    {
        if (line.rfind(prefix, 0) != 0)
            continue;
        auto words = split_words(line.substr(prefix.size()));
        // ... @ <time>
        if (words.size() < 3 || words[words.size() - 2] != "@")
            continue;
        Message m;
        m.selector = words[0];
        m.time_ms = std::strtod(words.back().c_str(), nullptr);
        m.atoms.assign(words.begin() + 1, words.end() - 2);
        out.push_back(m);
    }
    return out;
}

std::vector<pdfloat> RunResult::floats(const std::string &tag) const
{
    std::vector<pdfloat> out;
    for (const auto &m : messages(tag))
        if (m.selector == "float")
            out.push_back(m.f(0));
    return out;
}

std::vector<pdfloat> parse_floats(const std::vector<std::string> &words)
{
    std::vector<pdfloat> out;
    for (const auto &w : words)
        out.push_back(parse_pdfloat(w.c_str(), nullptr));
    return out;
}

std::vector<pdfloat> RunResult::block(const std::string &tag, int k) const
{
    const std::string prefix = tag + " block " + std::to_string(k) + ":";
    for (const auto &line : lines)
        if (line.rfind(prefix, 0) == 0)
            return parse_floats(split_words(line.substr(prefix.size())));
    return {};
}

std::vector<pdfloat> RunResult::signal(const std::string &tag) const
{
    std::vector<pdfloat> out;
    for (int k = 0;; k++)
    {
        auto b = block(tag, k);
        if (b.empty())
            return out;
        out.insert(out.end(), b.begin(), b.end());
    }
}

std::vector<std::string> RunResult::errors() const
{
    std::vector<std::string> out;
    for (const auto &line : lines)
        if (line.rfind("error: ", 0) == 0 || line.find("couldn't create") != std::string::npos ||
            line.find("runtime error") != std::string::npos ||
            line.find("Sanitizer") != std::string::npos)
            out.push_back(line);
    return out;
}

bool RunResult::has_line(const std::string &line) const
{
    return count(line) > 0;
}

int RunResult::count(const std::string &line) const
{
    int n = 0;
    for (const auto &l : lines)
        n += (l == line);
    return n;
}

std::vector<std::string> RunResult::posts() const
{
    std::vector<std::string> out;
    for (const auto &line : lines)
    {
        if (line.find(" block ") != std::string::npos && line.find(':') != std::string::npos &&
            line.find(" block ") < line.find(':'))
            continue;
        auto words = split_words(line);
        if (words.size() >= 3 && words[words.size() - 2] == "@")
            continue;
        // Windows Pd has no -nrt and says so at every start; and when another
        // Pd started at the same time, it takes it for a crashed start.
        if (line == "Pd compiled without realtime priority-support, ignoring '-nrt' flag" ||
            line == "skipping loading preferences... Pd seems to have crashed on startup" ||
            line == "(re-save preferences to reinstate them)")
            continue;
        out.push_back(line);
    }
    return out;
}

std::string escape(const std::string &text)
{
    std::string out;
    // A semicolon or comma is an atom of its own only with blanks around it.
    for (char c : text)
    {
        if (c == ';' || c == ',')
            out.append(" \\").append(1, c).append(" ");
        else if (c == '$')
            out.append("\\$");
        else
            out += c;
    }
    return out;
}

Patch::Patch()
    : dir_(new std::string(make_temp_dir()), [](const std::string *d) {
          if (!std::getenv("OMBREL_KEEP_TEST_DIRS"))
          {
              std::error_code ignored;
              std::filesystem::remove_all(*d, ignored);
          }
          delete d;
      })
{
}

int Patch::add(const std::string &line)
{
    boxes_.push_back(line);
    return static_cast<int>(boxes_.size()) - 1;
}

int Patch::obj(const std::string &text)
{
    y_ += 30;
    return add("#X obj 10 " + std::to_string(y_) + " " + escape(text) + ";");
}

int Patch::msg(const std::string &text)
{
    y_ += 30;
    return add("#X msg 10 " + std::to_string(y_) + " " + escape(text) + ";");
}

void Patch::raw(const std::string &line)
{
    add(line);
}

void Patch::connect(int from, int outlet, int to, int inlet)
{
    connections_.push_back("#X connect " + std::to_string(from) + " " + std::to_string(outlet) +
                           " " + std::to_string(to) + " " + std::to_string(inlet) + ";");
}

std::vector<int> Patch::chain(std::initializer_list<std::string> texts)
{
    std::vector<int> ids;
    for (const auto &t : texts)
    {
        ids.push_back(obj(t));
        if (ids.size() > 1)
            connect(ids[ids.size() - 2], 0, ids.back(), 0);
    }
    return ids;
}

NonFiniteSignals Patch::non_finite_signals()
{
    NonFiniteSignals s;
    s.huge = obj("sig~ 1e+30");
    s.inf = obj("*~ 1e+30");
    s.minus_inf = obj("*~ -1e+30");
    s.nan = obj("-~");
    connect(s.huge, 0, s.inf, 0);
    connect(s.huge, 0, s.minus_inf, 0);
    connect(s.inf, 0, s.nan, 0);
    connect(s.inf, 0, s.nan, 1);
    return s;
}

void Patch::array(const std::string &name, const std::vector<pdfloat> &values)
{
    obj("array define " + name + " " + std::to_string(values.empty() ? 1 : values.size()));
    std::string fill = "; ";
    fill.append(name).append(" 0");
    for (pdfloat v : values)
        fill.append(" ").append(format_pdfloat(v));
    const int lb = obj("loadbang");
    connect(lb, 0, msg(fill), 0);
}

void Patch::schedule(const std::string &delay_args, int target, int inlet,
                     const std::string &message)
{
    const int lb = obj("loadbang");
    const int m = msg(message);
    if (delay_args.empty())
        connect(lb, 0, m, 0);
    else
    {
        const int d = obj("delay " + delay_args);
        connect(lb, 0, d, 0);
        connect(d, 0, m, 0);
    }
    if (target >= 0)
        connect(m, 0, target, inlet);
}

void Patch::at_load(int target, int inlet, const std::string &message)
{
    schedule("", target, inlet, message);
}

void Patch::at_block(int k, int target, int inlet, const std::string &message)
{
    schedule(k == 0 ? "" : std::to_string(k * block_size) + " 1 samp", target, inlet, message);
}

void Patch::at_ms(double ms, int target, int inlet, const std::string &message)
{
    schedule(format_number(ms), target, inlet, message);
}

void Patch::send_at_block(int k, const std::string &message)
{
    at_block(k, -1, 0, message);
}

void Patch::send_at_ms(double ms, const std::string &message)
{
    at_ms(ms, -1, 0, message);
}

void Patch::dsp_on()
{
    send_at_block(0, "; pd dsp 1");
}

std::string Patch::text() const
{
    std::string t = "#N canvas 0 0 600 800 12;\n";
    for (const auto &b : boxes_)
        t += b + "\n";
    for (const auto &c : connections_)
        t += c + "\n";
    return t;
}

RunResult Patch::run_until(const std::string &delay_args,
                           const std::vector<std::string> &pd_flags)
{
    // The quit goes last, so that everything else scheduled for the same
    // moment has arrived before it.
    Patch copy = *this;
    copy.schedule(delay_args, -1, 0, "; pd quit");
    const std::string path = dir() + "/test.pd";
    std::ofstream(path) << copy.text();
    return run_pd({path}, pd_flags, timeout_s_);
}

RunResult Patch::run_blocks(int blocks, const std::vector<std::string> &pd_flags)
{
    return run_until(std::to_string(blocks * block_size) + " 1 samp", pd_flags);
}

RunResult Patch::run_ms(double ms, const std::vector<std::string> &pd_flags)
{
    return run_until(format_number(ms), pd_flags);
}

RunResult run_file(const std::string &path, int blocks, const std::vector<std::string> &pd_flags)
{
    Patch quitter;
    quitter.dsp_on();
    const std::string quit_path = quitter.dir() + "/quit.pd";
    Patch copy = quitter;
    copy.send_at_block(blocks, "; pd quit");
    std::ofstream(quit_path) << copy.text();
    return run_pd({path, quit_path}, pd_flags);
}

} // namespace pdtest
