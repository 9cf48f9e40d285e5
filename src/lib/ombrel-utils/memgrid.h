/* memgrid's bank memory, as other code in the same process sees it.
 *
 * A bank is a table of rows + 2 pointer-sized slots:
 *   0 .. rows - 1   the data rows, each a block of `columns` atoms
 *   rows            the edit buffer, one more block of `columns` atoms
 *   rows + 1        the dirty flag, the integer 0 or 1 stored in place of a
 *                   pointer (changed since the bank was last loaded or saved)
 * Every cell is a float or a symbol atom: a t_float, which is a double in a
 * build for Pd64 (PD_FLOATSIZE 64; the caller must be built the same way).
 *
 * memgrid_getmem() returns the table of the bank called `name`, making it
 * with fresh contents if no bank has that name yet, or a new private bank
 * when `name` is null.  Columns outside 1 .. 2047 become 10, rows outside
 * 1 .. 254 become 32.  It returns null after a console error when the name
 * is used by another Pd object or the bank exists with other dimensions.
 * The caller becomes one holder of the bank; the bank lives while a
 * [memgrid] holds it.  Plain C, so that an external written in C can use it.
 */
#ifndef OMBREL_MEMGRID_H
#define OMBREL_MEMGRID_H

#include <m_pd.h>

/* One per named bank, in the process-wide registry. */
typedef struct shared
{
    t_symbol *s_sym;       /* the bank's name */
    t_atom **s_data;       /* its row table */
    int s_rows;            /* data rows, the edit buffer not counted */
    int s_columns;         /* cells per row */
    int s_refcount;        /* holders; the bank exists while this is >= 1 */
    struct shared *s_next; /* next record, null at the end */
} t_shared;

enum
{
    MEMGRID_MAXCOLUMNS = 2047,
    MEMGRID_MAXROWS = 254,
    MEMGRID_DEFCOLUMNS = 10,
    MEMGRID_DEFROWS = 32
};

#ifdef __cplusplus
extern "C" {
#endif

t_atom **memgrid_getmem(t_symbol *name, int columns, int rows);

#ifdef __cplusplus
}
#endif

#endif /* OMBREL_MEMGRID_H */
