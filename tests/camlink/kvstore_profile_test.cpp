// The INI-style profile reader: sections, keys, trimming and its misses.
#include "kovrelprofile.h"
#include "kvstore_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One row is one lookup: text becomes the file, section and key are asked for, rc and out are
// expected. Because the buffer starts as "prev", a row whose out is "prev" proves that the reader
// left it alone.
struct profile_case {
    const char *name;
    std::string text;
    const char *section;
    const char *key;
    int rc;
    const char *out; // what out holds afterwards; it starts as "prev"
};

// googletest finds this by argument lookup and prints the row's name in a failure, not the raw
// bytes of the struct.
void PrintTo(const profile_case &c, std::ostream *os)
{
    *os << c.name;
}

class Profile : public ::testing::TestWithParam<profile_case> {};

TEST_P(Profile, Lookup)
{
    const profile_case &c = GetParam();
    kvtest::temp_dir dir;
    std::string path = dir.file("profile.ini", c.text);
    char out[100];
    // The fill makes a missing terminator visible: "text value" written without one would run on
    // into the Z bytes behind it, and "x" without one would read as "xrev".
    std::memset(out, 'Z', sizeof out);
    std::strcpy(out, "prev");
    EXPECT_EQ(c.rc, get_profile_string(path.c_str(), c.section, c.key, out));
    EXPECT_STREQ(c.out, out);
}

// 29 characters is the longest name the table expects to be found; 30 and 40 are expected to miss
// in the test further down. It must stay above kProfileCases, which takes its c_str() while it is
// being initialised.
const std::string kSec29(29, 's');
const std::string kPad(99, '-'); // one whole read: the rest of its line comes as a line of its own

// A result of 0 means that the key was found, not that out was written: EmptyValueKeepsOut returns
// 0 and still holds "prev". A value made only of blanks is kept as it is, while blanks around
// other text are trimmed.
const profile_case kProfileCases[] = {
    {"SpacesAroundValue", "[kovrel]\nname   =   text value   \n", "kovrel", "name", 0, "text value"},
    {"HeaderWithTrailingText", "[kovrel] the module\nname=x\n", "kovrel", "name", 0, "x"},
    {"IndentedLines", "  [kovrel]\n\t name=x\n", "kovrel", "name", 0, "x"},
    {"HashLineSkipped", "[kovrel]\n#name=bad\n  # name=bad\nname=good\n", "kovrel", "name", 0, "good"},
    {"LinesBeforeTheSectionSkipped", "name=outside\n[other]\nname=o\n[kovrel]\nname=in\n", "kovrel", "name", 0, "in"},
    {"NextSectionEndsTheSearch", "[kovrel]\na=1\n[other]\nname=x\n", "kovrel", "name", -1, "prev"},
    {"KeyMissing", "[kovrel]\na=1\nb=2\n", "kovrel", "name", -1, "prev"},
    {"SectionMissing", "[other]\nname=1\n", "kovrel", "name", -1, "prev"},
    {"ShippedFileHasNoSections", "ModelName=PX70\nWifiChannel=149\n", "kovrel", "ModelName", -1, "prev"},
    {"CaseSensitiveKey", "[kovrel]\nName=1\n", "kovrel", "name", -1, "prev"},
    {"KeyEndsAtBar", "[kovrel]\nname|alias=1\n", "kovrel", "name", 0, "1"},
    {"KeyEndsAtCaret", "[kovrel]\nname^2 = 2\n", "kovrel", "name", 0, "2"},
    {"KeyPrefixIsNotTheKey", "[kovrel]\nnames=1\nname=2\n", "kovrel", "name", 0, "2"},
    {"LineWithoutEqualsSkipped", "[kovrel]\nname\nname = v\n", "kovrel", "name", 0, "v"},
    {"ValueUpToLineEnd", "[kovrel]\nname = a = b # c\n", "kovrel", "name", 0, "a = b # c"},
    {"EmptyValueKeepsOut", "[kovrel]\nname=\n", "kovrel", "name", 0, "prev"},
    {"WhiteValueIsNotTrimmedAway", "[kovrel]\nname=   \n", "kovrel", "name", 0, "   "},
    {"CarriageReturnTrimmed", "[kovrel]\r\nname = v\r\n", "kovrel", "name", 0, "v"},
    {"LastLineWithoutLineFeed", "[kovrel]\nname = v", "kovrel", "name", 0, "v"},
    {"LongLineComesInPieces", "[kovrel]\n" + kPad + "name=tail\n", "kovrel", "name", 0, "tail"},
    {"LongestSectionName", "[" + kSec29 + "]\nname=1\n", kSec29.c_str(), "name", 0, "1"},
};

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, Profile, ::testing::ValuesIn(kProfileCases),
                         [](const ::testing::TestParamInfo<profile_case> &i) { return std::string(i.param.name); });

TEST(ProfileReader, SectionNameTooLongForTheHeaderIsNeverFound)
{
    kvtest::temp_dir dir;
    std::string longname(40, 's');
    // A truncated header would match this section by its first characters.
    std::string path = dir.file("p.ini", "[" + longname + "]\nname=1\n[" + std::string(30, 's') + "x]\nname=2\n");
    char out[100] = "prev";
    EXPECT_EQ(-1, get_profile_string(path.c_str(), longname.c_str(), "name", out));
    // The second header has 31 characters, 30 times s and an x. Asking for the 30 alone must miss
    // too, so a partial match of the header does not count.
    EXPECT_EQ(-1, get_profile_string(path.c_str(), std::string(30, 's').c_str(), "name", out));
    EXPECT_STREQ("prev", out);
}

TEST(ProfileReader, MissingFileIsReported)
{
    kvtest::temp_dir dir;
    std::string path = dir.path + "/none.ini";
    char out[100] = "prev";
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, get_profile_string(path.c_str(), "kovrel", "name", out));
    std::fflush(stdout);
    // The whole output is compared, so one more line printed on this path would fail the test.
    EXPECT_EQ("openfile [" + path + "] error [No such file or directory]\n", testing::internal::GetCapturedStdout());
    EXPECT_STREQ("prev", out);
}

TEST(ProfileReader, DefaultFileAndSection)
{
    kvtest::temp_dir dir;
    std::string path = dir.file("kovrel.conf", "[kovrel]\nModelName = PX70\n");
    // The variable has to be set before the call, which is given no path. It is removed at the end
    // because the folder it points into goes away with dir.
    setenv("CAMLINK_KOVREL_CONF", path.c_str(), 1);
    char out[100] = "";
    EXPECT_EQ(0, get_default_profile_string("ModelName", out));
    EXPECT_STREQ("PX70", out);
    unsetenv("CAMLINK_KOVREL_CONF");
}

TEST(ProfileTrim, Table)
{
    struct {
        const char *in, *l, *r, *a;
    } cases[] = {
        {"", "", "", ""},
        {"abc", "abc", "abc", "abc"},
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"\t\r\n x\v\f\n", "x\v\f\n", "\t\r\n x", "x"},
        {" \t\n", "", "", ""},
    };
    for (const auto &c : cases) {
        char out[64];
        // Each function returns its output pointer. The three calls share one buffer, so each has
        // to write and terminate its own result over the longer or shorter one left there.
        EXPECT_EQ(out, l_trim(out, c.in));
        EXPECT_STREQ(c.l, out) << '"' << c.in << '"';
        EXPECT_EQ(out, r_trim(out, c.in));
        EXPECT_STREQ(c.r, out) << '"' << c.in << '"';
        EXPECT_EQ(out, a_trim(out, c.in));
        EXPECT_STREQ(c.a, out) << '"' << c.in << '"';
    }
}

TEST(ProfileTrim, PreconditionsAreAsserted)
{
    // The threadsafe style starts the test program anew for each death, instead of continuing in a
    // forked copy. The patterns look for file, function and condition as assert prints them, so
    // the functions must be built without NDEBUG.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char buf[16] = " x ";
    EXPECT_DEATH(l_trim(buf, buf), "kovrelprofile\\.cpp.*l_trim.*szOutput != szInput");
    EXPECT_DEATH(r_trim(buf, nullptr), "kovrelprofile\\.cpp.*r_trim.*szInput != NULL");
    EXPECT_DEATH(a_trim(nullptr, buf), "kovrelprofile\\.cpp.*a_trim.*szOutput != NULL");
}

} // namespace
