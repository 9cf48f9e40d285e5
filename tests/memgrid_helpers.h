// What the memgrid tests read from a run: probe messages as text, the dirty
// flag as the bang method posts it; and a bank box wired to a probe.
#pragma once

#include "pdtest.h"

#include <string>
#include <vector>

namespace memgrid_test {

using Texts = std::vector<std::string>;

// "selector atoms..." of everything a probe received, in order.
inline Texts texts(const pdtest::RunResult &r, const std::string &tag)
{
    Texts out;
    for (const auto &m : r.messages(tag))
        out.push_back(m.text());
    return out;
}

// The values the bang method posted for the dirty flag, in order.
inline std::vector<int> dirty_flags(const pdtest::RunResult &r)
{
    std::vector<int> out;
    const std::string prefix = ":DIRTY FLAS = ";
    for (const auto &line : r.lines)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(std::stoi(line.substr(prefix.size())));
    return out;
}

// A memgrid box whose outlet goes to [probe tag].
inline int bank(pdtest::Patch &p, const std::string &args, const std::string &tag = "out")
{
    const int m = p.obj("memgrid " + args);
    p.connect(m, 0, p.obj("probe " + tag), 0);
    return m;
}

} // namespace memgrid_test
