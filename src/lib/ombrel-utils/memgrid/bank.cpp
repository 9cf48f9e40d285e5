// memgrid's shared bank memory: the process-wide registry of named banks,
// the way a bank claims its name and gives it back, and memgrid_getmem, by
// which a [memgrid] or any other code in the process becomes a holder.

#include "memgrid/internal.h"
#include "ombrel.h"

#include <cstdio>

namespace {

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

bool memgrid_isbank(t_symbol *name)
{
    return pd_findbyclass(name, memgrid_marker_class) != nullptr;
}

} // namespace

void memgrid_marker_init()
{
    if (memgrid_marker)
        return;
    memgrid_marker_class = class_new(gensym("memgrid bank name"), nullptr, nullptr,
                                     sizeof(t_pd), CLASS_PD, A_NULL);
    class_addanything(memgrid_marker_class, ombrel_method(memgrid_marker_anything));
    memgrid_marker = pd_new(memgrid_marker_class);
}

void memgrid_freebank(t_atom **data, int columns, int rows)
{
    for (int r = 0; r <= rows; r++)
        if (data[r])
            freebytes(data[r], static_cast<size_t>(columns) * sizeof(t_atom));
    freebytes(data, static_cast<size_t>(rows + 2) * sizeof(t_atom *));
}

// A table with fresh contents, or null when the host is out of memory.
static t_atom **memgrid_newbank(int columns, int rows)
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
