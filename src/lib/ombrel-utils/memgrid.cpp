// memgrid: a bank of parameter rows (presets), columns by rows of floats or
// symbols, with an edit buffer that is edited cell by cell, stored into rows
// and filled again from them.  Boxes that name the same bank share one bank
// memory (memgrid.h); with a send name, column c goes to the receiver
// "<send>-<c>" instead of the outlet.  This file is the object: creation,
// the messages and the row output rule; memgrid/bank.cpp holds the shared
// bank memory, memgrid/file.cpp the bank files.

#include "memgrid/internal.h"
#include "memgrid/interp.h"
#include "ombrel.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

t_class *memgrid_class;
// rows up to this long are copied onto the stack (the host's own limit)
constexpr int memgrid_stackatoms = 100;
t_symbol *z_float;
t_symbol *z_symbol;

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
// weigh and are left out.  Each column's sum runs from the last weight to
// the first; a column in which a weighted row holds anything but a float
// becomes the symbol "null" (memgrid/interp.h).
void memgrid_interp(t_memgrid *x, t_symbol *, int argc, t_atom *argv)
{
    static const memgrid_sums::t_kernel kernel = memgrid_sums::best_kernel();
    const int n = argc < x->p_rows ? argc : x->p_rows;
    t_float weights[MEMGRID_MAXROWS];
    for (int u = 0; u < n; u++)
        weights[u] = atom_getfloatarg(u, argc, argv);
    t_atom *edit = memgrid_editbuffer(x);
    memgrid_sums::interp(kernel, x->p_data, weights, n, x->p_columns, edit, gensym("null"));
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
        // A copy, as for single cells: later connections get the row as it
        // was, whatever the earlier ones write.  Short rows are copied onto
        // the stack; a long one from the heap, so that a patch that feeds
        // the output back into dump meets the host's stack overflow check
        // long before the stack itself runs out.
        const size_t size = static_cast<size_t>(x->p_columns) * sizeof(t_atom);
        t_atom small[memgrid_stackatoms];
        auto *list = x->p_columns <= memgrid_stackatoms ? small
                                                       : static_cast<t_atom *>(getbytes(size));
        if (!list)
            return;
        std::memcpy(list, source, size);
        outlet_list(x->p_ob.ob_outlet, &s_list, x->p_columns, list);
        if (list != small)
            freebytes(list, size);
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
