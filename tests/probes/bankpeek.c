/* bankpeek: test-only external, written in C as other externals may be, that
 * holds a memgrid bank through the exported memgrid_getmem.  [bankpeek name
 * columns rows]: on bang it asks for the bank (one more share each time) and
 * posts
 *     bankpeek: <cells of row 0> | <cells of the edit buffer> | dirty <flag>
 * or "bankpeek: null" when memgrid_getmem refuses.  The bank's memgrid must
 * be loaded first (the host resolves memgrid_getmem when this loads). */

#include <m_pd.h>
#include <stdint.h>

#include "memgrid.h"

static t_class *bankpeek_class;

typedef struct bankpeek
{
    t_object x_obj;
    t_symbol *x_name;
    int x_columns;
    int x_rows;
} t_bankpeek;

static void *bankpeek_new(t_symbol *name, t_floatarg columns, t_floatarg rows)
{
    t_bankpeek *x = (t_bankpeek *)pd_new(bankpeek_class);
    x->x_name = name;
    x->x_columns = (int)columns;
    x->x_rows = (int)rows;
    return x;
}

static void bankpeek_row(const t_atom *row, int columns)
{
    int c;
    for (c = 0; c < columns; c++)
    {
        char buf[MAXPDSTRING];
        atom_string(&row[c], buf, sizeof buf);
        poststring(buf);
    }
}

static void bankpeek_bang(t_bankpeek *x)
{
    t_atom **data = memgrid_getmem(x->x_name, x->x_columns, x->x_rows);
    if (!data)
    {
        post("bankpeek: null");
        return;
    }
    startpost("bankpeek:");
    bankpeek_row(data[0], x->x_columns);
    poststring("|");
    bankpeek_row(data[x->x_rows], x->x_columns);
    poststring("| dirty");
    postfloat((t_float)(uintptr_t)data[x->x_rows + 1]);
    endpost();
}

__attribute__((visibility("default"))) void bankpeek_setup(void)
{
    bankpeek_class = class_new(gensym("bankpeek"), (t_newmethod)(void (*)(void))bankpeek_new, 0,
                               sizeof(t_bankpeek), 0, A_SYMBOL, A_FLOAT, A_FLOAT, A_NULL);
    class_addbang(bankpeek_class, (t_method)bankpeek_bang);
}
