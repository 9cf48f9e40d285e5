// memgrid's writes where permissions matter, in the real host run as the
// unprivileged user nobody (root may write anything): a link, a private
// file, a read-only file, a file owned by another user in its group, a
// writable file in a folder that takes no new file.  Pd as nobody must be
// able to read the patch and the object, so both are copied into a scratch
// folder that all may read (the build may sit in a folder only its owner
// may enter).

#include "memgrid_helpers.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using pdtest::Patch;
using namespace memgrid_test;

namespace {

std::string get_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder that all may read, removed at the end.
struct Scratch
{
    std::string dir;
    uid_t nobody = 0;
    gid_t nogroup = 0;

    Scratch()
    {
        char name[] = "/tmp/memgrid-permissions-XXXXXX";
        if (!mkdtemp(name))
            throw std::runtime_error("mkdtemp");
        dir = name;
        fs::permissions(dir, fs::perms(0755));
        const passwd *pw = getpwnam("nobody");
        const group *gr = getgrnam("nogroup");
        if (!pw || !gr)
            throw std::runtime_error("no user nobody or group nogroup");
        nobody = pw->pw_uid;
        nogroup = gr->gr_gid;
    }
    ~Scratch() { fs::remove_all(dir); }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    void folder(const std::string &name, uid_t uid, gid_t gid, int mode) const
    {
        fs::create_directory(path(name));
        own(name, uid, gid, mode);
    }
    void file(const std::string &name, const std::string &text, uid_t uid, gid_t gid,
              int mode) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
        own(name, uid, gid, mode);
    }
    void own(const std::string &name, uid_t uid, gid_t gid, int mode) const
    {
        if (chown(path(name).c_str(), uid, gid) != 0 || chmod(path(name).c_str(), mode) != 0)
            throw std::runtime_error("chown/chmod " + name);
    }
};

// Runs the patch in Pd as nobody:nogroup, with no other groups.
pdtest::RunResult run_as_nobody(const Scratch &s, Patch p)
{
    p.send_at_block(0, "; pd quit");
    fs::create_directory(s.path("lib"));
    const std::string object = "lib/memgrid" OMBREL_OBJECT_EXTENSION;
    fs::copy_file(OMBREL_BUILD_DIR "/ombrel-utils/memgrid" OMBREL_OBJECT_EXTENSION, s.path(object));
    fs::permissions(s.path(object), fs::perms(0644));
    std::ofstream(s.path("test.pd")) << p.text();
    fs::permissions(s.path("test.pd"), fs::perms(0644));
    std::string cmd;
    if (*OMBREL_PD_PRELOAD)
        cmd += std::string("ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD=") + OMBREL_PD_PRELOAD + " ";
    cmd += "timeout -k 10 120 " + pdtest::host_command_as("nobody", "nogroup") +
           " " + pdtest::host_flags + " -path '" + s.path("lib") +
           "' -open '" + s.path("test.pd") + "' 2>&1";
    pdtest::RunResult r;
    FILE *pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return r;
    std::array<char, 4096> buf;
    for (size_t got; (got = fread(buf.data(), 1, buf.size(), pipe)) > 0;)
        r.console.append(buf.data(), got);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(r.console);
    for (std::string line; std::getline(in, line);)
        r.lines.push_back(line);
    return r;
}

std::set<std::string> listing(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

TEST(MemgridPermissions, WritesKeepWhatTheHostsWriterKeeps)
{
    if (pdtest::windows_host)
        GTEST_SKIP() << "a Windows host has no Unix file modes to keep";
    // Only root can become nobody; anywhere else this case cannot show what
    // it is for, and says so by failing.
    ASSERT_EQ(geteuid(), 0u) << "this case runs Pd as the user nobody and must be run as root";
    Scratch s;
    const std::string old = "old bank\n";
    // w: a folder nobody may write; ro: one it may not
    s.folder("w", s.nobody, s.nogroup, 0755);
    s.folder("ro", 0, 0, 0755);
    s.file("w/target", old, s.nobody, s.nogroup, 0644);
    fs::create_symlink("target", s.path("w/link"));
    s.file("w/private", old, s.nobody, s.nogroup, 0600);
    s.file("w/readonly", old, s.nobody, s.nogroup, 0444);
    s.file("w/group", old, 0, s.nogroup, 0660); // root's file, written through its group
    s.file("ro/inplace", old, s.nobody, s.nogroup, 0640);

    Patch p;
    const int m = p.obj("memgrid 3 1");
    std::string messages = "set 0 0 new 1 2";
    for (const std::string name : {"w/link", "w/private", "w/readonly", "w/group", "ro/inplace",
                                   "ro/new"})
        messages += ", db 1 0, write " + name + ", bang";
    p.at_load(m, 0, messages);
    const auto r = run_as_nobody(s, p);
    ASSERT_EQ(r.status, 0) << r.console;
    ASSERT_FALSE(r.console.find("setpriv") != std::string::npos) << r.console;

    const std::string bank = "memgrid 3 1,\nnew 1 2,\n";
    EXPECT_EQ(r.errors(), (Texts{"error: memgrid_saveto: couldn't write w/readonly",
                                 "error: memgrid_saveto: couldn't write ro/new"}))
        << r.console;
    // the flag stays set after each failed write
    EXPECT_EQ(dirty_flags(r), (std::vector<int>{0, 0, 1, 0, 0, 1})) << r.console;

    struct Row
    {
        std::string name, text;
        uid_t uid;
        gid_t gid;
        int mode;
    };
    for (const auto &row : std::vector<Row>{
             {"w/target", bank, s.nobody, s.nogroup, 0644}, // the link's target got the bank
             {"w/private", bank, s.nobody, s.nogroup, 0600},
             {"w/readonly", old, s.nobody, s.nogroup, 0444}, // refused, untouched
             {"w/group", bank, 0, s.nogroup, 0660},           // still root's
             {"ro/inplace", bank, s.nobody, s.nogroup, 0640}, // written in place
         })
    {
        struct stat st;
        ASSERT_EQ(lstat(s.path(row.name).c_str(), &st), 0) << row.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << row.name;
        EXPECT_EQ(get_file(s.path(row.name)), row.text) << row.name;
        EXPECT_EQ(st.st_uid, row.uid) << row.name;
        EXPECT_EQ(st.st_gid, row.gid) << row.name;
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(row.mode)) << row.name;
    }
    EXPECT_TRUE(fs::is_symlink(s.path("w/link")));
    EXPECT_EQ(fs::read_symlink(s.path("w/link")), "target");
    // nothing left behind
    EXPECT_EQ(listing(s.path("w")),
              (std::set<std::string>{"target", "link", "private", "readonly", "group"}));
    EXPECT_EQ(listing(s.path("ro")), std::set<std::string>{"inplace"});
}
