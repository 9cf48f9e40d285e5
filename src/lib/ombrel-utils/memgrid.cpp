// memgrid: a bank of parameter rows (presets), columns by rows of floats or
// symbols, with an edit buffer that is edited cell by cell, stored into rows
// and filled again from them.  Boxes that name the same bank share one bank
// memory (memgrid.h); with a send name, column c goes to the receiver
// "<send>-<c>" instead of the outlet.

#include "memgrid.h"
#include "ombrel.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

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
    class_addmethod(memgrid_class, ombrel_method(memgrid_store), gensym("store"), A_FLOAT, A_NULL);
    class_addmethod(memgrid_class, ombrel_method(memgrid_set), gensym("set"), A_GIMME, A_NULL);
    z_float = gensym("float");
    z_symbol = gensym("symbol");
    memgrid_marker_init();
    post("memgrid/pd v1.11");
}
