// Words of a command line: the host command and paths the build hands the
// tests as one string, and quoting for the shell that starts Pd.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace pdtest {

inline std::vector<std::string> split_words(const std::string &s)
{
    std::vector<std::string> words;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

inline std::string shell_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace pdtest
