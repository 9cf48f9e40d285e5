// memgrid's bank reader: the file's text scanned once, each atom checked and
// stored into the bank as it is found (memgrid/readtext.h has the rules).

#include "memgrid/readtext.h"
#include "memgrid/internal.h"
#include "ombrel.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <system_error>

namespace memgrid_text {

namespace {

// What a byte does in a word: nothing special, ends it (blank, tab, CR, LF,
// ',' or ';'), or may (a backslash, or '$', which only the careful path
// reads).
enum : unsigned char { plain, ender, careful };

struct t_classes
{
    unsigned char c[256];
    constexpr t_classes() : c{}
    {
        for (const char e : {' ', '\t', '\n', '\r', ',', ';'})
            c[static_cast<unsigned char>(e)] = ender;
        c[static_cast<unsigned char>('\\')] = c[static_cast<unsigned char>('$')] = careful;
    }
};

constexpr t_classes classes;

inline unsigned char class_of(char c)
{
    return classes.c[static_cast<unsigned char>(c)];
}

inline bool is_blank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The host reads a number with atof: strtod to double.  from_chars gives the
// same double (both round correctly) without a terminated copy; it declines
// what overflows or underflows, which strtod then reads.
double read_number(t_scanner &s, const char *start, const char *end)
{
#if defined(__cpp_lib_to_chars)
    double d;
    const auto r = std::from_chars(start, end, d);
    if (r.ec == std::errc() && r.ptr == end)
        return d;
#endif
    const auto n = static_cast<std::size_t>(end - start);
    std::memcpy(s.s_word, start, n);
    s.s_word[n] = 0;
    return std::strtod(s.s_word, nullptr);
}

inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The powers of ten that a double holds exactly.
constexpr double exact_powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A number word read as it is matched, in one go: the grammar of
// reads_as_number from `start`, not beyond `limit`.  Returns the end of the
// word when the match is a whole word (an ender or the end of the text
// follows), else null, and leaves the rest to the plain path.  A mantissa of
// up to 19 digits, at most 2^53, times or divided by a power of ten that a
// double holds exactly is one correctly rounded operation on exact values:
// the double that strtod gives.  Other numbers go to read_number.
const char *scan_number(t_scanner &s, const char *start, const char *limit, bool values)
{
    const char *q = start;
    const bool negative = *q == '-';
    q += negative;
    std::uint64_t mantissa = 0;
    int digits = 0, exponent = 0;
    bool lost = false; // more digits than the mantissa holds
    const char *const whole = q;
    for (; q != limit && is_digit(*q); q++)
    {
        if (digits < 19 && (digits || *q != '0'))
            mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0'), digits++;
        else if (digits)
            lost = true, exponent++;
    }
    bool seen = q != whole;
    if (q != limit && *q == '.')
    {
        const char *const fraction = ++q;
        for (; q != limit && is_digit(*q); q++)
        {
            if (digits < 19 && (digits || *q != '0'))
                mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0'), digits++,
                exponent--;
            else if (digits)
                lost = true;
            else
                exponent--;
        }
        seen = seen || q != fraction;
    }
    if (!seen)
        return nullptr;
    if (q != limit && (*q == 'e' || *q == 'E'))
    {
        q++;
        const bool down = q != limit && *q == '-';
        q += q != limit && (*q == '+' || *q == '-');
        const char *const first = q;
        int e = 0;
        for (; q != limit && is_digit(*q); q++)
            if (e < 100000)
                e = e * 10 + (*q - '0');
        if (q == first)
            return nullptr;
        exponent += down ? -e : e;
    }
    if (q != s.s_end && (q == limit || class_of(*q) != ender))
        return nullptr;
    if (values)
    {
        if (!lost && mantissa <= (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22)
        {
            const auto m = static_cast<double>(mantissa);
            const double d = exponent < 0 ? m / exact_powers[-exponent] : m * exact_powers[exponent];
            s.s_number = negative ? -d : d;
        }
        else
            s.s_number = read_number(s, start, q);
    }
    return q;
}

// A word with a backslash or '$' in it, read character by character as the
// host reads every word; such a word is never a number.
t_token scan_careful(t_scanner &s, const char *t, bool values)
{
    char *b = s.s_word;
    char *const eb = s.s_word + MAXPDSTRING;
    const char *const end = s.s_end;
    bool slash = false, dollar = false;
    do
    {
        const char c = *b = *t++;
        const bool lastslash = slash;
        slash = c == '\\';
        if (!lastslash && c == '$' && t != end && *t >= '0' && *t <= '9')
            dollar = true;
        if (!slash)
            b++;
        else if (lastslash)
        {
            b++;
            slash = false;
        }
    } while (t != end && b != eb && (slash || class_of(*t) != ender));
    *b = 0;
    s.s_pos = t;
    if (!dollar)
        return t_token::symbol;
    // "$" and digits alone is a dollar, any other word with one a dollar symbol
    bool index = s.s_word[0] == '$';
    for (const char *p = s.s_word + 1; index && *p; p++)
        index = *p >= '0' && *p <= '9';
    if (!index)
        return t_token::dollsym;
    if (values)
        s.s_dollar = std::atoi(s.s_word + 1);
    return t_token::dollar;
}

} // namespace

t_token scan(t_scanner &s, bool values)
{
    const char *p = s.s_pos;
    const char *const end = s.s_end;
    while (p != end && is_blank(*p))
        p++;
    if (p == end)
    {
        s.s_pos = p;
        return t_token::end;
    }
    if (*p == ';' || *p == ',')
    {
        s.s_pos = p + 1;
        return *p == ';' ? t_token::semi : t_token::comma;
    }
    // a plain word: up to the next ender, and at most MAXPDSTRING characters
    const char *const start = p;
    const char *const limit =
        end - start > MAXPDSTRING ? start + MAXPDSTRING : end;
    if (is_digit(*p) || *p == '-' || *p == '.')
        if (const char *q = scan_number(s, start, limit, values))
        {
            s.s_pos = q;
            return t_token::number;
        }
    unsigned char k = plain;
    while (p != limit && (k = class_of(*p)) == plain)
        p++;
    if (p != limit && k == careful)
        return scan_careful(s, start, values);
    s.s_pos = p;
    if (reads_as_number(start, p))
    {
        if (values)
            s.s_number = read_number(s, start, p);
        return t_token::number;
    }
    if (values)
    {
        // a NUL byte ends the name, as it ends the host's
        const auto n = static_cast<std::size_t>(p - start);
        std::memcpy(s.s_word, start, n);
        s.s_word[n] = 0;
    }
    return t_token::symbol;
}

int count_rest(t_scanner &s)
{
    int n = 0;
    while (scan(s, false) != t_token::end)
        n++;
    return n;
}

} // namespace memgrid_text

// Checks the header and stores the cells row after row, counting cells (the
// commas only end the lines).  Returns the cells stored, 0 on refusal; what
// was stored before an abort stays.
int memgrid_fromtext(t_memgrid *x, const char *text, std::size_t length)
{
    using memgrid_text::t_token;
    auto s = memgrid_text::scanner(text, length);
    // the header: "memgrid", COLUMNcount, ROWcount and a comma
    t_token head[4];
    double counts[2] = {0, 0};
    bool tag = false;
    int n = 0;
    for (; n < 4; n++)
    {
        head[n] = memgrid_text::scan(s);
        if (head[n] == t_token::end)
            break;
        if (n == 0)
            tag = head[0] == t_token::symbol && !std::strcmp(s.s_word, "memgrid");
        else if (n < 3)
            counts[n - 1] = s.s_number;
    }
    if (n < 1 || !tag)
    {
        pd_error(x, "memgrid_fromtext: bad file format: item one must be the symbol 'memgrid");
        return 0;
    }
    if (n < 3 || head[1] != t_token::number || head[2] != t_token::number)
    {
        pd_error(x, "memgrid_fromtext: bad file format: item two and three must be COLUMNcount and ROWcount");
        return 0;
    }
    const int columns = ombrel_float_to_int(static_cast<t_float>(counts[0]));
    const int rows = ombrel_float_to_int(static_cast<t_float>(counts[1]));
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
    if (n < 4 || head[3] != t_token::comma)
    {
        pd_error(x, "memgrid_fromtext: bad file format: comma expected after third item");
        return 0;
    }
    int rowpos = 0, columnpos = 0, items = 0;
    t_atom *row = x->p_data[0]; // rowpos == p_rows is the edit buffer
    for (int i = 4;; i++)
    {
        const t_token t = memgrid_text::scan(s);
        if (t == t_token::number || t == t_token::symbol)
        {
            if (t == t_token::number)
                SETFLOAT(&row[columnpos], static_cast<t_float>(s.s_number));
            else
                SETSYMBOL(&row[columnpos], gensym(s.s_word));
            items++;
            if (++columnpos == x->p_columns)
            {
                columnpos = 0;
                if (++rowpos > x->p_rows)
                {
                    const int atoms = i + 1 + memgrid_text::count_rest(s);
                    bug("memgrid_fromtext: rowpos=%d x->p_rows=%d  items=%d  argc=%d", rowpos,
                        x->p_rows, i, atoms);
                    pd_error(x, "memgrid_fromtext: rowpos greater than x->p_rows:  aborting");
                    return 0;
                }
                row = x->p_data[rowpos];
            }
        }
        else if (t == t_token::comma)
        {
            if (columnpos != 0)
                post("memgrid_fromtext: warning: unexpected comma found in column %d row %d",
                     columnpos, rowpos);
        }
        else if (t == t_token::end)
            break;
        else
            post("memgrid_fromtext: warning: strange token found in at column %d, row %d of file",
                 columnpos, rowpos);
    }
    return items;
}
