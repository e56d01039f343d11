// What a person gets from each command-line tool of the project: --help prints
// the usage on standard output with status 0; a bad number, an unknown option
// or a missing value is refused with one clear line on standard error and
// status 2; the fake command runner says when its script cannot be used. One
// table of command lines, exit statuses and first lines.
#include "fwrun_util.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace fwtest;

namespace {

// One row of the table below. The program is started only through the @ in args, so a row has to
// contain it. Words before the @, such as FAKECMD_SCRIPT=%/none, set the environment, because the
// test puts env in front.
struct ToolCase {
    const char *program;   // relative to the build folder
    const char *args;      // shell words; % is the test's folder
    int status;
    bool on_stderr;        // the first line checked is standard error's (else standard output's)
    // Compared as a whole line, not as a prefix, so a usage row must hold the full first line of
    // that tool's help.
    const char *first;     // expected first line; @ is the program's path, % the test's folder
};

// The case's name: its command line with the program's name, without the
// folder and quotes ("sim_phone --seconds abc").
void PrintTo(const ToolCase &c, std::ostream *os)
{
    // GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the
    // namespace of ToolCase.
    std::string p = c.program, name;
    // For bench/nanddrv_mkfill with "@ 40M %/out" the walk gives "nanddrv_mkfill 40M out". At %
    // the extra step skips the slash too, quotes are dropped, and of several spaces in a row only
    // the last is kept.
    for (const char *a = c.args; *a; ++a) {
        // A program without a folder has no slash: rfind gives npos, npos + 1 wraps to 0 and
        // substr takes the whole name.
        if (*a == '@') name += p.substr(p.rfind('/') + 1);
        else if (*a == '%' && a[1] == '/') ++a;
        else if (*a != '\'' && !(*a == ' ' && a[1] == ' ')) name += *a;
    }
    *os << name;
}

// Used for both args and first, so a path in the command line and in the expected message comes
// out the same.
std::string expand(std::string s, const std::string &prog, const std::string &dir)
{
    // The search starts again at the beginning after each replacement, so prog must not contain @,
    // nor dir a % in the loop below, or the loop would not end.
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, prog);
    for (size_t at; (at = s.find('%')) != std::string::npos;) s.replace(at, 1, dir);
    return s;
}

// Text without a newline is returned whole, since find then gives npos.
std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

// GoogleTest makes a new fixture object per row, so temp_dir runs again for it, and TearDown
// removes the folder even after a failed ASSERT.
class ToolOptions : public ::testing::TestWithParam<ToolCase> {
protected:
    std::string dir = temp_dir();
    void TearDown() override { remove_dir(dir); }
};

TEST_P(ToolOptions, StatusAndFirstLine)
{
    const ToolCase &c = GetParam();
    const std::string prog = build_path(c.program);
    // Stops here when the program is missing. Otherwise env would report it with status 127, which
    // is just what two fakecmd rows expect, and the failure would look like a wrong message.
    ASSERT_TRUE(exists(prog)) << prog << " was not built";
    std::ofstream(dir + "/badrule") << "*\t0\tiw*\tok\\n\nonce\t0\tifconfig*\t\n";
    // The row for this script passes 'echo carried out', which fits the pattern echo *, and
    // expects "carried out": with sh in the status field the command text itself is run. The #
    // line has to be skipped for that.
    std::ofstream(dir + "/shrule") << "# carried out\n*\tsh\techo *\n";
    std::string args = expand(c.args, prog, dir);
    // A tool that took a bad value would go on to run: the time limit ends it.
    Result r = run("timeout 20 env " + args, dir);
    EXPECT_EQ(r.status, c.status) << "out:\n" << r.out << "err:\n" << r.err;
    EXPECT_EQ(first_line(c.on_stderr ? r.err : r.out), expand(c.first, prog, dir))
        << "out:\n" << r.out << "err:\n" << r.err;
    // A refused run may print its usage after the reason, so only a successful one must leave
    // standard error empty.
    if (c.status == 0) EXPECT_EQ(r.err, "");
}

// The order in which a tool checks its words decides which line a row must expect. In mkimg, -x
// needs the words after it: as the last word it would get "needs a value" instead of "unknown
// option". The test does not create %/in, which works because mkimg refuses these command lines
// before it opens INPUT. --ver 1.2 covers a text with a dot but without three parts.
const ToolCase kCases[] = {
    {"mkimg", "@ --help", 0, false, "usage: mkimg [options] INPUT OUTPUT    make OUTPUT = header + the bytes of INPUT"},
    {"mkimg", "@ --pad abc %/in %/out", 2, true, "mkimg: bad value for --pad: 'abc'"},
    {"mkimg", "@ --ver 1.2 %/in %/out", 2, true, "mkimg: bad value for --ver: '1.2'"},
    {"mkimg", "@ -x %/in %/out", 2, true, "mkimg: unknown option -x (--help lists the options)"},
    {"mkimg", "@ %/in", 2, true, "mkimg: INPUT and OUTPUT are needed"},
    {"mkimg", "@ --show", 2, true, "mkimg: --show takes one IMAGE and nothing after it"},
    {"tools/mkimg/mksample", "@ --help", 0, false, "usage: mksample NAME FILE   (NAME: bst bld pba sys dsp rom lnx dtb)"},
    {"tools/mkimg/mksample", "@ foo %/out", 2, true, "mksample: unknown image foo (NAME: bst bld pba sys dsp rom lnx dtb)"},
    {"sim_phone", "@ --help", 0, false, "usage: @ [--host IP] [--tcp-port N] [--stick-port N] [--video-port N]"},
    {"sim_phone", "@ -h", 0, false, "usage: @ [--host IP] [--tcp-port N] [--stick-port N] [--video-port N]"},
    {"sim_phone", "@ --seconds abc", 2, true, "sim_phone: bad value for --seconds: 'abc' (seconds, 0 to 86400)"},
    {"sim_phone", "@ --seconds 3s", 2, true, "sim_phone: bad value for --seconds: '3s' (seconds, 0 to 86400)"},
    {"sim_phone", "@ --tcp-port 70000", 2, true, "sim_phone: bad value for --tcp-port: '70000' (a port, 1 to 65535)"},
    {"sim_phone", "@ --video-port 0x", 2, true, "sim_phone: bad value for --video-port: '0x' (a port, 1 to 65535)"},
    {"sim_phone", "@ --heartbeat-ms -5", 2, true,
     "sim_phone: bad value for --heartbeat-ms: '-5' (milliseconds, 0 to 3600000)"},
    {"sim_phone", "@ --host localhost", 2, true, "sim_phone: bad value for --host: 'localhost' (an IPv4 address)"},
    {"sim_phone", "@ --command 2,x", 2, true,
     "sim_phone: bad value for --command: '2,x' (CMD,P1,...,P7: a command 0 to 65535, then up to 7 numbers)"},
    {"sim_phone", "@ --timesync 5", 2, true, "sim_phone: bad value for --timesync: '5' (TC1,TS1: two whole numbers)"},
    {"sim_phone", "@ --stick 1500,70000", 2, true,
     "sim_phone: bad value for --stick: '1500,70000' (S1,S7: two numbers 0 to 65535)"},
    {"sim_phone", "@ --seconds", 2, true, "sim_phone: --seconds needs a value (--help lists the options)"},
    {"sim_phone", "@ --secs 3", 2, true, "sim_phone: unknown option --secs (--help lists the options)"},
    {"sim_fc", "@ --help", 0, false,
     "usage: @ [--link PATH] [--seconds N] [--wait-ms N] [--gap-ms N] [--no-answer]"},
    {"sim_fc", "@ --seconds abc", 2, true, "sim_fc: bad value for --seconds: 'abc' (seconds, 0 to 86400)"},
    {"sim_fc", "@ --position far", 2, true, "sim_fc: bad value for --position: 'far' (a number)"},
    {"sim_fc", "@ --record go", 2, true, "sim_fc: bad value for --record: 'go' (start or stop)"},
    {"sim_fc", "@ --split 0", 2, true, "sim_fc: bad value for --split: '0' (writes, 1 to 4096)"},
    {"sim_fc", "@ --gap-ms 1.5", 2, true, "sim_fc: bad value for --gap-ms: '1.5' (milliseconds, 0 to 3600000)"},
    {"sim_fc", "@ --end", 2, true, "sim_fc: --end needs a value (--help lists the options)"},
    {"sim_fc", "@ --link %/badrule", 2, true,
     "sim_fc: %/badrule exists and is no symbolic link; give --link a new path"},
    {"sim_camera", "@ --help", 0, false,
     "usage: @ [--host IP] [--json-port N] [--idr-port N] [--feed SOCKET] [--token N]"},
    {"sim_camera", "@ --json-port 8o", 2, true, "sim_camera: bad value for --json-port: '8o' (a port, 0 to 65535)"},
    {"sim_camera", "@ --frame-bytes 0", 2, true, "sim_camera: bad value for --frame-bytes: '0' (bytes, 1 to 67108864)"},
    {"sim_camera", "@ --seconds -1", 2, true, "sim_camera: bad value for --seconds: '-1' (seconds, 0 to 86400)"},
    {"sim_camera", "@ --feed", 2, true, "sim_camera: --feed needs a value (--help lists the options)"},
    {"sim_camera", "@ --port 1", 2, true, "sim_camera: unknown option --port (--help lists the options)"},
    {"sim_teststation", "@ --help", 0, false, "usage: @ [--tty DEVICE] [--wait-ms N] [--timeout-ms N] COMMAND..."},
    {"sim_teststation", "@ --wait-ms soon uart_test", 2, true,
     "sim_teststation: bad value for --wait-ms: 'soon' (milliseconds, 0 to 3600000)"},
    {"sim_teststation", "@ --timeout-ms", 2, true, "sim_teststation: --timeout-ms needs a value (--help lists the options)"},
    {"sim_teststation", "@", 2, true, "sim_teststation: no COMMAND given"},
    {"sim_teststation", "@ --baud 9600 uart_test", 2, true,
     "sim_teststation: unknown option --baud (--help lists the options)"},
    {"fakecmd", "@ --help", 0, false, "usage: fakecmd COMMAND-TEXT"},
    {"fakecmd", "@", 2, true, "usage: fakecmd COMMAND-TEXT"},
    {"fakecmd", "FAKECMD_SCRIPT=%/none @ 'iw dev wlan0 station dump'", 127, true,
     "fakecmd: cannot read the script FAKECMD_SCRIPT=%/none: No such file or directory "
     "(command: iw dev wlan0 station dump)"},
    {"fakecmd", "FAKECMD_SCRIPT=%/badrule @ 'iw dev wlan0 station dump'", 127, true,
     "fakecmd: %/badrule: line 2 is no rule TIMES<TAB>STATUS<TAB>PATTERN<TAB>OUTPUT (TIMES a number or *, "
     "STATUS a number, sh or exec): once\t0\tifconfig*\t"},
    {"fakecmd", "FAKECMD_SCRIPT=%/shrule @ 'echo carried out'", 0, false, "carried out"},
    {"clbase_bench", "@ --help", 0, false,
     "usage: @ [--no-video] [--no-idle] [--idle-no-phone] [--idle-seconds N] [--video-seconds N]"},
    {"clbase_bench", "@ --idle-seconds abc", 2, true,
     "clbase_bench: bad value for --idle-seconds: 'abc' (whole seconds, 1 to 86400)"},
    {"clbase_bench", "@ --video-seconds 0", 2, true,
     "clbase_bench: bad value for --video-seconds: '0' (seconds, 0.1 to 3600)"},
    {"fcrelay_bench", "@ --help", 0, false, "usage: @ [SAMPLES]"},
    {"fcrelay_bench", "@ many", 2, true, "fcrelay_bench: bad value for SAMPLES: 'many' (a count, 1 to 10000000)"},
    {"mavlink_bench", "@ --help", 0, false, "usage: @"},
    {"mavlink_bench", "@ 10", 2, true, "mavlink_bench: takes no arguments, not '10'"},
    {"nanddrv_bench", "@ --help", 0, false, "usage: @ [sample|large]... [--tsv]"},
    {"nanddrv_bench", "@ huge", 2, true, "nanddrv_bench: unknown set huge (sample or large)"},
    {"bench/nanddrv_mkfill", "@ --help", 0, false, "usage: nanddrv_mkfill SIZE FILE"},
    {"bench/nanddrv_mkfill", "@ 40M %/out", 2, true, "nanddrv_mkfill: bad value for SIZE: '40M' (bytes, 0 to 2^40)"},
    {"kvstore_fuzz", "@ --help", 0, false,
     "usage: @ [--seconds N] [--iterations N] [--seed S]   mutate inputs for N seconds (10) or"},
    {"kvstore_fuzz", "@ --seed -1", 2, true, "kvstore_fuzz: bad value for --seed: '-1' (a whole number)"},
    {"sim_session", "@ --help", 0, false,
     "usage: sim_session [--fw-result FILE [--fw-flash FILE]] [--module | --daemon PROGRAM] [--verbose]"},
    {"sim_session", "@ --fw-result", 2, true, "sim_session: --fw-result needs a value (--help lists the options)"},
    {"sim_session", "@ --seconds 3", 2, true, "sim_session: unknown option --seconds (--help lists the options)"},
    {"sim_session", "@ --module --daemon %/d", 2, true, "sim_session: --module and --daemon exclude each other"},
    {"sim_session", "@ --fw-flash %/flash", 2, true, "sim_session: --fw-flash needs --fw-result"},
};

// Makes one test per row, numbered by position, so a row put in the middle shifts the numbers
// after it. ValuesIn copies the rows; the pointers in them stay valid because they point to string
// literals.
INSTANTIATE_TEST_SUITE_P(Table, ToolOptions, ::testing::ValuesIn(kCases));

// A refused value leaves no output file behind.
TEST(ToolRefusals, LeaveNoOutputFile)
{
    std::string dir = temp_dir();
    std::ofstream(dir + "/in") << "abc";
    // 12q starts like a number; parse_u32 refuses it because strtoull stops at the q and not at
    // the end of the text.
    Result r = run(build_path("mkimg") + " --addr 12q " + dir + "/in " + dir + "/out", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(exists(dir + "/out"));
    r = run(build_path("bench/nanddrv_mkfill") + " -1 " + dir + "/fill", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(exists(dir + "/fill"));
    // Reached after failures too, since the checks above are EXPECT and not ASSERT; this test has
    // no fixture to clean up for it.
    remove_dir(dir);
}

} // namespace
