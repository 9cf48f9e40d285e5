// memgrid's bank files: the bank as Pd message text, the reader's checks,
// the path rule, and a write that never leaves a half-written file.

#include "memgrid/floattext.h"
#include "memgrid/internal.h"
#include "memgrid/readtext.h"
#include "ombrel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <unistd.h>
#define O_BINARY 0
#endif

namespace {

// The file is Pd message text: "memgrid <columns> <rows>," then one line per
// data row, its cells followed by a comma.  The host's own text writer keeps
// six digits of a float and writes symbols such as "1" or "" so that they read
// back as a float or not at all, and its reader and writer cut paths at a
// fixed length; so the bank writes and reads the text itself, in the same
// format.  The text goes straight from the rows into one buffer, and is read
// back in one pass as the host's reader would (memgrid/readtext.cpp).

// Directory that a file name is relative to: none for "~..." and "/...",
// else the patch's.
const char *memgrid_dir(const t_memgrid *x, const char *name)
{
    if (name[0] == '~' || name[0] == '/' || !x->x_canvas)
        return "";
    return canvas_getdir(x->x_canvas)->s_name;
}

// "<dir>/<name>" in a buffer from the host, sized to fit (null when out of
// memory); the caller frees `size` bytes.
char *memgrid_path(const t_memgrid *x, const char *name, size_t &size)
{
    const char *dir = memgrid_dir(x, name);
    size = std::strlen(dir) + std::strlen(name) + 2;
    auto *path = static_cast<char *>(getbytes(size));
    if (path)
        std::snprintf(path, size, "%s%s%s", dir, *dir ? "/" : "", name);
    return path;
}

// A growing text buffer from the host.
struct t_memgrid_text
{
    char *t_buf = nullptr;
    size_t t_size = 0;  // allocated
    size_t t_length = 0; // used
    bool t_failed = false;
};

void memgrid_text_free(t_memgrid_text &t)
{
    if (t.t_buf)
        freebytes(t.t_buf, t.t_size);
    t = t_memgrid_text{};
}

// Makes room for n more bytes; false (and failed) when out of memory.
bool memgrid_text_reserve(t_memgrid_text &t, size_t n)
{
    if (t.t_failed)
        return false;
    if (t.t_length + n > t.t_size)
    {
        size_t size = t.t_size ? t.t_size : 256;
        while (size < t.t_length + n)
            size *= 2;
        auto *buf = static_cast<char *>(t.t_buf ? resizebytes(t.t_buf, t.t_size, size) : getbytes(size));
        if (!buf)
        {
            t.t_failed = true;
            return false;
        }
        t.t_buf = buf;
        t.t_size = size;
    }
    return true;
}

void memgrid_text_add(t_memgrid_text &t, const char *s, size_t n)
{
    if (!memgrid_text_reserve(t, n))
        return;
    std::memcpy(t.t_buf + t.t_length, s, n);
    t.t_length += n;
}

// The host's reader takes symbols of up to MAXPDSTRING characters; a longer
// one would come back as two cells and shift the rest of the file.
void memgrid_text_symbol(t_memgrid_text &t, const char *s)
{
    if (!*s)
    {
        // the empty symbol has no text; this keeps the cells in place
        memgrid_text_add(t, "\"\"", 2);
        return;
    }
    // at most a backslash before every character, and one before the first
    if (!memgrid_text_reserve(t, 2 * MAXPDSTRING + 1))
        return;
    char *o = t.t_buf + t.t_length;
    if (memgrid_text::reads_as_number(s, s + std::strlen(s)))
        *o++ = '\\';
    for (size_t n = 0; *s && n < MAXPDSTRING; s++, n++)
    {
        if (std::strchr(";,\\$ \t\n\r", *s))
            *o++ = '\\';
        *o++ = *s;
    }
    t.t_length = static_cast<size_t>(o - t.t_buf);
}

// The shortest text that the host's reader (atof, then float) turns back
// into the same float, or (Pd64) the same double (memgrid/floattext.h).
void memgrid_text_float(t_memgrid_text &t, t_float f)
{
    if (memgrid_text_reserve(t, memgrid_text::float_text_max))
        t.t_length += memgrid_text::float_text(t.t_buf + t.t_length, f);
}

void memgrid_text_cell(t_memgrid_text &t, const t_atom &a)
{
    if (a.a_type == A_FLOAT)
        memgrid_text_float(t, a.a_w.w_float);
    else if (a.a_type == A_SYMBOL)
        memgrid_text_symbol(t, a.a_w.w_symbol->s_name);
    else
    {
        // no other atom can stand in a bank's cell
        char buf[MAXPDSTRING];
        atom_string(&a, buf, sizeof buf);
        memgrid_text_add(t, buf, std::strlen(buf));
    }
}

// The bank as text: "memgrid <columns> <rows>," and a line break, then every
// data row, its cells separated by blanks, each row ended by a comma and a
// line break.
void memgrid_totext(const t_memgrid *x, t_memgrid_text &t)
{
    // room for rows of short floats at once; longer cells make more
    memgrid_text_reserve(t, static_cast<size_t>(x->p_rows) * static_cast<size_t>(x->p_columns) * 12 + 64);
    memgrid_text_add(t, "memgrid ", 8);
    memgrid_text_float(t, static_cast<t_float>(x->p_columns));
    memgrid_text_add(t, " ", 1);
    memgrid_text_float(t, static_cast<t_float>(x->p_rows));
    memgrid_text_add(t, ",\n", 2);
    for (int r = 0; r < x->p_rows; r++)
    {
        const t_atom *row = x->p_data[r];
        for (int c = 0; c < x->p_columns; c++)
        {
            if (c)
                memgrid_text_add(t, " ", 1);
            memgrid_text_cell(t, row[c]);
        }
        memgrid_text_add(t, ",\n", 2);
    }
}

// Writes all of buf to fd and makes it durable (a full disk shows at the
// write, the sync or the close); closes fd either way.
bool memgrid_writeall(int fd, const char *buf, size_t length)
{
    bool ok = true;
    while (ok && length > 0)
    {
        const auto n = ::write(fd, buf, length);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
        {
            buf += n;
            length -= static_cast<size_t>(n);
        }
    }
#ifndef _WIN32
    ok = ok && ::fsync(fd) == 0;
#endif
    return (::close(fd) == 0) && ok;
}

// A temporary name in the directory of `path` (so that the rename stays on
// one file system), short whatever the length of the final name, and
// different for every Pd process; null when out of memory.
char *memgrid_tmpname(const char *path, size_t &size)
{
    const char *slash = std::strrchr(path, '/');
    const size_t dirlength = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    char pid[32];
    std::snprintf(pid, sizeof pid, "%ld", static_cast<long>(getpid()));
    size = dirlength + std::strlen(pid) + sizeof ".memgrid-.tmp";
    auto *tmp = static_cast<char *>(getbytes(size));
    if (tmp)
        std::snprintf(tmp, size, "%.*s.memgrid-%s.tmp", static_cast<int>(dirlength), path, pid);
    return tmp;
}

// A new temporary file, open for writing, with `mode` as the umask leaves
// it; -1 when the folder cannot hold one.  The name must be free: a link
// planted under it is never followed.
int memgrid_opentmp(const char *tmp, int mode)
{
    int fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_BINARY, mode);
    if (fd < 0 && errno == EEXIST)
    {
        // a file left by an earlier write that did not finish
        std::remove(tmp);
        fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_BINARY, mode);
    }
    return fd;
}

// Moves the finished temporary file over `path` in one step.
bool memgrid_movetmp(const char *tmp, const char *path)
{
#ifdef _WIN32
    // rename() refuses an existing name on Windows; removing the old file
    // first would lose both banks if the rename then failed.
    return MoveFileExA(tmp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(tmp, path) == 0;
#endif
}

// Writes the bank to a new temporary file beside `path`, then moves it over
// `path`.  `prepare` gets the open temporary file before the text and
// returns 1 to go on, 0 for a failure, or -1 where the new file cannot stand
// in for the old one.  Returns 1 when written, 0 when the write failed, -1
// when the folder takes no new file or `prepare` said -1; the temporary file
// never outlives a failure.
template <class Prepare>
int memgrid_writeviatmp(const char *path, int mode, const char *buf, size_t length,
                        Prepare prepare)
{
    size_t tmpsize = 0;
    char *tmp = memgrid_tmpname(path, tmpsize);
    if (!tmp)
        return 0;
    int result = -1;
    const int fd = memgrid_opentmp(tmp, mode);
    if (fd >= 0)
    {
        result = prepare(fd);
        if (result == 1) // memgrid_writeall closes the file
            result = memgrid_writeall(fd, buf, length) && memgrid_movetmp(tmp, path) ? 1 : 0;
        else
            ::close(fd);
        if (result != 1)
            std::remove(tmp);
    }
    freebytes(tmp, tmpsize);
    return result;
}

#ifdef _WIN32

// The new bank goes to a temporary file beside the old one, which then
// takes the old one's place.
bool memgrid_savefile(const char *path, const char *buf, size_t length)
{
    return memgrid_writeviatmp(path, 0666, buf, length, [](int) { return 1; }) == 1;
}

#else

// Writes `path` in place, as the host's own writer does.
bool memgrid_writeinplace(const char *path, const char *buf, size_t length)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
    return fd >= 0 && memgrid_writeall(fd, buf, length);
}

// Replaces the file `path` by a temporary file beside it that takes the old
// file's mode, owner and group: `path` is then the old bank or the new one,
// whatever happens on the way.  Returns 1 when written, 0 when the write
// failed (the old file as it was, nothing left behind), -1 when this cannot
// be done without losing what the old file has (the folder takes no new
// file; the owner or group cannot be given to a new file).
int memgrid_replacefile(const char *path, const struct stat &old, const char *buf,
                        size_t length)
{
    // readable by its owner only until it takes the old file's mode
    return memgrid_writeviatmp(path, 0600, buf, length, [&old](int fd) {
        // the owner first: a change of owner may clear the mode's set-id bits
        if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0)
            return -1;
        return ::fchmod(fd, old.st_mode & 07777) == 0 ? 1 : 0;
    });
}

// Saves the bank text to `path` keeping what the host's own writer keeps: a
// link stays a link and its target gets the bank, a file keeps its mode,
// owner, group and other names (hard links), a file the user may not write
// is refused and left as it is, and a writable file in a folder that takes
// no new file is written in place.  Anything else is written to a temporary
// file first, so that a failed write leaves the old file whole.
bool memgrid_savefile(const char *path, const char *buf, size_t length)
{
    char *real = ::realpath(path, nullptr); // the file at the end of the links
    const char *target = real ? real : path;
    struct stat old;
    bool ok;
    if (::stat(target, &old) != 0)
    {
        struct stat link;
        if (::lstat(path, &link) == 0)
            // a link to a file that does not exist yet: made through the link
            ok = memgrid_writeinplace(path, buf, length);
        else
            // a new file, with the mode the host's writer would give it
            ok = memgrid_writeviatmp(path, 0666, buf, length, [](int) { return 1; }) == 1;
    }
    else if (!S_ISREG(old.st_mode) || ::faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0)
        ok = false;
    else
    {
        const int replaced = old.st_nlink > 1 ? -1 : memgrid_replacefile(target, old, buf, length);
        ok = replaced < 0 ? memgrid_writeinplace(target, buf, length) : replaced == 1;
    }
    std::free(real);
    return ok;
}

#endif

void memgrid_saveto(t_memgrid *x, const char *fn)
{
    t_memgrid_text text;
    memgrid_totext(x, text);

    size_t pathsize = 0;
    char *path = memgrid_path(x, fn, pathsize);
    const bool ok = !text.t_failed && path && memgrid_savefile(path, text.t_buf, text.t_length);
    if (path)
        freebytes(path, pathsize);
    memgrid_text_free(text);
    if (!ok)
    {
        pd_error(x, "memgrid_saveto: couldn't write %s", fn);
        return;
    }
    memgrid_setdirty(x, false);
    post("memgrid_write:wrote file %s", fn);
}

} // namespace

void memgrid_write(t_memgrid *x, t_symbol *name)
{
    memgrid_saveto(x, name->s_name);
}

namespace {

// Reads the whole file in one go; false if it cannot be opened or read.
// Only a regular file is read, its size known before reading: a device such
// as /dev/zero never ends, a FIFO would block the host (so it is opened
// without waiting), a folder has no text.  With crflag, line ends end
// messages, as in the host's reader.
bool memgrid_readfile(const char *path, int crflag, t_memgrid_text &t)
{
#ifdef O_NONBLOCK
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_BINARY);
#else
    const int fd = ::open(path, O_RDONLY | O_BINARY);
#endif
    if (fd < 0)
        return false;
    struct stat st;
    std::FILE *f = nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(f = ::fdopen(fd, "rb")))
    {
        ::close(fd);
        return false;
    }
    const auto size = static_cast<size_t>(st.st_size);
    t.t_size = size ? size : 1;
    t.t_buf = static_cast<char *>(getbytes(t.t_size));
    // a file that shrank since fstat is read as far as it goes
    t.t_length = t.t_buf ? std::fread(t.t_buf, 1, size, f) : 0;
    const bool ok = t.t_buf && !std::ferror(f);
    std::fclose(f);
    if (ok && crflag)
        for (size_t i = 0; i < t.t_length; i++)
            if (t.t_buf[i] == '\n')
                t.t_buf[i] = ';';
    return ok;
}

} // namespace

void memgrid_fromfile(t_memgrid *x, const char *name, int type, int silentFlag)
{
    size_t pathsize = 0;
    char *path = memgrid_path(x, name, pathsize);
    t_memgrid_text text;
    const bool read = path && memgrid_readfile(path, type, text);
    if (path)
        freebytes(path, pathsize);
    if (!read)
    {
        memgrid_text_free(text);
        if (!silentFlag)
            post("warning: memgrid_fromfile:%s not found", name);
        return;
    }
    // the host's reader takes at most INT_MAX bytes
    const int items = memgrid_fromtext(x, text.t_buf, std::min<size_t>(text.t_length, INT_MAX));
    memgrid_text_free(text);
    post("memgrid_fromfile: %d items read from file %s", items, name);
    memgrid_setdirty(x, false);
}

void memgrid_read(t_memgrid *x, t_symbol *fname)
{
    memgrid_fromfile(x, fname->s_name, 0, 0);
}

