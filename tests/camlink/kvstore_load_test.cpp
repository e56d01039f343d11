// Key = value store: loading small files, with the exact error lines on
// standard error, the result, and the pairs a walk yields.
#include "kvstore.h"
#include "kvstore_test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using kvtest::pairs;

namespace {

struct load_case {
    const char *name;
    std::string text;
    pairs want;
    std::string err; // "@" stands for the file's path
};

// GoogleTest finds this through argument-dependent lookup when it prints a parameter, so a failure
// shows the case name and not a dump of the object.
void PrintTo(const load_case &c, std::ostream *os)
{
    *os << c.name;
}

class KvLoad : public ::testing::TestWithParam<load_case> {};

// Checks one case from each side: the result, the error text, the walk, a lookup of each expected
// key, and the tree's own count. Rejected lines still leave the result at 0.
TEST_P(KvLoad, PairsAndErrorLines)
{
    const load_case &c = GetParam();
    kvtest::temp_dir dir;
    std::string path = dir.file("kovrel.conf", c.text);
    kv_store s = kvtest::conf_store();
    testing::internal::CaptureStderr();
    int rc = kv_store_load(&s, path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, rc);
    // The folder differs on each run, so the expected text carries a placeholder that is filled in
    // here.
    EXPECT_EQ(kvtest::replace_all(c.err, "@", path), err);
    EXPECT_EQ(c.want, kvtest::walk(&s));
    for (const auto &kv : c.want) {
        const char *v = kv_store_get(&s, kv.first.c_str());
        // This must stop the test, because the next line compares a string with v and may not be
        // given a null.
        ASSERT_NE(nullptr, v) << kv.first;
        EXPECT_EQ(kv.second, v);
    }
    EXPECT_EQ(c.want.size(), s.table->bst_count);
    kv_store_release(&s);
}

// Cycles through 26 letters, so lost, repeated or shifted bytes change the text, which a run of
// one letter would hide. With n = 28 and base 'a' it gives a to z followed by ab.
std::string long_token(size_t n, char base)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(base + i % 26);
    return s;
}

// The wanted pairs are listed in byte order of the keys, as a walk yields them, not in file order:
// in ByteOrderOfKeys B comes before a, and the key starting with 0xe9 comes last. Error lines keep
// file order. The zero-byte case passes its length of 8, since a string built from a bare pointer
// would stop at the zero.
const load_case kCases[] = {
    {"TwoPairs", "ModelName=X\nWifiChannel=149\n", {{"ModelName", "X"}, {"WifiChannel", "149"}}, ""},
    {"ValueThenComment", "speed = fast # the fastest\n", {{"speed", "fast"}}, ""},
    {"CommentRightAfterToken", "speed=fast#slow = x\n", {{"speed", "fast"}}, ""},
    {"CommentLines", "# ModelName = hidden\n   # indented = no\n\nk=v\n#", {{"k", "v"}}, ""},
    {"QuotedValueKeepsSpaces", "name = \"a b # = c\"\n", {{"name", "a b # = c"}}, ""},
    {"QuotedKey", "\"my key\" = 1\n", {{"my key", "1"}}, ""},
    {"EmptyQuotes", "k = \"\"\n\"\" = v\n", {{"", "v"}, {"k", ""}}, ""},
    {"QuoteInsideUnquotedToken", "k = ab\"cd\n", {{"k", "ab\"cd"}}, ""},
    {"AdjacentQuotedTokensLastWins", "k = \"a\"\"b\"\n", {{"k", "b"}}, ""},
    {"SeparatorSpacing",
     "a=1\nb = 2\nc =3\nd= 4\n\te\t=\t5\t\n f\v=\f6 \n",
     {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"f", "6"}},
     ""},
    {"EmptyValues", "k =\nl = # nothing\nm=\"\"\n", {{"k", ""}, {"l", ""}, {"m", ""}}, ""},
    {"MissingKey", "= v\nk = 1\n", {{"k", "1"}}, ": Missing key (@:1)\n"},
    {"MissingKeyDropsThePendingPair", "a = = b\nc = 3\n", {{"c", "3"}}, ": Missing key (@:1)\n"},
    {"MissingKeyThenAPair", "= a = b\n", {{"a", "b"}}, ": Missing key (@:1)\n"},
    {"TokensWithoutSeparator", "just some tokens\n\"and a quoted one\"\n", {}, ""},
    {"UnterminatedString", "k = \"open\nl = 2\n", {{"k", ""}, {"l", "2"}}, ": Unterminated string (@:1)\n"},
    {"UnterminatedKeyLine", "\"ab = c\nx=1\n", {{"x", "1"}}, ": Unterminated string (@:1)\n"},
    // An open quoted token after a complete one: the value is the open text
    // as far as it was written, never the earlier token's tail or more.
    {"UnterminatedAfterCompleteShorter", "k = abcdef \"xy\n", {{"k", "xy"}}, ": Unterminated string (@:1)\n"},
    {"UnterminatedAfterCompleteLonger",
     "k = v \"" + long_token(100, 'a') + "\n",
     {{"k", long_token(100, 'a')}},
     ": Unterminated string (@:1)\n"},
    {"DuplicateKeyKeepsFirst",
     "a = 0\nk = first\nb = 1\nc = 2\nk = second\n",
     {{"a", "0"}, {"b", "1"}, {"c", "2"}, {"k", "first"}},
     ": Ignoring duplicate key 'k' (@:5)\n"},
    {"DuplicateThenNewPairOnItsLine", "a=1\na=2=3\n", {{"2", "3"}, {"a", "1"}}, ": Ignoring duplicate key 'a' (@:2)\n"},
    {"LastLineWithoutLineFeed", "a=1\nb=2", {{"a", "1"}}, ""},
    {"CarriageReturnLineFeed", "a=1\r\nb = \"two\" \r\n", {{"a", "1"}, {"b", "two"}}, ""},
    {"TokenBeforeKey", "a b = c\n", {{"b", "c"}}, ""},
    {"TwoSeparators", "a = b = c\n", {{"b", "c"}}, ""},
    {"ByteOrderOfKeys",
     "b=1\nB=2\na=3\nab=4\n\xe9t\xe9=5\nz=6\n",
     {{"B", "2"}, {"a", "3"}, {"ab", "4"}, {"b", "1"}, {"z", "6"}, {"\xe9t\xe9", "5"}},
     ""},
    {"ErrorsCountLines",
     "\n\n= x\n\"bad\nk = 1\nk = 2\n",
     {{"k", "1"}},
     ": Missing key (@:3)\n: Unterminated string (@:4)\n: Ignoring duplicate key 'k' (@:6)\n"},
    {"LongTokensGrowTheBuffer",
     long_token(300, 'A') + " = " + long_token(5000, 'a') + "\nq = \"" + long_token(70, 'a') + " " + "\"\n",
     {{long_token(300, 'A'), long_token(5000, 'a')}, {"q", long_token(70, 'a') + " "}},
     ""},
    {"NulByteEndsTheString", std::string("k = a\0b\n", 8), {{"k", "a"}}, ""},
    {"EmptyFile", "", {}, ""},
};

// The case names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Files, KvLoad, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<load_case> &i) { return std::string(i.param.name); });

TEST(KvLoadChunks, FileLargerThanOneChunk)
{
    // 300 pairs, about 6 KiB: several pairs and one of the errors cross the
    // 1024-byte read boundaries.
    std::string text;
    pairs want;
    for (int i = 0; i < 300; ++i) {
        char k[32], v[32];
        // Zero padding makes byte order match the counting order, so the pairs can be appended to
        // want as they are made.
        std::snprintf(k, sizeof k, "key%03d", i);
        std::snprintf(v, sizeof v, "value %03d", i);
        text += std::string(k) + " = \"" + v + "\"\n";
        want.emplace_back(k, v);
    }
    // A token that straddles the first boundary.
    std::string pad = "#" + std::string(1018, '.') + "\n"; // 1020 bytes
    // The first line fills bytes 0 to 1019, so "stra" ends the first 1024-byte chunk and "ddle"
    // opens the second. A loader that lost its token state between reads would split the key.
    text = pad + "straddle=across\n" + text + "= orphan\n";
    kvtest::temp_dir dir;
    std::string path = dir.file("big.conf", text);
    // Each pair line takes 21 bytes, 6300 for the 300 of them, so the file spans several chunks.
    ASSERT_GT(text.size(), 4096u);
    kv_store s = kvtest::conf_store();
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, kv_store_load(&s, path.c_str()));
    EXPECT_EQ(": Missing key (" + path + ":303)\n", testing::internal::GetCapturedStderr());
    // "straddle" sorts after the keys that begin with "key", so it belongs at the end although it
    // comes first in the file.
    want.emplace_back("straddle", "across");
    EXPECT_EQ(want, kvtest::walk(&s));
    kv_store_release(&s);
}

TEST(KvLoadResults, MissingFile)
{
    kvtest::temp_dir dir;
    std::string path = dir.path + "/nope.conf";
    kv_store s = kvtest::conf_store();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ENOENT, kv_store_load(&s, path.c_str()));
    EXPECT_EQ(2, ENOENT);
    EXPECT_EQ(": Unable to open '" + path + "'\n", testing::internal::GetCapturedStderr());
    // A failed open still leaves a tree behind, so the store can be queried and has to be released
    // like a loaded one.
    ASSERT_NE(nullptr, s.table); // an empty tree
    EXPECT_EQ(0u, s.table->bst_count);
    EXPECT_EQ(nullptr, kv_store_next(&s));
    // Walking an empty store gives null each time, so there is no position to get stuck on.
    EXPECT_EQ(nullptr, kv_store_next(&s));
    EXPECT_EQ(nullptr, kv_store_get(&s, "ModelName"));
    kv_store_release(&s);
}

TEST(KvLoadResults, FolderInPlaceOfTheFile)
{
    kvtest::temp_dir dir;
    kv_store s = kvtest::conf_store();
    testing::internal::CaptureStderr();
    // On Linux a folder can be opened for reading and fails only when it is read. The store must
    // still answer as it does for a missing file.
    EXPECT_EQ(ENOENT, kv_store_load(&s, dir.path.c_str()));
    EXPECT_EQ(": Unable to open '" + dir.path + "'\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(nullptr, kv_store_next(&s));
    kv_store_release(&s);
}

TEST(KvLoadResults, NullArgumentsChangeNothing)
{
    kv_store s = kvtest::conf_store();
    kv_store before = s;
    EXPECT_EQ(EINVAL, kv_store_load(&s, nullptr));
    EXPECT_EQ(22, EINVAL);
    // Comparing the whole struct shows that a null path is turned down before the table, the walk
    // position or the characters are touched.
    EXPECT_EQ(0, std::memcmp(&before, &s, sizeof s));
    EXPECT_EQ(EINVAL, kv_store_load(nullptr, "/dev/null"));
    EXPECT_EQ(nullptr, kv_store_get(nullptr, "k"));
    EXPECT_EQ(nullptr, kv_store_next(nullptr));
    kv_store_release(nullptr);
}

TEST(KvStore, OwnCharacters)
{
    kvtest::temp_dir dir;
    // With ';' as the comment character '#' is an ordinary byte, so "#hash" is a key, and it sorts
    // first because '#' is below the letters.
    std::string path = dir.file("ini", "k: 'v w' ; comment\n#hash: 'x'\nempty:\n");
    kv_store s{};
    s.comment_char = ';';
    s.separator_char = ':';
    s.quote_char = '\'';
    EXPECT_EQ(0, kv_store_load(&s, path.c_str()));
    EXPECT_EQ((pairs{{"#hash", "x"}, {"empty", ""}, {"k", "v w"}}), kvtest::walk(&s));
    kv_store_release(&s);
}

TEST(KvStore, LookupAndCircularWalk)
{
    kvtest::temp_dir dir;
    std::string path = dir.file("kovrel.conf", "WifiChannel=149\nModelName=X\n");
    kv_store s = kvtest::conf_store();
    ASSERT_EQ(0, kv_store_load(&s, path.c_str()));
    EXPECT_STREQ("X", kv_store_get(&s, "ModelName"));
    EXPECT_EQ(nullptr, kv_store_get(&s, "modelname")); // case-sensitive
    EXPECT_EQ(nullptr, kv_store_get(&s, "Model"));
    EXPECT_EQ(nullptr, kv_store_get(&s, nullptr));

    EXPECT_STREQ("ModelName", kv_store_next(&s)->key);
    // The copy is taken after ModelName was given, so both walks go on to WifiChannel on their
    // own. The null at the end comes once per round, and the call after it starts over.
    kv_store copy = s; // an independent walk position
    EXPECT_STREQ("WifiChannel", kv_store_next(&s)->key);
    EXPECT_EQ(nullptr, kv_store_next(&s));
    EXPECT_STREQ("ModelName", kv_store_next(&s)->key); // round again
    EXPECT_STREQ("WifiChannel", kv_store_next(&copy)->key);
    EXPECT_EQ(nullptr, kv_store_next(&copy));
    EXPECT_STREQ("WifiChannel", kv_store_next(&s)->key);
    kv_store_release(&s);
    // Clearing the table pointer is what lets a later release see that there is nothing left to
    // free.
    EXPECT_EQ(nullptr, s.table);
    kv_store_release(&s); // a second release does nothing
}

TEST(KvStore, SortedFileOfManyKeysWalksInOrder)
{
    // Keys in ascending order make a vine; the walk rebalances on the way.
    std::string text;
    pairs want;
    for (int i = 0; i < 100; ++i) {
        char k[16];
        // The padding keeps byte order and number order the same: k002 sorts before k010, whereas
        // k2 would sort after k10.
        std::snprintf(k, sizeof k, "k%03d", i);
        text += std::string(k) + "=" + std::to_string(i) + "\n";
        want.emplace_back(k, std::to_string(i));
    }
    kvtest::temp_dir dir;
    std::string path = dir.file("sorted.conf", text);
    kv_store s = kvtest::conf_store();
    ASSERT_EQ(0, kv_store_load(&s, path.c_str()));
    EXPECT_EQ(want, kvtest::walk(&s));
    // The counter stands at 1 after a full walk, so the tree was rebalanced once under way without
    // losing or repeating a pair. The second walk then has to give the same pairs from the new
    // shape.
    EXPECT_EQ(1u, s.table->bst_generation);
    EXPECT_EQ(want, kvtest::walk(&s));
    kv_store_release(&s);
}

TEST(KvStore, ReloadStartsTheWalkAgain)
{
    kvtest::temp_dir dir;
    std::string a = dir.file("a", "x=1\ny=2\n");
    std::string b = dir.file("b", "z=3\n");
    kv_store s = kvtest::conf_store();
    ASSERT_EQ(0, kv_store_load(&s, a.c_str()));
    // Leaves the walk in the middle of the first file. After the release and the second load it
    // must begin at z, not go on from a position in the tree that was freed.
    EXPECT_STREQ("x", kv_store_next(&s)->key);
    kv_store_release(&s);
    ASSERT_EQ(0, kv_store_load(&s, b.c_str()));
    EXPECT_EQ((pairs{{"z", "3"}}), kvtest::walk(&s));
    kv_store_release(&s);
}

// Counts down the blocks that may still be handed out. Starting from 2, the first two calls
// succeed and the third returns null; the counter then goes below zero and requests stay refused.
int g_allocs_allowed;
void *limited_alloc(bst_allocator *a, size_t n)
{
    return g_allocs_allowed-- > 0 ? bst_malloc(a, n) : nullptr;
}

// Loads with the tree's allocator limited to n blocks (the table is the first).
int load_with_tree_blocks(kv_store *s, const std::string &path, int n)
{
    // The limit applies to the load alone. The normal function is put back before returning, so
    // the walks and the release that follow run with the usual allocator.
    auto saved = bst_allocator_default.bst_allocate;
    bst_allocator_default.bst_allocate = limited_alloc;
    g_allocs_allowed = n;
    int rc = kv_store_load(s, path.c_str());
    bst_allocator_default.bst_allocate = saved;
    return rc;
}

TEST(KvStore, NoTreeAnswersWithNothing)
{
    kvtest::temp_dir dir;
    std::string path = dir.file("kovrel.conf", "ModelName=X\nB=2\nC=3\n");
    kv_store s = kvtest::conf_store();
    // With no blocks allowed even the table cannot be made, so the table pointer stays null.
    // Lookups, walks, copies and release must all cope with that state.
    EXPECT_EQ(ENOMEM, load_with_tree_blocks(&s, path, 0));
    EXPECT_EQ(12, ENOMEM);
    EXPECT_EQ(nullptr, s.table);
    EXPECT_EQ(nullptr, kv_store_get(&s, "ModelName"));
    EXPECT_EQ(nullptr, kv_store_next(&s));
    EXPECT_EQ(nullptr, kv_store_next(&s));
    kv_store copy = s;
    EXPECT_EQ(nullptr, kv_store_next(&copy));
    kv_store_release(&s);
}

TEST(KvStore, NodeAllocationFailureKeepsEarlierPairs)
{
    kvtest::temp_dir dir;
    std::string path = dir.file("kovrel.conf", "ModelName=X\nB=2\nC=3\n");
    kv_store s = kvtest::conf_store();
    // ModelName comes first in the file and takes the single node; B then fails and C is not
    // stored either. The load reports ENOMEM, yet the store keeps what it has and still needs its
    // release.
    EXPECT_EQ(ENOMEM, load_with_tree_blocks(&s, path, 2)); // table and one node
    EXPECT_EQ((pairs{{"ModelName", "X"}}), kvtest::walk(&s));
    kv_store_release(&s);
}

TEST(KvPair, CompareIsBytewiseUnsigned)
{
    struct {
        // The pair 0x7f and 0x80 tells signed from unsigned: as signed char 0x80 is -128 and would
        // sort first. A shorter key sorts before a longer one that begins with it.
        const char *a, *b;
        int sign;
    } cases[] = {{"a", "a", 0}, {"B", "a", -1}, {"a", "ab", -1}, {"ab", "a", 1}, {"", "a", -1},
                 {"z", "\xe9", -1}, {"\x7f", "\x80", -1}, {"WifiChannel", "ModelName", 1}};
    for (const auto &c : cases) {
        // The key field is a plain char pointer, so the literals need a cast. The values are null,
        // so the comparison has to rest on the keys.
        kv_pair a{const_cast<char *>(c.a), nullptr}, b{const_cast<char *>(c.b), nullptr};
        int r = kv_pair_compare(&a, &b);
        // Only the sign of the result matters, so it is reduced to -1, 0 or 1; a result of 5, say,
        // becomes 1 - 0 = 1.
        EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << c.a << " vs " << c.b;
    }
}

} // namespace
