// memgrid: a bank of parameter rows (presets), columns by rows of floats or
// symbols, with an edit buffer that is edited cell by cell, stored into rows
// and filled again from them.  Boxes that name the same bank share one bank
// memory (memgrid.h); with a send name, column c goes to the receiver
// "<send>-<c>" instead of the outlet.

#include "memgrid.h"
#include "ombrel.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <malloc.h>
#include <process.h>
#define getpid _getpid
#else
#include <alloca.h>
#include <unistd.h>
#endif

struct t_memgrid
{
    t_object p_ob;
    t_atom **p_data;        // row table, shared with the other holders of a named bank
    t_symbol **p_receives;  // one receiver name per column, or null: output via the outlet
    t_symbol *p_name;       // bank (and bank file) name, null for a private bank
    t_atom **p_dirty;       // the row table's dirty flag slot
    int p_columns;
    int p_rows;
    struct _glist *x_canvas; // anchors relative file names
};

namespace {

t_class *memgrid_class;
t_symbol *z_float;
t_symbol *z_symbol;

// The registry of named banks.
t_shared *memgrid_banks;

// A bank claims its name by binding this one object to it.  Being a real
// binding, it coexists with the [receive]s, arrays and values that a patch
// may bind to the same name later (the host keeps them in a list), and
// giving the name back removes only this entry.  Messages sent to the name
// reach it too; it swallows them without a word, so that sending to a bank's
// name does what sending to any name without a receiver does.
t_class *memgrid_marker_class;
t_pd *memgrid_marker;

void memgrid_marker_anything(t_pd *, t_symbol *, int, t_atom *)
{
}

void memgrid_marker_init()
{
    if (memgrid_marker)
        return;
    memgrid_marker_class = class_new(gensym("memgrid bank name"), nullptr, nullptr,
                                     sizeof(t_pd), CLASS_PD, A_NULL);
    class_addanything(memgrid_marker_class, ombrel_method(memgrid_marker_anything));
    memgrid_marker = pd_new(memgrid_marker_class);
}

bool memgrid_isbank(t_symbol *name)
{
    return pd_findbyclass(name, memgrid_marker_class) != nullptr;
}

// ---------------------------------------------------------------- bank memory

t_atom *memgrid_flag(bool on)
{
    return reinterpret_cast<t_atom *>(static_cast<std::uintptr_t>(on ? 1 : 0));
}

long memgrid_flagvalue(const t_atom *slot)
{
    return static_cast<long>(reinterpret_cast<std::uintptr_t>(slot));
}

void memgrid_freebank(t_atom **data, int columns, int rows)
{
    for (int r = 0; r <= rows; r++)
        if (data[r])
            freebytes(data[r], static_cast<size_t>(columns) * sizeof(t_atom));
    freebytes(data, static_cast<size_t>(rows + 2) * sizeof(t_atom *));
}

// A table with fresh contents, or null when the host is out of memory.
t_atom **memgrid_newbank(int columns, int rows)
{
    auto *data = static_cast<t_atom **>(getbytes(static_cast<size_t>(rows + 2) * sizeof(t_atom *)));
    if (!data)
        return nullptr;
    for (int r = 0; r <= rows; r++)
    {
        data[r] = static_cast<t_atom *>(getbytes(static_cast<size_t>(columns) * sizeof(t_atom)));
        if (!data[r])
        {
            memgrid_freebank(data, columns, rows);
            return nullptr;
        }
        char label[32];
        std::snprintf(label, sizeof label, "untitled_%d", r);
        SETSYMBOL(&data[r][0], gensym(label));
        for (int c = 1; c < columns; c++)
            SETFLOAT(&data[r][c], 0);
    }
    data[rows + 1] = memgrid_flag(false);
    return data;
}

} // namespace

OMBREL_EXPORT t_atom **memgrid_getmem(t_symbol *name, int columns, int rows)
{
    memgrid_marker_init();
    if (columns < 1 || columns > MEMGRID_MAXCOLUMNS)
        columns = MEMGRID_DEFCOLUMNS;
    if (rows < 1 || rows > MEMGRID_MAXROWS)
        rows = MEMGRID_DEFROWS;
    if (!name)
        return memgrid_newbank(columns, rows);

    if (!name->s_thing)
    {
        auto *record = static_cast<t_shared *>(getbytes(sizeof(t_shared)));
        t_atom **data = record ? memgrid_newbank(columns, rows) : nullptr;
        if (!data)
        {
            if (record)
                freebytes(record, sizeof(t_shared));
            return nullptr;
        }
        pd_bind(memgrid_marker, name);
        record->s_sym = name;
        record->s_data = data;
        record->s_rows = rows;
        record->s_columns = columns;
        record->s_refcount = 1;
        record->s_next = memgrid_banks;
        memgrid_banks = record;
        return data;
    }
    if (!memgrid_isbank(name))
    {
        pd_error(nullptr, "memgrid_getmem: symbol %s already being used by another object",
                 name->s_name);
        return nullptr;
    }
    t_shared *record = memgrid_banks;
    while (record && record->s_sym != name)
        record = record->s_next;
    if (!record)
    {
        pd_error(nullptr, "memgrid_getmem: bug: name %s not found", name->s_name);
        return nullptr;
    }
    if (record->s_columns != columns || record->s_rows != rows)
    {
        pd_error(nullptr, "memgrid_getmem: memgrid %s's dimensions must be (%d x %d)",
                 name->s_name, record->s_columns, record->s_rows);
        return nullptr;
    }
    record->s_refcount++;
    return record->s_data;
}

namespace {

// Gives back one holder's share of a named bank; the last one frees it and
// the name.
void memgrid_release(t_memgrid *x)
{
    t_shared *previous = nullptr;
    t_shared *record = memgrid_banks;
    while (record && record->s_sym != x->p_name)
    {
        previous = record;
        record = record->s_next;
    }
    if (!record)
    {
        pd_error(x, "memgrid_dispose: bug found- can't find symbol");
        return;
    }
    if (--record->s_refcount > 0)
        return;
    pd_unbind(memgrid_marker, record->s_sym);
    if (previous)
        previous->s_next = record->s_next;
    else
        memgrid_banks = record->s_next;
    memgrid_freebank(record->s_data, record->s_columns, record->s_rows);
    freebytes(record, sizeof(t_shared));
}

bool memgrid_getdirty(const t_memgrid *x)
{
    return memgrid_flagvalue(*x->p_dirty) != 0;
}

void memgrid_setdirty(t_memgrid *x, bool on)
{
    *x->p_dirty = memgrid_flag(on);
}

t_atom *memgrid_editbuffer(const t_memgrid *x)
{
    return x->p_data[x->p_rows];
}

int memgrid_column(const t_memgrid *x, t_float f)
{
    return ombrel_float_to_index(f, 0, x->p_columns - 1);
}

int memgrid_row(const t_memgrid *x, t_float f)
{
    return ombrel_float_to_index(f, 0, x->p_rows - 1);
}

bool memgrid_iscell(const t_atom &a)
{
    return a.a_type == A_FLOAT || a.a_type == A_SYMBOL;
}

// ------------------------------------------------------------ row output rule
//
// The lists are built on the stack: an output may re-enter a memgrid (any
// memgrid) before the outlet has reached all its connections, and each call
// must keep its own list.

void memgrid_outcell(t_memgrid *x, int c, const t_atom &cell)
{
    t_atom list[3];
    SETFLOAT(&list[0], static_cast<t_float>(c));
    if (cell.a_type == A_SYMBOL)
    {
        SETSYMBOL(&list[1], z_symbol);
        list[2] = cell;
        outlet_list(x->p_ob.ob_outlet, &s_list, 3, list);
    }
    else
    {
        list[1] = cell;
        outlet_list(x->p_ob.ob_outlet, &s_list, 2, list);
    }
}

// Sends one cell to its column's receiver, if something listens there.
// False (after the error) for a cell that is neither float nor symbol.
bool memgrid_sendcell(t_memgrid *x, int c, const t_atom &cell)
{
    if (!memgrid_iscell(cell))
    {
        pd_error(x, "memgrid_list: 3rd element must be a float or sym.");
        return false;
    }
    t_pd *receiver = x->p_receives[c]->s_thing;
    if (receiver)
    {
        // a copy: the receiver may write the bank while it holds the message
        t_atom message = cell;
        pd_typedmess(receiver, cell.a_type == A_FLOAT ? z_float : z_symbol, 1, &message);
    }
    return true;
}

// One column of one row, by the row output rule.
void memgrid_outcolumn(t_memgrid *x, const t_atom *row, int c)
{
    if (x->p_receives)
        memgrid_sendcell(x, c, row[c]);
    else
        memgrid_outcell(x, c, row[c]);
}

void memgrid_outrow(t_memgrid *x, const t_atom *row)
{
    if (x->p_receives)
    {
        for (int c = x->p_columns - 1; c >= 0; c--)
            if (!memgrid_sendcell(x, c, row[c]))
                return;
    }
    else
        for (int c = 0; c < x->p_columns; c++)
            memgrid_outcell(x, c, row[c]);
}

// ----------------------------------------------------------------- bank files
//
// The file is Pd message text: "memgrid <columns> <rows>," then one line per
// data row, its cells followed by a comma.  The host's own text writer keeps
// six digits of a float and writes symbols such as "1" or "" so that they read
// back as a float or not at all, and its reader and writer cut paths at a
// fixed length; so the bank writes and reads the text itself, in the same
// format, and leaves the parsing to the host (binbuf_text).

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

void memgrid_text_add(t_memgrid_text &t, const char *s, size_t n)
{
    if (t.t_failed)
        return;
    if (t.t_length + n > t.t_size)
    {
        size_t size = t.t_size ? t.t_size : 256;
        while (size < t.t_length + n)
            size *= 2;
        auto *buf = static_cast<char *>(t.t_buf ? resizebytes(t.t_buf, t.t_size, size) : getbytes(size));
        if (!buf)
        {
            t.t_failed = true;
            return;
        }
        t.t_buf = buf;
        t.t_size = size;
    }
    std::memcpy(t.t_buf + t.t_length, s, n);
    t.t_length += n;
}

// What the host's reader parses as a float (binbuf_text): [-] then digits
// with an optional '.' and more digits, or '.' and digits, then optionally an
// exponent with an optional sign and digits.
bool memgrid_readsasfloat(const char *s)
{
    const auto digits = [&s] {
        const char *start = s;
        while (*s >= '0' && *s <= '9')
            s++;
        return s != start;
    };
    if (*s == '-')
        s++;
    bool mantissa = digits();
    if (*s == '.')
    {
        s++;
        mantissa = digits() || mantissa;
    }
    if (!mantissa)
        return false;
    if (*s == 'e' || *s == 'E')
    {
        s++;
        if (*s == '+' || *s == '-')
            s++;
        if (!digits())
            return false;
    }
    return *s == 0;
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
    if (memgrid_readsasfloat(s))
        memgrid_text_add(t, "\\", 1);
    for (size_t n = 0; *s && n < MAXPDSTRING; s++, n++)
    {
        if (std::strchr(";,\\$ \t\n\r", *s))
            memgrid_text_add(t, "\\", 1);
        memgrid_text_add(t, s, 1);
    }
}

// The shortest text that the host's reader (atof, then float) turns back
// into the same float.  Infinities are written as numbers that overflow to
// them; a NaN has no such text.
void memgrid_text_float(t_memgrid_text &t, t_float f)
{
    char buf[64];
    if (std::isinf(f))
        std::snprintf(buf, sizeof buf, "%s", f > 0 ? "1e+39" : "-1e+39");
    else if (std::isnan(f))
        std::snprintf(buf, sizeof buf, "nan");
    else
        for (int precision = 6; precision <= 17; precision++)
        {
            std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(f));
            if (static_cast<t_float>(std::atof(buf)) == f)
                break;
        }
    memgrid_text_add(t, buf, std::strlen(buf));
}

// Appends the bank as atoms: the header, then every data row, each ended by
// a comma and the line-feed symbol that makes it a line of its own.
void memgrid_tobinbuf(t_memgrid *x, t_binbuf *b)
{
    t_atom a[4];
    const auto line_end = [b, &a] {
        SETCOMMA(&a[0]);
        SETSYMBOL(&a[1], gensym("\n"));
        binbuf_add(b, 2, a);
    };
    SETSYMBOL(&a[0], gensym("memgrid"));
    SETFLOAT(&a[1], static_cast<t_float>(x->p_columns));
    SETFLOAT(&a[2], static_cast<t_float>(x->p_rows));
    binbuf_add(b, 3, a);
    line_end();
    for (int r = 0; r < x->p_rows; r++)
    {
        binbuf_add(b, x->p_columns, x->p_data[r]);
        line_end();
    }
}

// The atoms as Pd message text: blanks between atoms, none before a comma,
// and the line-feed symbol after a comma as the line break it stands for.
void memgrid_bintext(t_binbuf *b, t_memgrid_text &t)
{
    const int n = binbuf_getnatom(b);
    const t_atom *v = binbuf_getvec(b);
    const t_symbol *line_feed = gensym("\n");
    bool blank = false;
    for (int i = 0; i < n; i++)
    {
        const t_atom &a = v[i];
        if (a.a_type == A_SYMBOL && a.a_w.w_symbol == line_feed && i > 0 &&
            v[i - 1].a_type == A_COMMA)
        {
            memgrid_text_add(t, "\n", 1);
            blank = false;
            continue;
        }
        if (blank && a.a_type != A_COMMA)
            memgrid_text_add(t, " ", 1);
        blank = true;
        if (a.a_type == A_FLOAT)
            memgrid_text_float(t, a.a_w.w_float);
        else if (a.a_type == A_SYMBOL)
            memgrid_text_symbol(t, a.a_w.w_symbol->s_name);
        else if (a.a_type == A_COMMA)
            memgrid_text_add(t, ",", 1);
        else
        {
            // no other atom can stand in a bank's cell
            char buf[MAXPDSTRING];
            atom_string(&a, buf, sizeof buf);
            memgrid_text_add(t, buf, std::strlen(buf));
        }
    }
}

// Writes the text to a new file `path`; false, with nothing left behind, if
// any step fails (a full disk shows at the flush or the close).  The file
// must not exist yet: a link planted under the name is never followed.
bool memgrid_writefile(const char *path, const t_memgrid_text &t)
{
    std::FILE *f = std::fopen(path, "wbx");
    if (!f)
    {
        // a file left by an earlier write that did not finish
        std::remove(path);
        f = std::fopen(path, "wbx");
    }
    if (!f)
        return false;
    bool ok = std::fwrite(t.t_buf, 1, t.t_length, f) == t.t_length && std::fflush(f) == 0;
#ifndef _WIN32
    ok = ok && fsync(fileno(f)) == 0;
#endif
    ok = (std::fclose(f) == 0) && ok;
    if (!ok)
        std::remove(path);
    return ok;
}

// Replaces `path` by `tmp` in one step, so that `path` is either the old
// file or the new one, whatever happens in between.
bool memgrid_replacefile(const char *tmp, const char *path)
{
    if (std::rename(tmp, path) == 0)
        return true;
#ifdef _WIN32
    // Windows renames only onto a free name
    if (std::remove(path) == 0 && std::rename(tmp, path) == 0)
        return true;
#endif
    std::remove(tmp);
    return false;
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

void memgrid_saveto(t_memgrid *x, const char *fn)
{
    t_binbuf *b = binbuf_new();
    memgrid_tobinbuf(x, b);
    t_memgrid_text text;
    memgrid_bintext(b, text);
    binbuf_free(b);

    // The new bank goes to a temporary file beside the old one first: a
    // write that fails on the way leaves the old file as it was.
    size_t pathsize = 0, tmpsize = 0;
    char *path = memgrid_path(x, fn, pathsize);
    char *tmp = path ? memgrid_tmpname(path, tmpsize) : nullptr;
    const bool ok = !text.t_failed && tmp && memgrid_writefile(tmp, text) &&
                    memgrid_replacefile(tmp, path);
    if (path)
        freebytes(path, pathsize);
    if (tmp)
        freebytes(tmp, tmpsize);
    memgrid_text_free(text);
    if (!ok)
    {
        pd_error(x, "memgrid_saveto: couldn't write %s", fn);
        return;
    }
    memgrid_setdirty(x, false);
    post("memgrid_write:wrote file %s", fn);
}

void memgrid_write(t_memgrid *x, t_symbol *name)
{
    memgrid_saveto(x, name->s_name);
}

// Reads the whole file; false if it cannot be opened or read.  With crflag,
// line ends end messages, as in the host's reader.
bool memgrid_readfile(const char *path, int crflag, t_memgrid_text &t)
{
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        memgrid_text_add(t, chunk, got);
    const bool ok = !std::ferror(f) && !t.t_failed;
    std::fclose(f);
    if (ok && crflag)
        for (size_t i = 0; i < t.t_length; i++)
            if (t.t_buf[i] == '\n')
                t.t_buf[i] = ';';
    return ok;
}

// Checks the header and stores the cells row after row, counting cells (the
// commas only end the lines).  Returns the cells stored, 0 on refusal; what
// was stored before an abort stays.
int memgrid_fromtext(t_memgrid *x, t_binbuf *b)
{
    const int n = binbuf_getnatom(b);
    const t_atom *v = binbuf_getvec(b);
    if (n < 1 || v[0].a_type != A_SYMBOL || std::strcmp(v[0].a_w.w_symbol->s_name, "memgrid"))
    {
        pd_error(x, "memgrid_fromtext: bad file format: item one must be the symbol 'memgrid");
        return 0;
    }
    if (n < 3 || v[1].a_type != A_FLOAT || v[2].a_type != A_FLOAT)
    {
        pd_error(x, "memgrid_fromtext: bad file format: item two and three must be COLUMNcount and ROWcount");
        return 0;
    }
    const int columns = ombrel_float_to_int(v[1].a_w.w_float);
    const int rows = ombrel_float_to_int(v[2].a_w.w_float);
    if (columns < 1 || rows < 1)
    {
        pd_error(x, "memgrid_fromtext: bad value(s) for item two and/or three (COLUMNcount and/or ROWcount)");
        return 0;
    }
    if (columns != x->p_columns)
    {
        pd_error(x, "memgrid_fromtext: bad file format: wrong no. of columns (%d) in file", columns);
        return 0;
    }
    if (n < 4 || v[3].a_type != A_COMMA)
    {
        pd_error(x, "memgrid_fromtext: bad file format: comma expected after third item");
        return 0;
    }
    int rowpos = 0, columnpos = 0, items = 0;
    for (int i = 4; i < n; i++)
    {
        const t_atom &a = v[i];
        if (a.a_type == A_NULL)
        {
            pd_error(x, "memgrid_fromtext: unexpected A_NULL type read at position %d: aborting", i);
            return 0;
        }
        if (memgrid_iscell(a))
        {
            // rowpos == p_rows is the edit buffer
            x->p_data[rowpos][columnpos] = a;
            items++;
            if (++columnpos == x->p_columns)
            {
                rowpos++;
                columnpos = 0;
            }
        }
        else if (a.a_type == A_COMMA)
        {
            if (columnpos != 0)
                post("memgrid_fromtext: warning: unexpected comma found in column %d row %d",
                     columnpos, rowpos);
        }
        else
            post("memgrid_fromtext: warning: strange token found in at column %d, row %d of file",
                 columnpos, rowpos);
        if (rowpos > x->p_rows)
        {
            bug("memgrid_fromtext: rowpos=%d x->p_rows=%d  items=%d  argc=%d", rowpos, x->p_rows,
                i, n);
            pd_error(x, "memgrid_fromtext: rowpos greater than x->p_rows:  aborting");
            return 0;
        }
    }
    return items;
}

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
    t_binbuf *b = binbuf_new();
    binbuf_text(b, text.t_buf ? text.t_buf : "", static_cast<int>(std::min<size_t>(text.t_length, INT_MAX)));
    memgrid_text_free(text);
    const int items = memgrid_fromtext(x, b);
    binbuf_free(b);
    post("memgrid_fromfile: %d items read from file %s", items, name);
    memgrid_setdirty(x, false);
}

void memgrid_read(t_memgrid *x, t_symbol *fname)
{
    memgrid_fromfile(x, fname->s_name, 0, 0);
}

// ------------------------------------------------------------------- creation

// "#..." (an unexpanded $1 as it is stored) and an empty-string mark mean
// "no name".
bool memgrid_noname(const t_symbol *s)
{
    const char *n = s->s_name;
    return n[0] == '#' || (n[0] == '"' && n[1] == '"');
}

// "<send>-<c>" for every column.  The buffer is sized from the name, so that
// a send name of any length gives its full receiver names.
t_symbol **memgrid_makereceives(const t_symbol *send, int columns)
{
    const size_t size = std::strlen(send->s_name) + 16; // '-', any int, '\0'
    auto *names = static_cast<t_symbol **>(getbytes(static_cast<size_t>(columns) * sizeof(t_symbol *)));
    auto *buf = static_cast<char *>(getbytes(size));
    if (!names || !buf)
    {
        if (names)
            freebytes(names, static_cast<size_t>(columns) * sizeof(t_symbol *));
        if (buf)
            freebytes(buf, size);
        return nullptr;
    }
    for (int c = 0; c < columns; c++)
    {
        std::snprintf(buf, size, "%s-%d", send->s_name, c);
        names[c] = gensym(buf);
    }
    freebytes(buf, size);
    return names;
}

// Columns or rows from the box: out of range (NaN included) gives the default
// with a warning; a value above the maximum by any fraction is out of range.
int memgrid_dimension(t_float f, int max, int fallback, const char *warning)
{
    if (f >= 1 && f <= max)
        return static_cast<int>(f);
    post(warning, fallback);
    return fallback;
}

void *memgrid_new(t_symbol *, int argc, t_atom *argv)
{
    if (argc < 2 || argc > 4)
    {
        pd_error(nullptr, "memgrid_new: bad arg count - takes: colums rows fname <opt symbol> sendname");
        return nullptr;
    }
    if (argv[0].a_type != A_FLOAT || argv[1].a_type != A_FLOAT)
    {
        pd_error(nullptr, "memgrid_new: first two elements must be numbers");
        return nullptr;
    }
    const int columns = memgrid_dimension(argv[0].a_w.w_float, MEMGRID_MAXCOLUMNS, MEMGRID_DEFCOLUMNS,
        "memgrid_new: warning: columns argument out of range, setting to %d");
    const int rows = memgrid_dimension(argv[1].a_w.w_float, MEMGRID_MAXROWS, MEMGRID_DEFROWS,
        "memgrid_new: warning: rows argument out of range, setting to %d");

    t_symbol *name = nullptr;
    if (argc >= 3)
    {
        if (argv[2].a_type != A_SYMBOL)
        {
            pd_error(nullptr, "memgrid_new: bad third arg: needs to be a symbol (or empty string %s)", "");
            return nullptr;
        }
        if (!memgrid_noname(argv[2].a_w.w_symbol))
            name = argv[2].a_w.w_symbol;
    }
    t_symbol *send = nullptr;
    if (argc == 4)
    {
        if (argv[3].a_type == A_SYMBOL)
        {
            if (!memgrid_noname(argv[3].a_w.w_symbol))
                send = argv[3].a_w.w_symbol;
        }
        else if (argv[3].a_type == A_FLOAT)
            post("memgrid_new: warning: 4th arg not symbol: ignoring (%f)",
                 static_cast<double>(argv[3].a_w.w_float));
        else
        {
            pd_error(nullptr, "memgrid_new: optional fourth arg. needs to be a symbol");
            return nullptr;
        }
    }

    t_symbol **receives = nullptr;
    if (send && !(receives = memgrid_makereceives(send, columns)))
        return nullptr;
    t_atom **data = memgrid_getmem(name, columns, rows);
    if (!data)
    {
        if (receives)
            freebytes(receives, static_cast<size_t>(columns) * sizeof(t_symbol *));
        return nullptr;
    }

    auto *x = reinterpret_cast<t_memgrid *>(pd_new(memgrid_class));
    x->p_data = data;
    x->p_receives = receives;
    x->p_name = name;
    x->p_dirty = &data[rows + 1];
    x->p_columns = columns;
    x->p_rows = rows;
    x->x_canvas = canvas_getcurrent();
    // every new holder loads the file again, over changes not yet saved
    if (name)
        memgrid_fromfile(x, name->s_name, 0, 1);
    outlet_new(&x->p_ob, &s_list);
    return x;
}

void memgrid_dispose(t_memgrid *x)
{
    if (memgrid_getdirty(x))
        post("unsaved data");
    if (x->p_name)
        memgrid_release(x);
    else
        memgrid_freebank(x->p_data, x->p_columns, x->p_rows);
    if (x->p_receives)
        freebytes(x->p_receives, static_cast<size_t>(x->p_columns) * sizeof(t_symbol *));
}

// --------------------------------------------------------------- cell editing

// Copies values into row from column `c` on, until the values or the row
// end.  The position in the message of a bad value is `first` + its index.
// False after the error when a value is neither float nor symbol; the cells
// before it stay written.
bool memgrid_writecells(t_memgrid *x, t_atom *row, int c, int argc, const t_atom *argv,
                        int first, const char *error)
{
    for (int i = 0; i < argc && c < x->p_columns; i++, c++)
    {
        if (!memgrid_iscell(argv[i]))
        {
            pd_error(x, error, first + i);
            return false;
        }
        row[c] = argv[i];
    }
    return true;
}

void memgrid_put(t_memgrid *x, t_symbol *, int argc, t_atom *argv)
{
    if (argc < 2)
    {
        post("ac=%d", argc);
        pd_error(x, "memgrid_put: takes at least 2 arguments: column item(s)");
        return;
    }
    if (argv[0].a_type != A_FLOAT)
    {
        pd_error(x, "memgrid_put: first argument must a number (columnNo.)");
        return;
    }
    memgrid_writecells(x, memgrid_editbuffer(x), memgrid_column(x, argv[0].a_w.w_float),
                       argc - 1, argv + 1, 2, "memgrid_put:  argument no %d must be a float or symbol");
}

void memgrid_set(t_memgrid *x, t_symbol *, int argc, t_atom *argv)
{
    if (argc < 3)
    {
        post("ac=%d", argc);
        pd_error(x, "memgrid_set: takes at least 3 arguments: column row item(s)");
        return;
    }
    if (argv[0].a_type != A_FLOAT || argv[1].a_type != A_FLOAT)
    {
        pd_error(x, "memgrid_set: first arguments must of type float (columnNo. or rowNo.)");
        return;
    }
    t_atom *row = x->p_data[memgrid_row(x, argv[1].a_w.w_float)];
    if (memgrid_writecells(x, row, memgrid_column(x, argv[0].a_w.w_float), argc - 2, argv + 2, 3,
                           "memgrid_set:  argument no %d must be afloat or symbol"))
        memgrid_setdirty(x, true);
}

// column row: output one cell; column row value: write it.  A negative row
// is the edit buffer.
void memgrid_list(t_memgrid *x, t_symbol *, int argc, t_atom *argv)
{
    if (argc < 2 || argc > 3)
    {
        pd_error(x, "memgrid_list: less than 2, or more than 3 elements in list");
        return;
    }
    if (argv[0].a_type != A_FLOAT || argv[1].a_type != A_FLOAT)
    {
        pd_error(x, "memgrid_list: first two elements must be numbers");
        return;
    }
    const int c = memgrid_column(x, argv[0].a_w.w_float);
    const int r = ombrel_float_to_int(argv[1].a_w.w_float);
    t_atom *row = x->p_data[r < 0 ? x->p_rows : (r >= x->p_rows ? x->p_rows - 1 : r)];
    if (argc == 2)
    {
        memgrid_outcolumn(x, row, c);
        return;
    }
    if (!memgrid_iscell(argv[2]))
    {
        pd_error(x, "memgrid_list: 3rd element must be a float or sym.");
        return;
    }
    row[c] = argv[2];
    memgrid_setdirty(x, true);
}

void memgrid_store(t_memgrid *x, t_floatarg f)
{
    const t_atom *edit = memgrid_editbuffer(x);
    t_atom *row = x->p_data[memgrid_row(x, f)];
    for (int c = 0; c < x->p_columns; c++)
        row[c] = edit[c];
    memgrid_setdirty(x, true);
}

// ---------------------------------------------------------- recall and dump

void memgrid_recallf(t_memgrid *x, t_float row_float)
{
    const int lower = static_cast<int>(row_float);
    const t_float interpfac = row_float - static_cast<t_float>(lower);
    const t_atom *lo = x->p_data[lower];
    const t_atom *up = x->p_data[lower + 1];
    // symbols come from the nearer row; an exact half takes the upper one
    const t_atom *nearer = interpfac < 0.5f ? lo : up;
    t_atom *edit = memgrid_editbuffer(x);
    for (int c = x->p_columns - 1; c >= 0; c--)
    {
        t_atom &cell = edit[c];
        if (cell.a_type == A_FLOAT && lo[c].a_type == A_FLOAT && up[c].a_type == A_FLOAT)
            cell.a_w.w_float =
                interpfac * up[c].a_w.w_float + (1 - interpfac) * lo[c].a_w.w_float;
        else if (cell.a_type == A_SYMBOL && nearer[c].a_type == A_SYMBOL)
            cell.a_w.w_symbol = nearer[c].a_w.w_symbol;
        else
            pd_error(x, "memgrid: bug found in recallf method");
    }
    memgrid_outrow(x, edit);
}

void memgrid_recall(t_memgrid *x, t_floatarg row_float)
{
    const int row = memgrid_row(x, row_float);
    // tested on the float, so that NaN and numbers beyond any row end at a
    // whole row
    t_float indexf = row_float;
    if (!(indexf >= 0))
        indexf = 0;
    else if (indexf > static_cast<t_float>(x->p_rows - 1))
        indexf = static_cast<t_float>(x->p_rows - 1);
    if (indexf - static_cast<t_float>(row) != 0)
    {
        memgrid_recallf(x, indexf);
        return;
    }
    // Column by column, each copied just before it is output: a receiver
    // that reads the edit buffer sees the columns output so far.
    const t_atom *source = x->p_data[row];
    t_atom *edit = memgrid_editbuffer(x);
    if (x->p_receives)
    {
        for (int c = x->p_columns - 1; c >= 0; c--)
        {
            edit[c] = source[c];
            if (!memgrid_sendcell(x, c, edit[c]))
                return;
        }
    }
    else
        for (int c = 0; c < x->p_columns; c++)
        {
            edit[c] = source[c];
            memgrid_outcell(x, c, edit[c]);
        }
}

// Weight u belongs to data row u; weights beyond the last row have no row to
// weigh and are left out.  The sum runs from the last weight to the first.
void memgrid_interp(t_memgrid *x, t_symbol *, int argc, t_atom *argv)
{
    t_atom *edit = memgrid_editbuffer(x);
    for (int c = x->p_columns - 1; c >= 0; c--)
        SETFLOAT(&edit[c], 0);
    t_symbol *null = gensym("null");
    for (int u = (argc < x->p_rows ? argc : x->p_rows) - 1; u >= 0; u--)
    {
        const t_float weight = atom_getfloatarg(u, argc, argv);
        const t_atom *row = x->p_data[u];
        for (int c = x->p_columns - 1; c >= 0; c--)
        {
            if (edit[c].a_type == A_FLOAT && row[c].a_type == A_FLOAT)
                edit[c].a_w.w_float = edit[c].a_w.w_float + weight * row[c].a_w.w_float;
            else
                SETSYMBOL(&edit[c], null);
        }
    }
    memgrid_outrow(x, edit);
}

// dump: the edit buffer; dump row: that data row; dump row flag: that data
// row as one list (without a send name).  A row given as a symbol is row 0.
void memgrid_dump(t_memgrid *x, t_symbol *, int argc, t_atom *argv)
{
    const t_atom *source =
        argc ? x->p_data[memgrid_row(x, atom_getfloat(argv))] : memgrid_editbuffer(x);
    if (argc >= 2 && !x->p_receives)
    {
        // a copy, as for single cells: later connections get the row as it
        // was, whatever the earlier ones write
        auto *list = static_cast<t_atom *>(alloca(static_cast<size_t>(x->p_columns) * sizeof(t_atom)));
        std::memcpy(list, source, static_cast<size_t>(x->p_columns) * sizeof(t_atom));
        outlet_list(x->p_ob.ob_outlet, &s_list, x->p_columns, list);
    }
    else
        memgrid_outrow(x, source);
}

// ------------------------------------------------------------------ debugging

unsigned long memgrid_address(const void *p)
{
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p));
}

void memgrid_bang(t_memgrid *x)
{
    post(":DIRTY FLAS = %ld at %lx", memgrid_flagvalue(*x->p_dirty), memgrid_address(x->p_dirty));
}

void memgrid_db(t_memgrid *x, t_floatarg on, t_floatarg slot)
{
    memgrid_setdirty(x, ombrel_float_to_int(on) != 0);
    post("p_dirty at %lx", memgrid_address(x->p_dirty));
    // Only printed, so computed as a number: the slot may lie outside the table.
    const long r = ombrel_float_to_int(slot);
    const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(x->p_data) +
                                static_cast<std::uintptr_t>(r) * sizeof(t_atom *);
    post("plus  %ld addr = %lx", r, static_cast<unsigned long>(addr));
}

} // namespace

OMBREL_EXPORT void memgrid_setup()
{
    memgrid_class = class_new(gensym("memgrid"), ombrel_newmethod(memgrid_new),
                              ombrel_method(memgrid_dispose), sizeof(t_memgrid), CLASS_DEFAULT,
                              A_GIMME, A_NULL);
    class_addbang(memgrid_class, ombrel_method(memgrid_bang));
    class_addlist(memgrid_class, ombrel_method(memgrid_list));
    class_addmethod(memgrid_class, ombrel_method(memgrid_put), gensym("put"), A_GIMME, A_NULL);
    class_addmethod(memgrid_class, ombrel_method(memgrid_db), gensym("db"), A_FLOAT, A_FLOAT, A_NULL);
    class_addmethod(memgrid_class, ombrel_method(memgrid_recall), gensym("recall"), A_FLOAT, A_NULL);
    class_addmethod(memgrid_class, ombrel_method(memgrid_dump), gensym("dump"), A_GIMME, A_NULL);
    class_addmethod(memgrid_class, ombrel_method(memgrid_store), gensym("store"), A_FLOAT, A_NULL);
    class_addmethod(memgrid_class, ombrel_method(memgrid_write), gensym("write"), A_SYMBOL, A_NULL);
    class_addmethod(memgrid_class, ombrel_method(memgrid_read), gensym("read"), A_SYMBOL, A_NULL);
    class_addmethod(memgrid_class, ombrel_method(memgrid_interp), gensym("interp"), A_GIMME, A_NULL);
    class_addmethod(memgrid_class, ombrel_method(memgrid_set), gensym("set"), A_GIMME, A_NULL);
    z_float = gensym("float");
    z_symbol = gensym("symbol");
    memgrid_marker_init();
    post("memgrid/pd v1.11");
}
