// The weighted sums of interp, directly, for every kernel the build has:
// each gives, column by column, the sum a plain loop gives (from the last row
// to the first, in single precision), and "null" where a row holds a symbol.

#include "pdfloat.h"
#include "memgrid/interp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace memgrid_sums;

namespace {

std::uint32_t bits(pdfloat f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

} // namespace

TEST(MemgridInterpSums, EveryKernelGivesThePlainLoopsWords)
{
    std::vector<t_kernel> kernels = {t_kernel::scalar};
#ifdef MEMGRID_INTERP_X86
    kernels.push_back(t_kernel::sse2);
#endif
#ifdef MEMGRID_INTERP_AVX2
    if (__builtin_cpu_supports("avx2"))
        kernels.push_back(t_kernel::avx2);
    else
        ADD_FAILURE() << "this CPU cannot run the AVX2 kernel: it is not tested here";
#endif
    t_symbol sym{}, null{};
    std::mt19937 random(5);
    std::uniform_real_distribution<pdfloat> any(-1e4f, 1e4f);
    // widths around every group size, row counts around the kernels' steps
    for (const int columns : {1, 3, 4, 7, 8, 9, 15, 16, 17, 2047})
        for (const int n : {0, 1, 5, 254})
        {
            std::vector<std::vector<t_atom>> cells(n, std::vector<t_atom>(columns));
            std::vector<const t_atom *> rows(n);
            std::vector<t_float> weights(n);
            for (int u = 0; u < n; u++)
            {
                weights[u] = any(random);
                for (int c = 0; c < columns; c++)
                {
                    // a few symbols, and sums whose order matters
                    if (random() % 97 == 0)
                        SETSYMBOL(&cells[u][c], &sym);
                    else
                        SETFLOAT(&cells[u][c], random() % 5 == 0 ? 1e8f : any(random));
                }
                rows[u] = cells[u].data();
            }
            std::vector<t_atom> expected(columns);
            for (int c = 0; c < columns; c++)
            {
                pdfloat sum = 0;
                bool floats = true;
                for (int u = n - 1; u >= 0; u--)
                {
                    floats = floats && cells[u][c].a_type == A_FLOAT;
                    if (floats)
                        sum = sum + weights[u] * cells[u][c].a_w.w_float;
                }
                if (floats)
                    SETFLOAT(&expected[c], sum);
                else
                    SETSYMBOL(&expected[c], &null);
            }
            for (const t_kernel kernel : kernels)
            {
                std::vector<t_atom> edit(columns);
                for (auto &a : edit)
                    SETSYMBOL(&a, &sym);
                interp(kernel, rows.data(), weights.data(), n, columns, edit.data(), &null);
                for (int c = 0; c < columns; c++)
                {
                    ASSERT_EQ(edit[c].a_type, expected[c].a_type)
                        << static_cast<int>(kernel) << " " << columns << " " << n << " " << c;
                    if (expected[c].a_type == A_FLOAT)
                        ASSERT_EQ(bits(edit[c].a_w.w_float), bits(expected[c].a_w.w_float))
                            << static_cast<int>(kernel) << " " << columns << " " << n << " " << c;
                    else
                        ASSERT_EQ(edit[c].a_w.w_symbol, &null);
                }
            }
        }
}
