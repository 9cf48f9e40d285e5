// fuzzrss: test-only object; a bang prints the process's resident memory
// and the logical time:
//     rss <kilobytes> @ <ms since load>

#include "ombrel.h"

#include <cstdio>
#include <unistd.h>

namespace {

t_class *fuzzrss_class;

struct t_fuzzrss
{
    t_object x_obj;
};

void *fuzzrss_new()
{
    return pd_new(fuzzrss_class);
}

void fuzzrss_bang(t_fuzzrss *)
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = -1;
        std::fclose(f);
    }
    post("rss %ld @ %.9g", resident * (sysconf(_SC_PAGESIZE) / 1024), clock_gettimesince(0));
}

} // namespace

OMBREL_EXPORT void fuzzrss_setup()
{
    fuzzrss_class = class_new(gensym("fuzzrss"), ombrel_newmethod(fuzzrss_new), nullptr,
                              sizeof(t_fuzzrss), 0, A_NULL);
    class_addbang(fuzzrss_class, ombrel_method(fuzzrss_bang));
}
