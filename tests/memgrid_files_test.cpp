// memgrid's bank files in the real host: the text written, the round trip
// with its types, the reader's checks on malformed files, the path rule, the
// dirty flag around loads and saves, and writes that fail without harm.

#include "memgrid_helpers.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using pdtest::Patch;
using pdtest::RunResult;
using namespace memgrid_test;

namespace {

void put_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string get_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// "dump r" for rows first..last (-1: the edit buffer, as "dump")
std::string dump_rows(int first, int last)
{
    std::string m;
    for (int r = first; r <= last; r++)
        m += (m.empty() ? "" : ", ") + (r < 0 ? std::string("dump") : "dump " + std::to_string(r));
    return m;
}

// Console lines of the reader and writer, in order.
Texts file_lines(const RunResult &r)
{
    Texts out;
    for (const auto &line : r.lines)
        if (line.find("memgrid_") != std::string::npos)
            out.push_back(line);
    return out;
}

// Every cell of a 3 x 2 bank and its edit buffer, column by column.
Texts cells(const std::vector<Texts> &rows)
{
    Texts out;
    for (const auto &row : rows)
        for (std::size_t c = 0; c < row.size(); c++)
            out.push_back("list " + std::to_string(c) + " " + row[c]);
    return out;
}

const std::string example = "memgrid 3 2,\nuntitled_0 0 0.5,\nfoo 1 2,\n";

} // namespace

TEST(MemgridFiles, WritesPdMessageTextAndReadsItBack)
{
    Patch p;
    const int a = bank(p, "3 2", "a");
    const int b = bank(p, "3 2", "b");
    p.at_load(a, 0, "set 1 0 0 0.5, set 0 1 foo 1 2, write bank.txt, bang");
    p.at_load(b, 0, "db 1 0, read bank.txt, bang, " + dump_rows(0, 1));
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(get_file(p.dir() + "/bank.txt"), example);
    EXPECT_EQ(file_lines(r), (Texts{"memgrid_write:wrote file bank.txt",
                                    "memgrid_fromfile: 6 items read from file bank.txt"}));
    EXPECT_EQ(texts(r, "b"), cells({{"symbol untitled_0", "0", "0.5"}, {"symbol foo", "1", "2"}}));
    EXPECT_EQ(dirty_flags(r), (std::vector<int>{0, 0}));
    // only the bank file is left in the folder
    int files = 0;
    for (const auto &entry : fs::directory_iterator(p.dir()))
        files += entry.path().filename() != "test.pd";
    EXPECT_EQ(files, 1);
}

TEST(MemgridFiles, EveryCellReadsBackWithItsTypeAndValue)
{
    // Cells that the host's own writer would change: floats beyond six
    // digits, infinities, symbols that look like numbers, symbols holding
    // blanks, separators, backslashes and dollars.
    const std::string text = "memgrid 4 3,\n"
                             "\\1 \\-2.5 \\1e5 a\\ b,\n"
                             "x\\;y c\\,d \\\\ \\$1,\n"
                             "0.12345679 1e-20 1e+39 -1e+39,\n";
    Patch p;
    put_file(p.dir() + "/in.txt", text);
    const int a = bank(p, "4 3", "a");
    const int b = bank(p, "4 3", "b");
    p.at_load(a, 0, "read in.txt, write out.txt, " + dump_rows(0, 2));
    p.at_load(b, 0, "read out.txt, " + dump_rows(0, 2));
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(get_file(p.dir() + "/out.txt"), text);
#if PD_FLOATSIZE == 64
    // Pd64 reads each text as its nearest double, and writes it back as the
    // same text: 1e+39, the single-precision writer's infinity, is 1e39 there
    const Texts numbers = {"list 0 0.12345679", "list 1 9.9999999999999995e-21",
                           "list 2 9.9999999999999994e+38", "list 3 -9.9999999999999994e+38"};
#else
    const Texts numbers = {"list 0 0.123456791", "list 1 9.99999968e-21", "list 2 inf",
                           "list 3 -inf"};
#endif
    Texts expected = {"list 0 symbol 1",   "list 1 symbol -2.5", "list 2 symbol 1e5",
                      "list 3 symbol a\\ b", "list 0 symbol x\\;y", "list 1 symbol c\\,d",
                      "list 2 symbol \\\\", "list 3 symbol \\$1"};
    expected.insert(expected.end(), numbers.begin(), numbers.end());
    EXPECT_EQ(texts(r, "a"), expected);
    EXPECT_EQ(texts(r, "b"), expected);
}

TEST(MemgridFiles, EmptySymbolKeepsTheCellsAfterItInPlace)
{
    Patch p;
    const int m = bank(p, "3 1");
    const int sym = p.obj("symbol");
    const int prepend = p.obj("list prepend set 0 0");
    const int trim = p.obj("list trim");
    p.connect(sym, 0, prepend, 0);
    p.connect(prepend, 0, trim, 0);
    p.connect(trim, 0, m, 0);
    p.at_load(m, 0, "set 1 0 7 8");
    p.at_load(sym, 0, "bang");
    p.at_load(m, 0, "write bank, read bank, dump 0");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(get_file(p.dir() + "/bank"), "memgrid 3 1,\n\"\" 7 8,\n");
    EXPECT_EQ(texts(r, "out"), (Texts{"list 0 symbol \"\"", "list 1 7", "list 2 8"}));
}

TEST(MemgridFiles, MalformedFilesAreRefusedOrReadAsFarAsTheyGo)
{
    // Read into a 3 x 2 bank whose rows hold a b c and d e f and whose edit
    // buffer holds g h i; then every row and the edit buffer are dumped.
    struct Case
    {
        std::string name, text;
        Texts lines;                    // console lines of the reader
        std::vector<Texts> rows;        // rows 0, 1 and the edit buffer after
    };
    const std::vector<Texts> unchanged = {{"symbol a", "symbol b", "symbol c"},
                                          {"symbol d", "symbol e", "symbol f"},
                                          {"symbol g", "symbol h", "symbol i"}};
    const auto refused = [](const std::string &error) {
        return Texts{"error: memgrid_fromtext: " + error,
                     "memgrid_fromfile: 0 items read from file bank"};
    };
    const std::string tag = "bad file format: item one must be the symbol 'memgrid";
    const std::string counts =
        "bad file format: item two and three must be COLUMNcount and ROWcount";
    const std::string values =
        "bad value(s) for item two and/or three (COLUMNcount and/or ROWcount)";
    const std::string comma = "bad file format: comma expected after third item";
    for (const auto &c : std::vector<Case>{
             {"no tag", "3 2,\n1 2 3,\n", refused(tag), unchanged},
             {"other tag", "memgrit 3 2,\n1 2 3,\n", refused(tag), unchanged},
             {"empty file", "", refused(tag), unchanged},
             {"tag only", "memgrid", refused(counts), unchanged},
             {"symbol count", "memgrid three 2,\n1 2 3,\n", refused(counts), unchanged},
             {"symbol rows", "memgrid 3 two,\n1 2 3,\n", refused(counts), unchanged},
             {"zero columns", "memgrid 0 2,\n", refused(values), unchanged},
             {"rows below 1", "memgrid 3 0.9,\n1 2 3,\n", refused(values), unchanged},
             {"negative rows", "memgrid 3 -2,\n1 2 3,\n", refused(values), unchanged},
             {"wrong columns", "memgrid 4 2,\n1 2 3 4,\n",
              refused("bad file format: wrong no. of columns (4) in file"), unchanged},
             {"huge columns", "memgrid 1e+39 2,\n",
              refused("bad file format: wrong no. of columns (2147483647) in file"), unchanged},
             {"no header comma", "memgrid 3 2 1 2 3,\n", refused(comma), unchanged},
             {"header semicolon", "memgrid 3 2;\n1 2 3,\n", refused(comma), unchanged},
             {"header alone", "memgrid 3 2,\n",
              {"memgrid_fromfile: 0 items read from file bank"}, unchanged},
             {"fewer rows", "memgrid 3 100,\n1 2 3,\n",
              {"memgrid_fromfile: 3 items read from file bank"},
              {{"1", "2", "3"}, unchanged[1], unchanged[2]}},
             {"truncated row", "memgrid 3 2,\n1 2 3,\n4 5",
              {"memgrid_fromfile: 5 items read from file bank"},
              {{"1", "2", "3"}, {"4", "5", "symbol f"}, unchanged[2]}},
             {"stray comma", "memgrid 3 2,\n1, 2 3,\n4 5 6,\n",
              {"memgrid_fromtext: warning: unexpected comma found in column 1 row 0",
               "memgrid_fromfile: 6 items read from file bank"},
              {{"1", "2", "3"}, {"4", "5", "6"}, unchanged[2]}},
             {"semicolon and dollars", "memgrid 3 2,\n1 ; 2 3,\n4 $1 5 a$2 6,\n",
              {"memgrid_fromtext: warning: strange token found in at column 1, row 0 of file",
               "memgrid_fromtext: warning: strange token found in at column 1, row 1 of file",
               "memgrid_fromtext: warning: strange token found in at column 2, row 1 of file",
               "memgrid_fromfile: 6 items read from file bank"},
              {{"1", "2", "3"}, {"4", "5", "6"}, unchanged[2]}},
             {"extra row incomplete", "memgrid 3 2,\n1 2 3,\n4 5 6,\n7 8",
              {"memgrid_fromfile: 8 items read from file bank"},
              {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "symbol i"}}},
             {"extra rows", "memgrid 3 4,\n1 2 3,\n4 5 6,\n7 8 9,\n10 11 12,\n",
              {"error: consistency check failed: memgrid_fromtext: rowpos=3 x->p_rows=2  "
               "items=14  argc=20",
               "error: memgrid_fromtext: rowpos greater than x->p_rows:  aborting",
               "memgrid_fromfile: 0 items read from file bank"},
              {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}}},
         })
    {
        Patch p;
        put_file(p.dir() + "/bank", c.text);
        const int m = bank(p, "3 2");
        p.at_load(m, 0, "set 0 0 a b c, set 0 1 d e f, put 0 g h i, read bank, bang, " +
                            dump_rows(0, 1) + ", dump");
        const auto r = p.run_blocks(1);
        EXPECT_EQ(file_lines(r), c.lines) << c.name << "\n" << r.console;
        EXPECT_EQ(texts(r, "out"), cells(c.rows)) << c.name;
        // the flag is cleared by every file that could be read
        EXPECT_EQ(dirty_flags(r), std::vector<int>{0}) << c.name;
    }
}

TEST(MemgridFiles, EveryWordIsReadAsTheHostReadsIt)
{
    // One word per row of a 1-column bank, each followed by a comma, CR LF
    // line ends: what each word becomes.
    struct Case
    {
        std::string word;
        Texts cells;
    };
    const std::string ones(1000, '1');
    // Pd64 cells are doubles, printed with 17 digits
    constexpr bool wide = sizeof(pdfloat) == 8;
    const std::vector<Case> cases = {
        {"0.1", {wide ? "0.10000000000000001" : "0.100000001"}},
        // a decimal between the midpoint of 1 and the float above it and
        // half a double's step higher: to double it is the midpoint itself,
        // which rounds to 1 (in one step it would round up); Pd64 keeps the
        // nearest double
        {"1.00000005960464478", {wide ? "1.0000000596046448" : "1"}},
        {"1.", {"1"}},
        {".5", {"0.5"}},
        {"-.5", {"-0.5"}},
        {"1E3", {"1000"}},
        {"-0", {"-0"}},
        {"1e39", {wide ? "9.9999999999999994e+38" : "inf"}},
        {"-1e400", {"-inf"}},
        {"1e-400", {"0"}},
        {"-1e-400", {"-0"}},
        // a word ends after 1000 characters, and the rest is the next one
        {ones + "23", {"inf", "23"}},
        {"1e", {"symbol 1e"}},
        {"+1", {"symbol +1"}},
        {"1.2.3", {"symbol 1.2.3"}},
        {"-", {"symbol -"}},
        {"nan", {"symbol nan"}},
        {std::string("ab\0cd", 5), {"symbol ab"}},
        {std::string("12\0", 3), {"symbol 12"}},
        {"a\\ b", {"symbol a\\ b"}},
        {"\\$1", {"symbol \\$1"}},
        {"$1 a$1 ;", {}},
        {"x$", {"symbol x$"}},
    };
    std::string text = "memgrid 1 " + std::to_string(cases.size() + 1) + ",\r\n";
    Texts expected;
    for (const auto &c : cases)
    {
        text += c.word + ",\r\n";
        for (const auto &cell : c.cells)
            expected.push_back("list 0 " + cell);
    }
    const int rows = static_cast<int>(expected.size());
    Patch p;
    put_file(p.dir() + "/words", text);
    const int m = bank(p, "1 " + std::to_string(rows));
    p.at_load(m, 0, "read words, " + dump_rows(0, rows - 1));
    // and the host's own reader gives the same atoms and the same bank
    p.at_load(p.obj("bankread"), 0, "check words 1 " + std::to_string(rows));
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(texts(r, "out"), expected);
    EXPECT_TRUE(r.console.find("bankread: same ") != std::string::npos) << r.console;
}

TEST(MemgridFiles, RandomBytesNeverWriteOutsideTheBank)
{
    std::mt19937 random(12345);
    for (int k = 0; k < 6; k++)
    {
        std::string text = k % 2 ? "memgrid 3 2,\n" : "";
        for (int i = 0; i < 3000; i++)
            text += static_cast<char>(random() & 0xff);
        Patch p;
        put_file(p.dir() + "/bank", text);
        const int m = bank(p, "3 2");
        p.at_load(m, 0, "read bank, " + dump_rows(-1, 1));
        const auto r = p.run_blocks(1);
        EXPECT_EQ(r.status, 0) << k << "\n" << r.console;
        for (const auto &line : r.errors())
            EXPECT_EQ(line.rfind("error: memgrid_fromtext: ", 0) == 0 ||
                          line.rfind("error: consistency check failed: memgrid_fromtext", 0) == 0,
                      true)
                << line;
        EXPECT_EQ(texts(r, "out").size(), 9u) << r.console;
    }
}

TEST(MemgridFiles, MissingFilesAreReportedByReadOnly)
{
    Patch p;
    const int m = bank(p, "3 2 nobank");
    p.at_load(m, 0, "db 1 0, read nofile, bang");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(file_lines(r), Texts{"warning: memgrid_fromfile:nofile not found"});
    EXPECT_EQ(dirty_flags(r), std::vector<int>{1});
}

TEST(MemgridFiles, EveryNewBoxOfANameLoadsTheFileIntoTheSharedBank)
{
    Patch p;
    put_file(p.dir() + "/bank", example);
    const int a = bank(p, "3 2 bank", "a");
    p.at_load(a, 0, "dump 1, list 1 1 99, bang");
    // a second box of the name, made later, loads the file again
    p.raw("#N canvas 0 0 300 200 sub 0;\n#X restore 300 10 pd sub;");
    p.send_at_block(1, "; pd-sub obj 10 10 memgrid 3 2 bank");
    p.at_block(2, a, 0, "bang, list 1 1");
    const auto r = p.run_blocks(3);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(r.count("memgrid_fromfile: 6 items read from file bank"), 2) << r.console;
    EXPECT_EQ(texts(r, "a"), (Texts{"list 0 symbol foo", "list 1 1", "list 2 2", "list 1 1"}));
    EXPECT_EQ(dirty_flags(r), (std::vector<int>{1, 0}));
}

TEST(MemgridFiles, RelativeNamesAreBesideThePatchAndAbsoluteOnesAsGiven)
{
    Patch p;
    fs::create_directory(p.dir() + "/sub");
    const std::string absolute = p.dir() + "/sub/abs";
    const int m = bank(p, "3 2");
    p.at_load(m, 0, "write rel, write sub/rel, write " + absolute);
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_TRUE(r.has_line("memgrid_write:wrote file " + absolute)) << r.console;
    for (const std::string name : {"/rel", "/sub/rel", "/sub/abs"})
        EXPECT_EQ(get_file(p.dir() + name).substr(0, 13), "memgrid 3 2,\n") << name;
}

TEST(MemgridFiles, NamesLongerThanAnyFixedBufferWork)
{
    if (pdtest::windows_host)
        GTEST_SKIP() << "a Windows host opens no path longer than MAX_PATH";
    Patch p;
    std::string dir = p.dir();
    for (int k = 0; k < 3; k++)
        dir += "/" + std::string(200, static_cast<char>('a' + k));
    fs::create_directories(dir);
    const std::string name = dir + "/" + std::string(240, 'b');
    // well past 256, within what one atom of a patch file can hold
    ASSERT_GT(name.size(), 800u);
    ASSERT_LT(name.size(), 1000u);
    const int a = bank(p, "3 2", "a");
    const int b = bank(p, "3 2", "b");
    p.at_load(a, 0, "set 0 1 foo 1 2, write " + name);
    p.at_load(b, 0, "read " + name + ", dump 1");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_TRUE(r.has_line("memgrid_write:wrote file " + name));
    EXPECT_EQ(texts(r, "b"), (Texts{"list 0 symbol foo", "list 1 1", "list 2 2"}));
}

TEST(MemgridFiles, FailedWritesReportKeepTheFlagAndLeaveTheOldFile)
{
    Patch p;
    put_file(p.dir() + "/plain", "not a folder");
    fs::create_directory(p.dir() + "/folder");
    put_file(p.dir() + "/folder/keep", "kept");
    const int m = bank(p, "3 2");
    p.at_load(m, 0, "db 1 0, write nowhere/bank, write plain/bank, write folder, bang");
    const auto r = p.run_blocks(1);
    EXPECT_EQ(r.errors(), (Texts{"error: memgrid_saveto: couldn't write nowhere/bank",
                                 "error: memgrid_saveto: couldn't write plain/bank",
                                 "error: memgrid_saveto: couldn't write folder"}));
    EXPECT_EQ(dirty_flags(r), std::vector<int>{1});
    EXPECT_EQ(get_file(p.dir() + "/plain"), "not a folder");
    EXPECT_EQ(get_file(p.dir() + "/folder/keep"), "kept");
    // nothing half-written is left behind
    int files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(p.dir()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 3); // test.pd, plain, folder/keep
}

namespace {

// FNV-1a, 64 bits: a fingerprint of a file's exact bytes.
std::uint64_t fingerprint(const std::string &bytes)
{
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

float from_bits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Floats of every kind, each given to the reader as the 17 digits of its
// double, so that every one arrives exactly: seeded random bit patterns over
// the whole normal range, the powers of two and their neighbours (where the
// gap below is half the gap above), integers around 2^24, decimals
// of every length, and the floats where the host's double rounding matters.
std::vector<float> float_zoo()
{
    std::vector<float> v;
    std::mt19937 random(2026);
    for (int i = 0; i < 3000; i++)
    {
        const float f = from_bits(static_cast<std::uint32_t>(random()));
        if (std::isnormal(f))
            v.push_back(f);
    }
    for (int e = -125; e <= 127; e++)
    {
        const float f = std::ldexp(1.0f, e);
        v.insert(v.end(), {f, std::nextafter(f, 0.0f), std::nextafter(f, INFINITY), -f});
    }
    for (std::uint32_t bits : {0x800000u, 0x800001u, 0x7f7fffffu, 0x7f7ffffeu, 0x80000000u})
        v.push_back(from_bits(bits));
    for (int i = 16777200; i < 16777240; i += 3)
        v.push_back(static_cast<float>(i));
    for (int i = 1; i < 400; i += 7)
        v.insert(v.end(), {i / 1000.0f, i / 3.0f, i * 1e-7f, i * 123456.7f, 1.0f / i});
    // the two positive floats whose shortest digits, read as a double and
    // then as a float, give the other one
    for (std::uint32_t bits : {0x15ae43fdu, 0x15ae43feu, 0x95ae43fdu, 0x95ae43feu})
        v.push_back(from_bits(bits));
    return v;
}

std::string digits17(double f)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(f));
    return buf;
}

} // namespace

// The exact bytes of a bank file, for cells of every kind.  A change in how
// the writer formats anything shows here.
TEST(MemgridFiles, WrittenBytesArePinned)
{
    // A small bank in full: shortest floats, integers, huge and tiny values,
    // negative zero, infinities, a NaN, symbols that need a backslash, the
    // empty symbol.  (The host flushes subnormals to zero wherever they
    // arise, in its parser and its arithmetic alike; on arm64 that includes
    // a decimal just below the smallest normal float, so the one here lies
    // just above it.)
    {
        Patch p;
        put_file(p.dir() + "/in", "memgrid 8 3,\n0 0 0 0 0 0 0 0,\n0 0 0 0 0 0 0 0,\n"
                                  "a\\ b c\\;d e\\,f \\\\ \\$1 \\1e5 x \\-3,\n");
        const int m = bank(p, "8 3");
        // a value at the inlet of `source` becomes "set c r <value>" to the bank
        const auto cell = [&](const std::string &source, int c, int r) {
            const int from = p.obj(source);
            const int prepend = p.obj("list prepend set " + std::to_string(c) + " " +
                                      std::to_string(r));
            const int trim = p.obj("list trim");
            p.connect(from, 0, prepend, 0);
            p.connect(prepend, 0, trim, 0);
            p.connect(trim, 0, m, 0);
            return from;
        };
        const int empty = cell("symbol", 5, 2);
#if PD_FLOATSIZE == 64
        // Pd64: the shortest texts of the doubles, and its infinities
        const int nan = cell("- 1e+309", 6, 2); // inf - inf
        p.at_load(m, 0, "read in");
        p.at_load(m, 0, "set 0 0 0.1 0.5 -0 100000 1e+06 16777217 1.7976931348623157e+308 "
                        "2.2250738585072014e-308");
        p.at_load(m, 0, "set 0 1 -2.5e-07 123456.789 0.000123 1e+309 -1e+309 0.30000000000000004 "
                        "1e+300 7");
        p.at_load(empty, 0, "bang");
        p.at_load(nan, 0, "1e+309");
        p.at_load(m, 0, "write bank");
        const auto r = p.run_blocks(1);
        EXPECT_TRUE(r.errors().empty()) << r.console;
        EXPECT_EQ(get_file(p.dir() + "/bank"),
                  "memgrid 8 3,\n"
                  "0.1 0.5 -0 100000 1e+06 16777217 1.7976931348623157e+308 2.2250738585072014e-308,\n"
                  "-2.5e-07 123456.789 0.000123 1e+309 -1e+309 0.30000000000000004 1e+300 7,\n"
                  "a\\ b c\\;d e\\,f \\\\ \\$1 \"\" nan \\-3,\n");
#else
        const int nan = cell("- 1e+39", 6, 2); // inf - inf
        p.at_load(m, 0, "read in");
        p.at_load(m, 0, "set 0 0 0.1 0.5 -0 100000 1e+06 16777217 3.4028235e+38 1.1754944e-38");
        p.at_load(m, 0, "set 0 1 -2.5e-07 123456.789 0.000123 1e+39 -1e+39 2e-38 1e+30 7");
        p.at_load(empty, 0, "bang");
        p.at_load(nan, 0, "1e+39");
        p.at_load(m, 0, "write bank");
        const auto r = p.run_blocks(1);
        EXPECT_TRUE(r.errors().empty()) << r.console;
        EXPECT_EQ(get_file(p.dir() + "/bank"),
                  "memgrid 8 3,\n"
                  "0.1 0.5 -0 100000 1e+06 16777216 3.4028235e+38 1.1754944e-38,\n"
                  "-2.5e-07 123456.79 0.000123 1e+39 -1e+39 2e-38 1e+30 7,\n"
                  "a\\ b c\\;d e\\,f \\\\ \\$1 \"\" nan \\-3,\n");
#endif
    }
    // Thousands of floats, by their fingerprint.
    {
        const std::vector<float> zoo = float_zoo();
        const int columns = 2047;
        const int rows = static_cast<int>((zoo.size() + columns - 1) / columns);
        std::string text = "memgrid " + std::to_string(columns) + " " + std::to_string(rows) + ",\n";
        for (std::size_t i = 0; i < static_cast<std::size_t>(rows * columns); i++)
            text += (i < zoo.size() ? digits17(zoo[i]) : "0") + ((i + 1) % columns ? " " : ",\n");
        Patch p;
        put_file(p.dir() + "/in", text);
        const int m = bank(p, std::to_string(columns) + " " + std::to_string(rows));
        p.at_load(m, 0, "read in, write out");
        const auto r = p.run_blocks(1);
        EXPECT_TRUE(r.errors().empty()) << r.console;
        const std::string out = get_file(p.dir() + "/out");
        EXPECT_EQ(out.substr(0, 16), "memgrid 2047 " + std::to_string(rows) + ",\n");
#if PD_FLOATSIZE == 64
        // the same texts read as doubles: each written as the shortest text
        // of its double
        EXPECT_EQ(fingerprint(out), 1095428245193542327ull) << zoo.size() << " floats";
#else
        EXPECT_EQ(fingerprint(out), 11534043384619051225ull) << zoo.size() << " floats";
#endif
    }
}

#if PD_FLOATSIZE == 64
// A bank written by Pd64 reads back as the same doubles: seeded random bit
// patterns over the whole normal range of doubles, given to the reader as
// their 17 digits, written, read by another bank and written again.
TEST(MemgridFiles, DoublesReadBackAsTheSameDoubles)
{
    std::mt19937_64 random(2026);
    std::vector<double> values;
    while (values.size() < 600)
    {
        const std::uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isnormal(d))
            values.push_back(d);
    }
    const int columns = 200, rows = 3;
    std::string text = "memgrid 200 3,\n";
    for (std::size_t i = 0; i < values.size(); i++)
        text += digits17(values[i]) + ((i + 1) % columns ? " " : ",\n");
    Patch p;
    put_file(p.dir() + "/in", text);
    const int a = bank(p, "200 3", "a");
    const int b = bank(p, "200 3", "b");
    p.at_load(a, 0, "read in, write out");
    p.at_load(b, 0, "read out, write again, " + dump_rows(0, rows - 1));
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    const std::string out = get_file(p.dir() + "/out");
    EXPECT_EQ(get_file(p.dir() + "/again"), out);
    EXPECT_LT(out.size(), text.size()); // shorter texts than 17 digits where they suffice
    Texts want;
    for (std::size_t i = 0; i < values.size(); i++)
        want.push_back("list " + std::to_string(i % columns) + " " + digits17(values[i]));
    EXPECT_EQ(texts(r, "b"), want);
}
#endif

TEST(MemgridFiles, OnlyRegularFilesAreRead)
{
    // A device that never ends, a FIFO with no writer (which must not block
    // the host) and a folder are all "not found", and change nothing.
    Patch p;
    p.timeout(30);
    const std::string fifo = p.dir() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(p.dir() + "/folder");
    const int m = bank(p, "3 1");
    p.at_load(m, 0, "set 0 0 a b c, read /dev/zero, read " + fifo + ", read folder, bang, dump 0");
    const auto r = p.run_blocks(1);
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(file_lines(r), (Texts{"warning: memgrid_fromfile:/dev/zero not found",
                                    "warning: memgrid_fromfile:" + fifo + " not found",
                                    "warning: memgrid_fromfile:folder not found"}));
    EXPECT_EQ(dirty_flags(r), std::vector<int>{1});
    EXPECT_EQ(texts(r, "out"), cells({{"symbol a", "symbol b", "symbol c"}}));
}

TEST(MemgridFiles, LinksAreWrittenThrough)
{
    if (pdtest::windows_host)
        GTEST_SKIP() << "on Windows the writer puts a new file in the old one's place";
    // a second name of the file (hard link) and a link to a file not made
    // yet both end up naming the new bank, as with the host's own writer
    Patch p;
    put_file(p.dir() + "/file", "old");
    fs::create_hard_link(p.dir() + "/file", p.dir() + "/other-name");
    fs::create_symlink("later", p.dir() + "/dangling");
    const int m = bank(p, "3 1");
    p.at_load(m, 0, "set 0 0 new 1 2, write file, write dangling");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    const std::string bank = "memgrid 3 1,\nnew 1 2,\n";
    EXPECT_EQ(get_file(p.dir() + "/other-name"), bank);
    EXPECT_EQ(fs::hard_link_count(p.dir() + "/file"), 2u);
    EXPECT_TRUE(fs::is_symlink(p.dir() + "/dangling"));
    EXPECT_EQ(get_file(p.dir() + "/later"), bank);
}
