// The floor of memgrid's interp: the same multiply-adds as a plain loop over
// a bank of bare floats, rows outer, columns inner, no checks.
//     floor <columns> <rows> <repeats>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    const int columns = std::atoi(argv[1]), rows = std::atoi(argv[2]);
    const int repeats = std::atoi(argv[3]);
    std::vector<float> bank(static_cast<std::size_t>(columns) * rows), weights(rows);
    for (std::size_t k = 0; k < bank.size(); k++)
        bank[k] = static_cast<float>(k % 1000) * 0.001f;
    for (int r = 0; r < rows; r++)
        weights[r] = 1.f / static_cast<float>(r + 1);
    std::vector<float> sum(columns);
    float check = 0;
    for (int k = 0; k < repeats; k++)
    {
        for (auto &s : sum)
            s = 0;
        for (int r = rows - 1; r >= 0; r--)
        {
            const float w = weights[r];
            const float *row = &bank[static_cast<std::size_t>(r) * columns];
            for (int c = columns - 1; c >= 0; c--)
                sum[c] = sum[c] + w * row[c];
        }
        check += sum[k % columns];
    }
    std::printf("%g\n", static_cast<double>(check));
    return 0;
}
