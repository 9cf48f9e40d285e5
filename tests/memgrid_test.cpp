// memgrid in the real host: creation and its refusals, banks shared by name
// and given back, cell editing with clamping, the row output rule, the dirty
// flag.

#include "memgrid_helpers.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using pdtest::Patch;
using pdtest::RunResult;
using namespace memgrid_test;

namespace {

// Probe lines of several probes in the order they were printed, as
// "tag: selector atoms...".
Texts interleaved(const RunResult &r, const Texts &tags)
{
    Texts out;
    // Lines form the outer loop, so the result keeps the order of printing whatever order the tags
    // are given in. The match includes ": ", which keeps "ctl-1" from also taking the lines of a
    // tag such as "ctl-10". What follows the last " @ " is cut off; a line without that mark is
    // kept whole.
    for (const auto &line : r.lines)
        for (const auto &tag : tags)
            if (line.rfind(tag + ": ", 0) == 0)
                out.push_back(line.substr(0, line.rfind(" @ ")));
    return out;
}

// "list c r" for every cell of a rows x columns block (row -1: the edit buffer).
std::string read_rows(int columns, int first_row, int last_row)
{
    std::string m;
    // Row by row, columns upward, which is the order the expected texts are written in.
    // read_rows(2, -1, 0) gives "list 0 -1, list 1 -1, list 0 0, list 1 0". No comma is put at
    // either end, so callers add their own ", " when they join it to other messages.
    for (int r = first_row; r <= last_row; r++)
        for (int c = 0; c < columns; c++)
            m += (m.empty() ? "" : ", ") + std::string("list ") + std::to_string(c) + " " +
                 std::to_string(r);
    return m;
}

// An empty subpatch "pd <name>": "; pd-<name> clear" deletes what it holds.
void subpatch(Patch &p, const std::string &name)
{
    p.raw("#N canvas 0 0 300 200 " + name + " 0;\n#X restore 300 10 pd " + name + ";");
}

// Message that adds [r <in>] -> [memgrid <args>] -> [probe <tag>] to a
// subpatch that holds `boxes` boxes already.
std::string fill_sub(const std::string &sub, const std::string &args, const std::string &in,
                     const std::string &tag, int boxes = 0)
{
    // Each use of this prefix starts a new message to the subpatch's canvas, so one string can
    // hold all five editing steps: three boxes, then two connections.
    const std::string s = "; pd-" + sub + " ";
    // A call adds three boxes, so the integer division gives each call its own column on the
    // canvas: 0 boxes gives x = 10, 3 boxes gives x = 110.
    const std::string x = std::to_string(10 + 100 * (boxes / 3));
    // The connect messages name boxes by their number in the subpatch, counted from 0 in order of
    // creation. With boxes = 3 the new ones are 3, 4 and 5, wired 3 to 4 and 4 to 5. A count that
    // does not match what the subpatch holds would wire other boxes; after a clear it starts at 0
    // again.
    const auto box = [&](int k) { return std::to_string(boxes + k); };
    return s + "obj " + x + " 10 r " + in + s + "obj " + x + " 40 memgrid " + args + s + "obj " +
           x + " 70 probe " + tag + s + "connect " + box(0) + " 0 " + box(1) + " 0" + s +
           "connect " + box(1) + " 0 " + box(2) + " 0";
}

// A [pointer] to a scalar, sent as `prefix <pointer> suffix` to box `to` at load.
void send_pointer(Patch &p, int to, const std::string &prefix, const std::string &suffix)
{
    // The template has to exist before the scalar that uses it. The pointer then runs through the
    // optional append, the prepend and the trim. The trim drops the leading "list" selector, so
    // that the first word of the prefix becomes the selector: "put 0 1" and "3" arrive as "put 0 1
    // <pointer> 3".
    p.obj("struct ptr-template float x");
    p.raw("#X scalar ptr-template 5 \\;;");
    const int ptr = p.obj("pointer");
    const int pre = p.obj("list prepend " + prefix);
    const int trim = p.obj("list trim");
    int last = ptr;
    if (!suffix.empty())
    {
        last = p.obj("list append " + suffix);
        p.connect(ptr, 0, last, 0);
    }
    p.connect(last, 0, pre, 0);
    p.connect(pre, 0, trim, 0);
    p.connect(trim, 0, to, 0);
    // "traverse" only sets the pointer to the head of the canvas; "next" moves it to the scalar
    // and sends it out. The canvas is addressed by the patch's file name, so this depends on the
    // patch being opened as test.pd.
    p.at_load(ptr, 0, "traverse pd-test.pd, next");
}

} // namespace

// Column 0 of row r starts as untitled_<r> and the other cells as 0. The edit buffer, read as row
// -1, takes the number after the last row, hence untitled_2 for two rows. Two boxes are made here,
// so a banner count of 1 shows that it is posted once for the host and not once for each box.
TEST(Memgrid, FreshBankHoldsLabelsAndZerosAndPostsTheBannerOnce)
{
    Patch p;
    const int m = bank(p, "3 2");
    bank(p, "1 1", "other");
    p.at_load(m, 0, read_rows(3, -1, 1) + ", bang");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(r.count("memgrid/pd v1.11"), 1) << r.console;
    EXPECT_EQ(texts(r, "out"), (Texts{"list 0 symbol untitled_2", "list 1 0", "list 2 0",
                                      "list 0 symbol untitled_0", "list 1 0", "list 2 0",
                                      "list 0 symbol untitled_1", "list 1 0", "list 2 0"}));
    EXPECT_EQ(dirty_flags(r), std::vector<int>{0});
}

// The range is checked on the number as given, and only then is the fraction dropped: 2047.5 is
// refused although it would truncate to 2047, and 0.5 is refused too, while 1.9 passes and becomes
// 1. An argument out of range is no error: the box is made with 10 columns or 32 rows in its
// place, each replaced on its own.
TEST(Memgrid, DimensionsOutOfRangeAreWarnedAndReplaced)
{
    const std::string cwarn = "memgrid_new: warning: columns argument out of range, setting to 10";
    const std::string rwarn = "memgrid_new: warning: rows argument out of range, setting to 32";
    struct Case
    {
        std::string args;
        int columns, rows;
        bool column_warning, row_warning;
    };
    for (const auto &c : std::vector<Case>{{"0 300", 10, 32, true, true},
                                           {"2047 254", 2047, 254, false, false},
                                           {"2047.5 254.5", 10, 32, true, true},
                                           {"1.9 1.9", 1, 1, false, false},
                                           {"-5 0.5", 10, 32, true, true},
                                           {"1e+39 -1e+39", 10, 32, true, true}})
    {
        Patch p;
        const int m = bank(p, c.args);
        // the last cell exists, and the edit buffer carries the row count
        const std::string last = std::to_string(c.columns - 1);
        p.at_load(m, 0, "list " + last + " " + std::to_string(c.rows - 1) + ", list " + last +
                            " 100000, list 0 -1");
        const auto r = p.run_blocks(1);
        EXPECT_TRUE(r.errors().empty()) << c.args << r.console;
        EXPECT_EQ(r.has_line(cwarn), c.column_warning) << c.args;
        EXPECT_EQ(r.has_line(rwarn), c.row_warning) << c.args;
        // With one column the last column is also column 0, which holds the row's label and not a
        // zero.
        const std::string cell = c.columns == 1 ? "symbol untitled_" + std::to_string(c.rows - 1)
                                                : "0";
        // The second read asks for row 100000 and gets the last row again. The third gives the
        // edit buffer's label, whose number is the row count: "0 300" ends in untitled_32.
        EXPECT_EQ(texts(r, "out"),
                  (Texts{"list " + last + " " + cell, "list " + last + " " + cell,
                         "list 0 symbol untitled_" + std::to_string(c.rows)}))
            << c.args;
    }
}

// Two to four arguments are accepted; the first two must be floats and the third a symbol. A
// refusal prints exactly two errors, in this order: memgrid's own reason, then the host's line
// that the box couldn't be created.
TEST(Memgrid, BadCreationArgumentsRefuseTheBox)
{
    struct Case
    {
        std::string args, error;
    };
    const std::string count =
        "error: memgrid_new: bad arg count - takes: colums rows fname <opt symbol> sendname";
    for (const auto &c : std::vector<Case>{
             {"", count},
             {"4", count},
             {"4 8 bank send extra", count},
             {"a 8", "error: memgrid_new: first two elements must be numbers"},
             {"4 b", "error: memgrid_new: first two elements must be numbers"},
             {"4 8 5", "error: memgrid_new: bad third arg: needs to be a symbol (or empty string )"},
         })
    {
        Patch p;
        p.obj("memgrid " + c.args);
        const auto r = p.run_blocks(1);
        ASSERT_EQ(r.errors().size(), 2u) << c.args << r.console;
        EXPECT_EQ(r.errors()[0], c.error) << c.args;
        EXPECT_EQ(r.errors()[1], pdtest::couldnt_create_line()) << c.args;
    }
}

// Unlike a float as third argument, which refuses the box, a float as fourth only draws a warning.
// The box then has no send name, so the read still comes out of the outlet.
TEST(Memgrid, FourthArgumentFloatIsIgnoredWithAWarning)
{
    Patch p;
    const int m = bank(p, "2 2 bank 3.5");
    p.at_load(m, 0, "list 1 0");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_TRUE(r.has_line("memgrid_new: warning: 4th arg not symbol: ignoring (3.500000)"))
        << r.console;
    EXPECT_EQ(texts(r, "out"), Texts{"list 1 0"});
}

TEST(Memgrid, HashOrQuotesMeanNoBankNameAndNoSendName)
{
    Patch p;
    const int a = bank(p, "2 2 #1 \"\"", "a");
    const int b = bank(p, "2 2 #1 #2", "b");
    const int c = bank(p, "2 2 \"\" \"\"", "c");
    // Boxes a and b both have "#1" as third argument. Were it taken as a name they would share one
    // bank, and b would read the 5 written here. Output on all three outlets shows that the fourth
    // argument was not taken as a send name either.
    p.at_load(a, 0, "list 1 0 5");
    for (int m : {a, b, c})
        p.at_load(m, 0, "list 1 0");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    // three private banks, all with outlet output
    EXPECT_EQ(texts(r, "a"), Texts{"list 1 5"});
    EXPECT_EQ(texts(r, "b"), Texts{"list 1 0"});
    EXPECT_EQ(texts(r, "c"), Texts{"list 1 0"});
}

TEST(Memgrid, BoxesOfOneNameShareCellsEditBufferAndDirtyFlag)
{
    Patch p;
    const int a = bank(p, "2 3 shared", "a");
    const int b = bank(p, "2 3 shared", "b");
    const int other = bank(p, "2 3 private", "other");
    // The first number of db sets the dirty flag, with 0 clearing it; the second is a row number.
    // Box a makes all the changes and box b only reads, so the 5, the x in the edit buffer and the
    // flag of 1 can reach b only through the shared bank. The bank named "private" has the same
    // size and stays as it was.
    p.at_load(a, 0, "list 1 2 5, put 0 x, db 1 0");
    p.at_load(b, 0, "list 1 2, list 0 -1, bang");
    p.at_load(other, 0, "list 1 2, bang");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(texts(r, "b"), (Texts{"list 1 5", "list 0 symbol x"}));
    EXPECT_EQ(texts(r, "other"), Texts{"list 1 0"});
    EXPECT_EQ(dirty_flags(r), (std::vector<int>{1, 0}));
}

TEST(Memgrid, NameRefusals)
{
    // other dimensions; a name a receiver already has.  The receiver keeps working.
    Patch p;
    bank(p, "8 16 taken8");
    p.obj("memgrid 8 12 taken8");
    const int rx = p.obj("r taken");
    p.connect(rx, 0, p.obj("probe rx"), 0);
    // The receiver is made first, so the name already belongs to something that is not a memgrid
    // and the box is refused. The message at the end shows that the refusal left the receiver
    // bound to its name.
    p.obj("memgrid 2 2 taken");
    p.send_at_block(0, "; taken 42");
    const auto r = p.run_blocks(1);
    ASSERT_EQ(r.errors().size(), 4u) << r.console;
    EXPECT_EQ(r.errors()[0], "error: memgrid_getmem: memgrid taken8's dimensions must be (8 x 16)");
    EXPECT_EQ(r.errors()[1], pdtest::couldnt_create_line());
    EXPECT_EQ(r.errors()[2],
              "error: memgrid_getmem: symbol taken already being used by another object");
    EXPECT_EQ(r.errors()[3], pdtest::couldnt_create_line());
    EXPECT_EQ(texts(r, "rx"), Texts{"float 42"});
}

// The second bank has the same name but other dimensions, 5 x 5 after 2 x 3. If the first bank
// outlived its only holder, or the refused box had kept a share, this creation would fail with a
// dimensions error and more than two errors would be counted. Fresh contents (0 and untitled_5)
// show that nothing was carried over, and the edited bank is reported as unsaved once.
TEST(Memgrid, LastHolderFreesTheBankAndTheNameAndRefusedBoxesHoldNoShare)
{
    Patch p;
    subpatch(p, "sub");
    p.send_at_block(0, fill_sub("sub", "2 3 bank", "in", "first"));
    // refused: it must not keep the bank alive
    p.send_at_block(0, "; pd-sub obj 10 100 memgrid 2 4 bank");
    p.send_at_block(0, "; in list 1 1 7");
    p.send_at_block(1, "; pd-sub clear");
    p.send_at_block(1, fill_sub("sub", "5 5 bank", "in", "second"));
    p.send_at_block(1, "; in list 1 1, list 0 -1");
    const auto r = p.run_blocks(2);
    ASSERT_EQ(r.errors().size(), 2u) << r.console;
    EXPECT_EQ(r.errors()[0], "error: memgrid_getmem: memgrid bank's dimensions must be (2 x 3)");
    EXPECT_EQ(texts(r, "second"), (Texts{"list 1 0", "list 0 symbol untitled_5"}));
    EXPECT_EQ(r.count("unsaved data"), 1) << r.console;
}

TEST(Memgrid, ReceiversOfABankNameWorkBesideTheBankAndOutliveIt)
{
    Patch p;
    subpatch(p, "sub");
    p.send_at_block(0, fill_sub("sub", "2 2 bank", "in", "first"));
    // made while the bank lives
    subpatch(p, "rxsub");
    // The receiver sits in a subpatch of its own so that clearing "sub" deletes the memgrid boxes
    // but not the receiver.
    p.send_at_block(0, "; pd-rxsub obj 10 10 r bank; pd-rxsub obj 10 40 probe rx; "
                       "pd-rxsub connect 0 0 1 0");
    p.send_at_block(0, "; in list 1 1 7");
    // a second box of the name attaches although a receiver shares the name
    p.send_at_block(0, fill_sub("sub", "2 2 bank", "in2", "second", 3));
    p.send_at_block(0, "; in2 list 1 1");
    // One message of each common kind goes to the bank's name while bank and receiver are both
    // bound to it. The bank must take them without an error and without a change to its cells: the
    // read after them still gives 7. Once the boxes are gone, the 42 must still reach the
    // receiver.
    const int s = p.obj("s bank");
    p.at_block(1, s, 0, "1");
    p.at_block(1, s, 0, "symbol foo");
    p.at_block(1, s, 0, "list 1 2 3");
    p.at_block(1, s, 0, "bang");
    p.at_block(1, s, 0, "anything 1 2");
    p.send_at_block(1, "; in list 1 1");
    p.send_at_block(2, "; pd-sub clear");
    p.send_at_block(3, "; bank 42");
    const auto r = p.run_blocks(4);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(texts(r, "second"), Texts{"list 1 7"});
    EXPECT_EQ(texts(r, "first"), Texts{"list 1 7"});
    EXPECT_EQ(texts(r, "rx"), (Texts{"float 1", "symbol foo", "list 1 2 3", "bang",
                                     "anything 1 2", "float 42"}));
}

TEST(Memgrid, PutSetListAndStoreEditAndClamp)
{
    Patch p;
    const int m = bank(p, "4 8");
    // With 4 columns, "put 2 a b c" fills columns 2 and 3 and drops c, which has no column. "put
    // -3 7" lands in column 0. The bang gives 0, as put alters the edit buffer without setting the
    // dirty flag.
    p.at_load(m, 0, "put 2 a b c, put -3 7, bang, " + read_rows(4, -1, -1));
    p.at_load(m, 0, "set 9 9 1, bang, list 3 7");
    // A list with a third element writes a cell, and row -1 makes that the edit buffer. Unlike
    // put, this write does set the flag.
    p.at_load(m, 0, "db 0 0, list 1 -1 5, bang, list 1 -1");
    // Store copies the edit buffer to a row: 3.9 is cut to row 3, 99 goes to the last row 7, and
    // -1 to row 0. The flag is cleared before the last store, so the final 1 comes from that store
    // alone. Row 6 was never stored to and still reads 0.
    p.at_load(m, 0, "store 3.9, store 99, db 0 0, store -1, bang, " + read_rows(4, 0, 0) +
                        ", list 1 3, list 1 7, list 1 99, list 1 6");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(texts(r, "out"),
              (Texts{"list 0 7", "list 1 0", "list 2 symbol a", "list 3 symbol b", // put
                     "list 3 1",                                                     // set
                     "list 1 5",                                                     // list
                     "list 0 7", "list 1 5", "list 2 symbol a", "list 3 symbol b",   // store -1
                     "list 1 5", "list 1 5", "list 1 5", "list 1 0"}));
    EXPECT_EQ(dirty_flags(r), (std::vector<int>{0, 1, 1, 1}));
}

TEST(Memgrid, NonFiniteAndHugeNumbersAreClamped)
{
    // put $1 P, set $1 $1 S, then list $1 $1 reads (negative rows: the edit buffer)
    struct Case
    {
        std::string value, read;
    };
    // P goes to the edit buffer and S to a row, so the symbol read back tells which of them the
    // list chose. -1e+30 is a negative row and finds P in the edit buffer. -0.5 is cut to 0 before
    // its sign counts, so it reads row 0 and finds S. Huge values end at column 3, and nan counts
    // as 0.
    for (const auto &c : std::vector<Case>{{"1e+39", "list 3 symbol S"},
                                           {"-1e+39", "list 0 symbol P"},
                                           {"nan", "list 0 symbol S"},
                                           {"1e+30", "list 3 symbol S"},
                                           {"-1e+30", "list 0 symbol P"},
                                           {"-0.5", "list 0 symbol S"},
                                           {"3.99", "list 3 symbol S"}})
    {
        Patch p;
        const int m = bank(p, "4 8");
        const int value = p.obj("f");
        int source = value;
        if (c.value == "nan")
        {
            // inf - inf
            const int split = p.obj("t f f");
            // The trigger sends from right to left, so the right inlet of the subtraction is set
            // before the left one makes it compute. In single precision 1e+39 is infinity, and
            // infinity minus infinity gives nan.
            source = p.obj("-");
            p.connect(value, 0, split, 0);
            p.connect(split, 0, source, 0);
            p.connect(split, 1, source, 1);
        }
        const int msgs = p.msg("put $1 P, set $1 $1 S, list $1 $1, db $1 $1, store $1");
        p.connect(source, 0, msgs, 0);
        p.connect(msgs, 0, m, 0);
        p.at_load(value, 0, c.value == "nan" ? "1e+39" : c.value);
        const auto r = p.run_blocks(1);
        EXPECT_TRUE(r.errors().empty()) << c.value << r.console;
        EXPECT_EQ(texts(r, "out"), Texts{c.read}) << c.value;
    }
}

TEST(Memgrid, RefusalsPrintOneLineAndChangeNothing)
{
    struct Case
    {
        std::string message;
        Texts lines;
    };
    // A lone float and a symbol message end in the list method as well, as lists of one element,
    // and are refused with the list error. The "ac=" line, with the number of arguments received,
    // comes only where too few are given to put or set, not where one has the wrong type.
    for (const auto &c : std::vector<Case>{
             {"put", {"ac=0", "error: memgrid_put: takes at least 2 arguments: column item(s)"}},
             {"put 1", {"ac=1", "error: memgrid_put: takes at least 2 arguments: column item(s)"}},
             {"put a 1", {"error: memgrid_put: first argument must a number (columnNo.)"}},
             {"set 1 2",
              {"ac=2", "error: memgrid_set: takes at least 3 arguments: column row item(s)"}},
             {"set a 1 2",
              {"error: memgrid_set: first arguments must of type float (columnNo. or rowNo.)"}},
             {"set 1 b 2",
              {"error: memgrid_set: first arguments must of type float (columnNo. or rowNo.)"}},
             {"1", {"error: memgrid_list: less than 2, or more than 3 elements in list"}},
             {"symbol x", {"error: memgrid_list: less than 2, or more than 3 elements in list"}},
             {"list 1", {"error: memgrid_list: less than 2, or more than 3 elements in list"}},
             {"1 2 3 4", {"error: memgrid_list: less than 2, or more than 3 elements in list"}},
             {"list a 1 2", {"error: memgrid_list: first two elements must be numbers"}},
             {"list 1 b 2", {"error: memgrid_list: first two elements must be numbers"}},
         })
    {
        Patch p;
        const int m = bank(p, "2 2");
        p.at_load(m, 0, c.message);
        p.at_load(m, 0, "bang, " + read_rows(2, -1, 1));
        const auto r = p.run_blocks(1);
        // The banner and the answer to bang are dropped, so that the comparison covers just the
        // lines of the refused message; a line too many would fail it.
        Texts lines;
        for (const auto &line : r.posts())
            if (line.rfind("memgrid/pd", 0) != 0 && line.rfind(":DIRTY", 0) != 0)
                lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.message;
        EXPECT_EQ(dirty_flags(r), std::vector<int>{0}) << c.message;
        EXPECT_EQ(texts(r, "out"),
                  (Texts{"list 0 symbol untitled_2", "list 1 0", "list 0 symbol untitled_0",
                         "list 1 0", "list 0 symbol untitled_1", "list 1 0"}))
            << c.message;
    }
}

TEST(Memgrid, ValuesThatAreNeitherFloatNorSymbolStopTheWrite)
{
    struct Case
    {
        std::string prefix, suffix, error;
        Texts cells; // edit buffer, then row 0
        int dirty;
    };
    // The values before the pointer are written and those after it are not: "set 0 0 1 <pointer>
    // 3" changes column 0 to 1 and leaves column 2 at 0. The number in the error counts the
    // leading column and row arguments too, so the same pointer is argument 3 for put and argument
    // 4 for set. The flag reads 0 in all three cases.
    for (const auto &c : std::vector<Case>{
             {"put 0 1", "3", "error: memgrid_put:  argument no 3 must be a float or symbol",
              {"list 0 1", "list 1 0", "list 2 0", "list 0 symbol untitled_0", "list 1 0", "list 2 0"},
              0},
             {"set 0 0 1", "3", "error: memgrid_set:  argument no 4 must be afloat or symbol",
              {"list 0 symbol untitled_2", "list 1 0", "list 2 0", "list 0 1", "list 1 0", "list 2 0"},
              0},
             {"list 1 0", "", "error: memgrid_list: 3rd element must be a float or sym.",
              {"list 0 symbol untitled_2", "list 1 0", "list 2 0", "list 0 symbol untitled_0",
               "list 1 0", "list 2 0"},
              0},
         })
    {
        Patch p;
        const int m = bank(p, "3 2");
        send_pointer(p, m, c.prefix, c.suffix);
        p.at_load(m, 0, "bang, " + read_rows(3, -1, 0));
        const auto r = p.run_blocks(1);
        EXPECT_EQ(r.errors(), Texts{c.error}) << c.prefix;
        EXPECT_EQ(texts(r, "out"), c.cells) << c.prefix;
        EXPECT_EQ(dirty_flags(r), std::vector<int>{c.dirty}) << c.prefix;
    }
}

TEST(Memgrid, ReceiversGetFloatsAndSymbolsAndTheOutletStaysSilent)
{
    Patch p;
    // With the send name "ctl", the cell of column c goes to the receiver ctl-<c> as a plain float
    // or symbol, without its column number. No receiver is made for ctl-1, so the read of column 1
    // must pass without output and without an error.
    const int m = bank(p, "3 2 #1 ctl");
    for (const char *name : {"ctl-0", "ctl-2"})
        p.connect(p.obj(std::string("r ") + name), 0, p.obj(std::string("probe ") + name), 0);
    p.at_load(m, 0, "list 0 0, list 1 0, list 2 0, list 2 -1 foo, list 2 -1");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_TRUE(texts(r, "out").empty());
    EXPECT_EQ(interleaved(r, {"ctl-0", "ctl-1", "ctl-2"}),
              (Texts{"ctl-0: symbol untitled_0", "ctl-2: float 0", "ctl-2: symbol foo"}));
}

TEST(Memgrid, LongSendNamesAreNotCut)
{
    const std::string send(300, 's');
    Patch p;
    // Twelve columns give a column 11, so the receiver's name is 300 + 3 = 303 characters long.
    // Its first 255 are all "s", which is the name a cut at that length would send to.
    const int m = bank(p, "12 2 #1 " + send);
    const int rx = p.obj("r " + send + "-11");
    p.connect(rx, 0, p.obj("probe rx"), 0);
    // the same name cut to 255 characters must not receive
    const int cut = p.obj("r " + (send + "-11").substr(0, 255));
    p.connect(cut, 0, p.obj("probe cut"), 0);
    p.at_load(m, 0, "list 11 0 7, list 11 0");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(texts(r, "rx"), Texts{"float 7"});
    EXPECT_TRUE(texts(r, "cut").empty());
}

TEST(Memgrid, OutputThatReentersAMemgridLeavesLaterConnectionsTheirList)
{
    // The first connection of the outlet sends another read to the same box
    // (for column 0 only); the second connection must still get column 0.
    Patch p;
    const int m = p.obj("memgrid 2 2");
    const int route = p.obj("route 0");
    const int again = p.msg("list 1 0");
    const int late = p.obj("probe late");
    p.connect(m, 0, route, 0);
    p.connect(route, 0, again, 0);
    p.connect(again, 0, m, 0);
    p.connect(m, 0, late, 0);
    p.at_load(m, 0, "list 0 0");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    // The inner read runs to its end inside the first connection, so "late" gets column 1 before
    // column 0. [route 0] does not pass the list of column 1 on to the message box, which ends the
    // recursion after one turn.
    EXPECT_EQ(texts(r, "late"), (Texts{"list 1 0", "list 0 symbol untitled_0"}));
}

TEST(Memgrid, DirtyFlagSetByEditsAndReportedAtFree)
{
    Patch p;
    subpatch(p, "sub");
    p.send_at_block(0, fill_sub("sub", "2 2 bank", "in", "a"));
    p.send_at_block(0, fill_sub("sub", "2 2 bank", "in2", "b", 3));
    // The flag is cleared before each step that should set it, so each 1 belongs to one message:
    // the list that writes a cell, the set, the store. The first 0 shows that put leaves it clear,
    // the last that db alone clears it.
    p.send_at_block(0, "; in put 0 1, bang, list 0 -1 3, bang, db 0 0, set 0 0 2, bang, "
                       "db 0 0, store 0, bang, db 0 0, bang");
    // The second box makes the shared bank dirty again after the last bang. Both boxes hold it, so
    // clearing the subpatch must give two reports.
    p.send_at_block(0, "; in2 db 5 0");
    p.send_at_block(1, "; pd-sub clear");
    // freeing a clean bank says nothing
    p.send_at_block(1, fill_sub("sub", "2 2", "in", "c"));
    p.send_at_block(2, "; pd-sub clear");
    const auto r = p.run_blocks(3);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(dirty_flags(r), (std::vector<int>{0, 1, 1, 1, 0}));
    // every holder of the dirty bank reports it
    EXPECT_EQ(r.count("unsaved data"), 2) << r.console;
}

TEST(Memgrid, DbPostsTheSlotAddressesForAnyRowNumber)
{
    Patch p;
    const int m = bank(p, "2 2");
    const int value = p.obj("f");
    const int msgs = p.msg("db $1 $1, db 1 -1e+30, bang");
    p.connect(value, 0, msgs, 0);
    // Here the row number is not clamped to the bank's two rows but only to the range of a 32-bit
    // int: 1e+39 gives 2147483647 and -1e+30 gives -2147483648. The addresses differ from run to
    // run, so just the start of each line is compared.
    p.connect(msgs, 0, m, 0);
    p.at_load(value, 0, "1e+39");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    int plus = 0, at = 0;
    for (const auto &line : r.lines)
    {
        plus += line.rfind("plus  2147483647 addr = ", 0) == 0 ||
                line.rfind("plus  -2147483648 addr = ", 0) == 0;
        at += line.rfind("p_dirty at ", 0) == 0;
    }
    EXPECT_EQ(plus, 2) << r.console;
    EXPECT_EQ(at, 2) << r.console;
    EXPECT_EQ(dirty_flags(r), std::vector<int>{1});
}

namespace {

// An 8-row bank whose row r holds the symbol s<r>, the float 10 r and 1;
// the edit buffer keeps its fresh untitled_8 0 0 and the dirty flag is clear.
int preset_bank(Patch &p, const std::string &args = "3 8", const std::string &tag = "out")
{
    // The bank needs at least 3 columns and 8 rows, because set clamps a row number that is too
    // high and the rows would overwrite each other. Row 2, for example, is filled by "set 0 2 s2
    // 20 1".
    const int m = bank(p, args, tag);
    std::string fill;
    for (int r = 0; r < 8; r++)
        fill += "set 0 " + std::to_string(r) + " s" + std::to_string(r) + " " +
                std::to_string(10 * r) + " 1, ";
    // The sets leave the bank dirty, hence the db at the end. This message is queued here, so
    // anything a test sends to the box must be added after the call.
    p.at_load(m, 0, fill + "db 0 0");
    return m;
}

// The lists of a whole recalled row without a send name.
Texts row_lists(const std::string &symbol, const std::string &value)
{
    return {"list 0 symbol " + symbol, "list 1 " + value, "list 2 1"};
}

} // namespace

TEST(Memgrid, RecallCopiesWholeRowsAndBlendsNeighbours)
{
    struct Case
    {
        std::string row;
        Texts out;
    };
    // Between two rows, floats are blended by the fraction and a symbol comes from the nearer row,
    // a half going to the upper one. 2.25 gives 20 * 0.75 + 30 * 0.25 = 22.5 with s2; 6.75 gives
    // 60 * 0.25 + 70 * 0.75 = 67.5 with s7. Past the last row there is nothing to blend with, so
    // 7.3 is row 7 as it stands, and anything below 0 is row 0.
    for (const auto &c : std::vector<Case>{{"2", row_lists("s2", "20")},
                                           {"2.5", row_lists("s3", "25")},
                                           {"2.25", row_lists("s2", "22.5")},
                                           {"6.75", row_lists("s7", "67.5")},
                                           {"7.3", row_lists("s7", "70")},
                                           {"99", row_lists("s7", "70")},
                                           {"1e+39", row_lists("s7", "70")},
                                           {"-0.5", row_lists("s0", "0")},
                                           {"-3", row_lists("s0", "0")},
                                           {"-1e+39", row_lists("s0", "0")}})
    {
        Patch p;
        const int m = preset_bank(p);
        p.at_load(m, 0, "recall " + c.row + ", bang");
        p.at_load(m, 0, read_rows(3, -1, -1));
        const auto r = p.run_blocks(1);
        EXPECT_TRUE(r.errors().empty()) << c.row << r.console;
        Texts expected = c.out;
        expected.insert(expected.end(), c.out.begin(), c.out.end()); // the edit buffer holds it
        EXPECT_EQ(texts(r, "out"), expected) << c.row;
        // Recall overwrites the edit buffer but touches no row, and the dirty flag stays clear.
        EXPECT_EQ(dirty_flags(r), std::vector<int>{0}) << c.row;
    }
}

TEST(Memgrid, RecallOfNanIsRowZero)
{
    Patch p;
    const int m = preset_bank(p);
    // The trigger fills the right inlet of [-] first and then fires the left one, so the
    // difference is taken with both inlets set to the same value.
    const int inf = p.obj("t f f");
    const int nan = p.obj("-");
    const int recall = p.msg("recall $1");
    p.connect(inf, 0, nan, 0);
    p.connect(inf, 1, nan, 1);
    p.connect(nan, 0, recall, 0);
    p.connect(recall, 0, m, 0);
    p.at_load(inf, 0, "1e+39");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(texts(r, "out"), row_lists("s0", "0"));
}

TEST(Memgrid, FractionalRecallKeepsCellsItCannotBlend)
{
    Patch p;
    const int m = preset_bank(p);
    // column 0 now a float over symbol rows, column 1 a symbol over float rows
    p.at_load(m, 0, "put 0 5 foo, recall 2.5");
    const auto r = p.run_blocks(1);
    // One error for each of the two columns whose cell in the edit buffer is of another kind than
    // the cells of rows 2 and 3. Those cells keep 5 and foo and are still sent out; column 2 holds
    // floats throughout and is blended as usual.
    EXPECT_EQ(r.errors(), Texts(2, "error: memgrid: bug found in recallf method")) << r.console;
    EXPECT_EQ(texts(r, "out"), (Texts{"list 0 5", "list 1 symbol foo", "list 2 1"}));
}

TEST(Memgrid, RecallInterpAndDumpGoToReceiversFromTheLastColumnDown)
{
    Patch p;
    const int m = preset_bank(p, "3 8 #1 ctl");
    // "out" is among the tags so that anything from the outlet would show up as an extra line;
    // with a send name there must be none. That also holds for "dump 4 1", whose second argument
    // would give one list of the whole row at the outlet.
    const Texts tags = {"ctl-0", "ctl-1", "ctl-2", "out"};
    for (const char *name : {"ctl-0", "ctl-2"})
        p.connect(p.obj(std::string("r ") + name), 0, p.obj(std::string("probe ") + name), 0);
    p.at_load(m, 0, "recall 2");
    p.at_load(m, 0, "recall 2.5");
    p.at_load(m, 0, "interp 0 0 1");
    p.at_load(m, 0, "dump 4 1");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(interleaved(r, tags),
              (Texts{"ctl-2: float 1", "ctl-0: symbol s2",   // recall 2
                     "ctl-2: float 1", "ctl-0: symbol s3",   // recall 2.5
                     "ctl-2: float 1", "ctl-0: symbol null", // interp
                     "ctl-2: float 1", "ctl-0: symbol s4"})); // dump
}

TEST(Memgrid, RecallOfAFreshRowSendsColumnAndValueLists)
{
    Patch p;
    const int m = bank(p, "2 4");
    p.at_load(m, 0, "set 1 0 0.5, recall 0");
    const auto r = p.run_blocks(1);
    // Without a send name the columns come in rising order, the reverse of the order used for
    // receivers.
    EXPECT_EQ(texts(r, "out"), (Texts{"list 0 symbol untitled_0", "list 1 0.5"}));
}

TEST(Memgrid, InterpSumsWeightedRowsAndMarksSymbolColumnsNull)
{
    struct Case
    {
        std::string weights;
        Texts out;
    };
    // rows 0..2 hold: sym 1 1, sym 3 1e+08, sym 5 -1e+08
    for (const auto &c : std::vector<Case>{
             // (the half survives in double)
             {"0.5 0.5", {"list 0 symbol null", "list 1 2",
                          sizeof(pdfloat) == 8 ? "list 2 50000000.5" : "list 2 50000000"}},
             {"0 1", {"list 0 symbol null", "list 1 3", "list 2 100000000"}},
             {"", {"list 0 0", "list 1 0", "list 2 0"}},
             {"foo 1", {"list 0 symbol null", "list 1 3", "list 2 100000000"}},
             // summed from the last weight to the first: the 1 survives
             {"1 1 1", {"list 0 symbol null", "list 1 9", "list 2 1"}},
             // a weight beyond the last row has no row and is left out
             {"0 0 0 100 100", {"list 0 symbol null", "list 1 0", "list 2 0"}},
         })
    {
        Patch p;
        const int m = bank(p, "3 3");
        p.at_load(m, 0, "set 1 0 1 1, set 1 1 3 1e+08, set 1 2 5 -1e+08, db 0 0");
        p.at_load(m, 0, "interp " + c.weights + ", bang");
        p.at_load(m, 0, read_rows(3, -1, -1));
        const auto r = p.run_blocks(1);
        EXPECT_TRUE(r.errors().empty()) << c.weights << r.console;
        Texts expected = c.out;
        expected.insert(expected.end(), c.out.begin(), c.out.end());
        EXPECT_EQ(texts(r, "out"), expected) << c.weights;
        EXPECT_EQ(dirty_flags(r), std::vector<int>{0}) << c.weights;
    }
}

TEST(Memgrid, InterpSumsEachColumnFromTheLastWeightToTheFirst)
{
    // 11 rows, so that the sums pass rows in several groups and a rest.
    // Columns 0 and 3: floats whose sum depends on its order; column 1 holds
    // a symbol in row 5, column 2 in row 1.  Weight 7 is a symbol (0).
    const int rows = 11;
    std::mt19937 random(99);
    std::uniform_real_distribution<pdfloat> any(-1000, 1000);
    // Seventeen significant digits bring back the same number when read, for floats and doubles
    // alike, so the bank and the loop below work on equal values. With fewer digits the two sums
    // could differ by rounding.
    const auto exact = [](pdfloat f) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(f));
        return std::string(buf);
    };
    std::vector<pdfloat> weights(rows), col0(rows), col3(rows);
    std::string set, interp = "interp";
    for (int u = 0; u < rows; u++)
    {
        weights[u] = u == 7 ? 0 : any(random);
        // Large values of both signs alternate with values near 1, so that what the small ones add
        // depends on when they are added. A sum in another order is then likely to show other
        // digits.
        col0[u] = u % 3 == 0 ? 1e8f : (u % 3 == 1 ? -1e8f : 1 + u * 0.001f);
        col3[u] = any(random) * 1e-3f;
        set += ", set 0 " + std::to_string(u) + " " + exact(col0[u]) + " " +
               (u == 5 ? "s" : "1") + " " + (u == 1 ? "s" : "2") + " " + exact(col3[u]);
        interp.append(" ").append(u == 7 ? std::string("foo") : exact(weights[u]));
    }
    pdfloat sum0 = 0, sum3 = 0;
    // The reference sum, from the last row to the first and in the host's own float type. Row 7
    // has weight 0 here, matching the symbol sent in its place.
    for (int u = rows - 1; u >= 0; u--)
    {
        sum0 = sum0 + weights[u] * col0[u];
        sum3 = sum3 + weights[u] * col3[u];
    }
    const auto shown = [](pdfloat f) {
        char buf[40];
        std::snprintf(buf, sizeof buf, sizeof f == 8 ? "%.17g" : "%.9g", static_cast<double>(f));
        return std::string(buf);
    };
    Patch p;
    const int m = bank(p, "4 " + std::to_string(rows));
    // Each set begins with ", ", so the first two characters are skipped.
    p.at_load(m, 0, set.substr(2));
    p.at_load(m, 0, interp);
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(r.messages("out").size(), 4u) << r.console;
    EXPECT_EQ(texts(r, "out"), (Texts{"list 0 " + shown(sum0), "list 1 symbol null",
                                      "list 2 symbol null", "list 3 " + shown(sum3)}));
}

TEST(Memgrid, DumpOutputsARowOrTheEditBufferAndCopiesNothing)
{
    struct Case
    {
        std::string message;
        Texts out;
    };
    // Without an argument dump shows the edit buffer; with one it shows a row, and -2 is clamped
    // to row 0 where the list method would take the edit buffer. A symbol counts as row 0. Any
    // second argument, whatever its type, turns the output into one list of the whole row.
    for (const auto &c : std::vector<Case>{
             {"dump", {"list 0 symbol untitled_8", "list 1 0", "list 2 0"}},
             {"dump 3", row_lists("s3", "30")},
             {"dump 3 1", {"list s3 30 1"}},
             {"dump 3 foo bar", {"list s3 30 1"}},
             {"dump -2", row_lists("s0", "0")},
             {"dump 99", row_lists("s7", "70")},
             {"dump foo", row_lists("s0", "0")},
         })
    {
        Patch p;
        const int m = preset_bank(p);
        p.at_load(m, 0, c.message + ", bang");
        p.at_load(m, 0, "list 0 -1");
        const auto r = p.run_blocks(1);
        EXPECT_TRUE(r.errors().empty()) << c.message << r.console;
        Texts expected = c.out;
        // The edit buffer still has its fresh label after the dump, where a recall would have
        // replaced it with the row's.
        expected.push_back("list 0 symbol untitled_8");
        EXPECT_EQ(texts(r, "out"), expected) << c.message;
        EXPECT_EQ(dirty_flags(r), std::vector<int>{0}) << c.message;
    }
}

TEST(Memgrid, RowListOfADumpIsNotChangedByEarlierConnections)
{
    // the first connection overwrites the dumped row; the second must still
    // get the row as it was dumped
    Patch p;
    const int m = p.obj("memgrid 2 2");
    const int once = p.obj("spigot 1");
    const int trig = p.obj("t b b");
    const int close = p.msg("0");
    const int write = p.msg("set 0 0 x y");
    const int late = p.obj("probe late");
    p.connect(m, 0, once, 0);
    p.connect(once, 0, trig, 0);
    p.connect(trig, 0, write, 0);
    // The right outlet of the trigger fires first and shuts the spigot, then the left one writes x
    // y to row 0. So the first dump alone causes a write. "late" sees that dump with the old row,
    // and the second dump with the new one.
    p.connect(trig, 1, close, 0);
    p.connect(close, 0, once, 1);
    p.connect(write, 0, m, 0);
    p.connect(m, 0, late, 0);
    p.at_load(m, 0, "dump 0 1, dump 0 1");
    const auto r = p.run_blocks(1);
    EXPECT_TRUE(r.errors().empty()) << r.console;
    EXPECT_EQ(texts(r, "late"), (Texts{"list untitled_0 0", "list x y"}));
}

TEST(Memgrid, DumpFeedbackLoopEndsInTheHostsStackOverflow)
{
    // Each dump of a full-width row feeds back into the next; the host stops
    // the loop with its error, and Pd carries on.
    for (const std::string columns : {"3", "2047"})
    {
        Patch p;
        const int m = p.obj("memgrid " + columns + " 1");
        const int again = p.msg("dump 0 1");
        const int t = p.obj("t b");
        p.connect(m, 0, t, 0);
        p.connect(t, 0, again, 0);
        p.connect(again, 0, m, 0);
        p.at_load(m, 0, "dump 0 1");
        const int alive = p.obj("probe alive");
        // Sent one block after the loop was broken off: the probe's answer, together with exit
        // status 0, shows that the host still handles messages and ends normally.
        p.at_block(1, alive, 0, "1");
        const auto r = p.run_blocks(2);
        EXPECT_EQ(r.status, 0) << columns << r.console.substr(0, 2000);
        EXPECT_TRUE(r.has_line("error: stack overflow")) << columns << r.console.substr(0, 2000);
        EXPECT_EQ(texts(r, "alive"), Texts{"float 1"}) << columns;
    }
}
