// bankread: test-only object that holds memgrid's one-pass bank reader up
// against the host's own reader.  [bankread] "check <file> <columns> <rows>"
// reads the file's bytes and
//   - splits them with the host's binbuf_text and with memgrid's scanner:
//     the same atoms, one by one (type, float bits, symbol, dollar index);
//   - stores them into two banks of that size, filled alike beforehand: one
//     by the host's atoms and the reader's rules written plainly over them
//     (the reference), one by memgrid_fromtext on the text; the same count
//     returned and the same cells, type and bits.
// Then it posts "bankread: same <atoms> <cells>", or "bankread: DIFFER ..."
// with the first difference.  Both readers post their own warnings.

#include "memgrid/internal.h"
#include "memgrid/readtext.h"
#include "ombrel.h"

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

t_class *bankread_class;

// The instance is a memgrid record, so that the readers' console lines name
// a real object; its rows are the bank being filled.
struct t_bankread
{
    t_memgrid x_bank;
    t_symbol *x_dir;
};

void *bankread_new()
{
    auto *x = reinterpret_cast<t_bankread *>(pd_new(bankread_class));
    x->x_dir = canvas_getdir(canvas_getcurrent());
    return x;
}

// The reader's rules over the host's atoms.
int reference_fromtext(t_memgrid *x, const t_atom *v, int n)
{
    if (n < 1 || v[0].a_type != A_SYMBOL || std::strcmp(v[0].a_w.w_symbol->s_name, "memgrid"))
        return 0;
    if (n < 3 || v[1].a_type != A_FLOAT || v[2].a_type != A_FLOAT)
        return 0;
    const int columns = ombrel_float_to_int(v[1].a_w.w_float);
    const int rows = ombrel_float_to_int(v[2].a_w.w_float);
    if (columns < 1 || rows < 1 || columns != x->p_columns || n < 4 || v[3].a_type != A_COMMA)
        return 0;
    int rowpos = 0, columnpos = 0, items = 0;
    for (int i = 4; i < n; i++)
    {
        if (v[i].a_type == A_NULL)
            return 0;
        if (memgrid_iscell(v[i]))
        {
            x->p_data[rowpos][columnpos] = v[i];
            items++;
            if (++columnpos == x->p_columns)
            {
                rowpos++;
                columnpos = 0;
            }
        }
        if (rowpos > x->p_rows)
            return 0;
    }
    return items;
}

std::string describe(const t_atom &a)
{
    char buf[MAXPDSTRING];
    atom_string(&a, buf, sizeof buf);
    std::ostringstream o;
    o << "type " << a.a_type << " '" << buf << "'";
    if (a.a_type == A_FLOAT)
    {
        unsigned bits;
        std::memcpy(&bits, &a.a_w.w_float, sizeof bits);
        o << " bits " << std::hex << bits;
    }
    return o.str();
}

bool same_atom(const t_atom &a, const t_atom &b)
{
    if (a.a_type != b.a_type)
        return false;
    switch (a.a_type)
    {
    case A_FLOAT:
        return std::memcmp(&a.a_w.w_float, &b.a_w.w_float, sizeof(t_float)) == 0;
    case A_SYMBOL:
    case A_DOLLSYM:
        return a.a_w.w_symbol == b.a_w.w_symbol;
    case A_DOLLAR:
        return a.a_w.w_index == b.a_w.w_index;
    default:
        return true;
    }
}

// The scanner's atom as the host's atom type.
t_atom scanned_atom(memgrid_text::t_token t, const memgrid_text::t_scanner &s)
{
    using memgrid_text::t_token;
    t_atom a;
    SETFLOAT(&a, 0);
    switch (t)
    {
    case t_token::semi: SETSEMI(&a); break;
    case t_token::comma: SETCOMMA(&a); break;
    case t_token::number: SETFLOAT(&a, static_cast<t_float>(s.s_number)); break;
    case t_token::symbol: SETSYMBOL(&a, gensym(s.s_word)); break;
    case t_token::dollar: SETDOLLAR(&a, s.s_dollar); break;
    case t_token::dollsym: SETDOLLSYM(&a, gensym(s.s_word)); break;
    case t_token::end: a.a_type = A_NULL; break;
    }
    return a;
}

// rows + 1 rows (the last one the edit buffer) of columns cells, each
// filled alike
std::vector<std::vector<t_atom>> fresh_rows(int columns, int rows)
{
    std::vector<std::vector<t_atom>> r(static_cast<std::size_t>(rows) + 1,
                                       std::vector<t_atom>(static_cast<std::size_t>(columns)));
    for (std::size_t j = 0; j < r.size(); j++)
        for (std::size_t c = 0; c < r[j].size(); c++)
        {
            r[j][c] = t_atom{};
            SETFLOAT(&r[j][c], static_cast<t_float>(j * 1000 + c) + 0.5f);
        }
    return r;
}

std::string check(t_bankread *x, const std::string &text, int columns, int rows)
{
    const std::size_t length = std::min<std::size_t>(text.size(), INT_MAX);
    t_binbuf *b = binbuf_new();
    binbuf_text(b, text.data(), static_cast<int>(length));
    const int n = binbuf_getnatom(b);
    const t_atom *v = binbuf_getvec(b);
    std::string differ;
    // the atoms
    auto s = memgrid_text::scanner(text.data(), length);
    int i = 0;
    for (;; i++)
    {
        const auto t = memgrid_text::scan(s);
        if (t == memgrid_text::t_token::end || i >= n)
        {
            if (t != memgrid_text::t_token::end || i != n)
                differ = "atom count: host " + std::to_string(n) + ", scanner at least " +
                         std::to_string(i + (t != memgrid_text::t_token::end));
            break;
        }
        const t_atom a = scanned_atom(t, s);
        if (!same_atom(a, v[i]))
        {
            differ = "atom " + std::to_string(i) + ": host " + describe(v[i]) + ", scanner " +
                     describe(a);
            break;
        }
    }
    // the banks
    int items = 0;
    if (differ.empty())
    {
        auto reference = fresh_rows(columns, rows), read = fresh_rows(columns, rows);
        std::vector<t_atom *> table(reference.size());
        t_memgrid &bank = x->x_bank;
        bank.p_columns = columns;
        bank.p_rows = rows;
        bank.p_data = table.data();
        for (std::size_t j = 0; j < table.size(); j++)
            table[j] = reference[j].data();
        items = reference_fromtext(&bank, v, n);
        for (std::size_t j = 0; j < table.size(); j++)
            table[j] = read[j].data();
        const int got = memgrid_fromtext(&bank, text.data(), length);
        bank.p_data = nullptr;
        if (got != items)
            differ = "cells stored: reference " + std::to_string(items) + ", reader " +
                     std::to_string(got);
        for (std::size_t j = 0; differ.empty() && j < table.size(); j++)
            for (std::size_t c = 0; differ.empty() && c < read[j].size(); c++)
                if (!same_atom(reference[j][c], read[j][c]))
                    differ = "row " + std::to_string(j) + " column " + std::to_string(c) +
                             ": reference " + describe(reference[j][c]) + ", reader " +
                             describe(read[j][c]);
    }
    binbuf_free(b);
    if (!differ.empty())
        return "DIFFER " + differ;
    return "same " + std::to_string(n) + " " + std::to_string(items);
}

void bankread_check(t_bankread *x, t_symbol *file, t_floatarg columns, t_floatarg rows)
{
    const int c = ombrel_float_to_int(columns), r = ombrel_float_to_int(rows);
    const std::string path =
        file->s_name[0] == '/' ? file->s_name : std::string(x->x_dir->s_name) + "/" + file->s_name;
    std::ifstream in(path, std::ios::binary);
    if (!in || c < 1 || r < 1)
    {
        post("bankread: DIFFER cannot check %s", file->s_name);
        return;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    post("bankread: %s", check(x, text, c, r).c_str());
}

} // namespace

OMBREL_EXPORT void bankread_setup()
{
    bankread_class = class_new(gensym("bankread"), ombrel_newmethod(bankread_new), nullptr,
                               sizeof(t_bankread), 0, A_NULL);
    class_addmethod(bankread_class, ombrel_method(bankread_check), gensym("check"), A_SYMBOL,
                    A_FLOAT, A_FLOAT, A_NULL);
}
