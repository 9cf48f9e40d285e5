// The bank text read in one pass: split into atoms and typed exactly as the
// host's own reader (binbuf_text) splits and types Pd message text, one atom
// at a time, straight from the file's buffer.
//
// The host's rules: blanks, tabs, CR and LF separate words; ',' and ';' are
// atoms of their own; a backslash makes the next character part of the word
// (and is dropped); a word ends after MAXPDSTRING characters, the rest of it
// is the next word; '$' followed by a digit, unescaped, makes a dollar ("$3")
// or a dollar symbol ("a$1"); a word that is a number by the grammar of
// reads_as_number is a float, read to double as strtod reads it, then
// rounded to t_float; anything else is a symbol, its name cut at a NUL byte.
#pragma once

#include "m_pd.h"

#include <cstddef>

namespace memgrid_text {

// [-] then digits with an optional '.' and more digits, or '.' and digits,
// then optionally an exponent with an optional sign and digits: the words
// that the host's reader takes for numbers.
inline bool reads_as_number(const char *p, const char *end)
{
    const auto digits = [&p, end] {
        const char *start = p;
        while (p != end && *p >= '0' && *p <= '9')
            p++;
        return p != start;
    };
    if (p != end && *p == '-')
        p++;
    bool mantissa = digits();
    if (p != end && *p == '.')
    {
        p++;
        mantissa = digits() || mantissa;
    }
    if (!mantissa)
        return false;
    if (p != end && (*p == 'e' || *p == 'E'))
    {
        p++;
        if (p != end && (*p == '+' || *p == '-'))
            p++;
        if (!digits())
            return false;
    }
    return p == end;
}

enum class t_token
{
    end,
    semi,
    comma,
    number,  // s_number
    symbol,  // s_word
    dollar,  // s_dollar
    dollsym, // s_word
};

struct t_scanner
{
    const char *s_pos;
    const char *s_end;
    double s_number;
    int s_dollar;
    char s_word[MAXPDSTRING + 1]; // terminated
};

inline t_scanner scanner(const char *text, std::size_t length)
{
    t_scanner s;
    s.s_pos = text;
    s.s_end = text + length;
    s.s_number = 0;
    s.s_dollar = 0;
    s.s_word[0] = 0;
    return s;
}

// The next atom.  Without `values`, only its type: a number is not read and
// a word not copied.
t_token scan(t_scanner &s, bool values = true);

// The number of atoms from here to the end.
int count_rest(t_scanner &s);

} // namespace memgrid_text
