// What the four parts of memgrid share: the instance record and the few
// functions that one part calls in another.
//   memgrid.cpp         the object: creation, messages, the row output rule
//   memgrid/bank.cpp    the shared bank memory: the registry of named banks,
//                       claiming and giving back a name, memgrid_getmem
//   memgrid/file.cpp    bank files: text writer, reading a file, path rule,
//                       safe write
//   memgrid/readtext.cpp  the bank text scanned and stored
#pragma once

#include "memgrid.h"

#include <cstddef>
#include <cstdint>

typedef struct _memgrid
{
    t_object p_ob;
    t_atom **p_data;         // row table, shared with the other holders of a named bank
    t_symbol **p_receives;   // one receiver name per column, or null: output via the outlet
    t_symbol *p_name;        // bank (and bank file) name, null for a private bank
    t_atom **p_dirty;        // the row table's dirty flag slot
    int p_columns;
    int p_rows;
    struct _glist *x_canvas; // anchors relative file names
} t_memgrid;

// ---------------------------------------------------------- memgrid/bank.cpp

// Makes the object that claims bank names (once per process).
void memgrid_marker_init();
// Frees a bank's rows (the edit buffer included) and its row table.
void memgrid_freebank(t_atom **data, int columns, int rows);
// Gives back the instance's share of its named bank; the last one frees it
// and the name.
void memgrid_release(t_memgrid *x);

// ---------------------------------------------------------- memgrid/file.cpp

void memgrid_write(t_memgrid *x, t_symbol *name);
void memgrid_read(t_memgrid *x, t_symbol *fname);
void memgrid_fromfile(t_memgrid *x, const char *name, int type, int silentFlag);

// ------------------------------------------------------ memgrid/readtext.cpp

// Checks the bank text's header and stores its cells; returns the cells
// stored, 0 on refusal.
int memgrid_fromtext(t_memgrid *x, const char *text, std::size_t length);

// ------------------------------------------------------------------ shared

// The dirty flag is an integer kept in a pointer slot of the row table.
inline t_atom *memgrid_flag(bool on)
{
    return reinterpret_cast<t_atom *>(static_cast<std::uintptr_t>(on ? 1 : 0));
}

inline long memgrid_flagvalue(const t_atom *slot)
{
    return static_cast<long>(reinterpret_cast<std::uintptr_t>(slot));
}

inline bool memgrid_getdirty(const t_memgrid *x)
{
    return memgrid_flagvalue(*x->p_dirty) != 0;
}

inline void memgrid_setdirty(t_memgrid *x, bool on)
{
    *x->p_dirty = memgrid_flag(on);
}

inline bool memgrid_iscell(const t_atom &a)
{
    return a.a_type == A_FLOAT || a.a_type == A_SYMBOL;
}
