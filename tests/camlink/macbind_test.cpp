// The MAC binding in process: the one MAC text check as a table, the
// bound-MAC file on a temporary folder (stored, kept, replaced, refused by the
// limit, written whole), the firewall commands it gives to the fake runner as
// argument vectors, and the ARP lookup of set_mac_bind through its seam.
#include "camlink_harness.h"
#include "macbind.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

using Strings = std::vector<std::string>;

// A single object serves the whole process. It is built at the first call, inside a running test,
// and its folder is shared by the tests; SetUp therefore gives each test its own table name and
// removes the command log.
clh::InProcessSettings &settings()
{
    static clh::InProcessSettings s;
    return s;
}

using clh::read_file;

// lstat does not follow links, so a link whose target is gone still counts as existing, as does a
// folder.
bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The command lines as the runner logs them. Clearing gives kFlush, kOpen. Applying gives kFlush,
// one mac_rule per address, then kLoIn, kLoOut and kDrop. The loopback rules use -I and so land at
// the head of their chains although they come after the MAC rules, which are appended with -A.
const std::string kFlush = "iptables --flush";
const std::string kOpen = "iptables -P INPUT ACCEPT";
const std::string kLoIn = "iptables -I INPUT -s 127.0.0.1 -j ACCEPT";
const std::string kLoOut = "iptables -I OUTPUT -s 127.0.0.1 -j ACCEPT";
const std::string kDrop = "iptables -P INPUT DROP";
// The address goes in exactly as it was stored: an upper case entry is expected in upper case in
// the rule.
std::string mac_rule(const std::string &mac) { return "iptables -A INPUT -m mac --mac-source " + mac + " -j ACCEPT"; }

// Each test starts with no table, an empty command log and no ARP replacement. The code under test
// finds the table and the interface through the environment, so a test can redirect either by
// setting the variable again; the next SetUp puts it back.
class MacBind : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = settings().dir().path();
        table = dir + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".macset";
        // Parameterised tests have a slash in their name, which would point into a folder that
        // does not exist: "Gives.../one.macset" becomes "Gives..._one.macset". The index
        // dir.size() is the slash between folder and file, and only characters after it are
        // changed.
        for (char &c : table)
            if (c == '/' && &c > &table[dir.size()]) c = '_';
        unlink(table.c_str());
        setenv("CAMLINK_MACSET", table.c_str(), 1);
        setenv("CAMLINK_WIFI_IFACE", "wltest0", 1);
        // Without this, commands() would also return what earlier tests ran.
        unlink((dir + "/commands.log").c_str());
        // Takes out the fake that a MacBindPeer test may have left behind; MacBindPeer puts it in
        // again after this function.
        macbind_arp_query = nullptr;
    }
    // unlink does not remove a folder, so the tests that make one in the table's place call rmdir
    // themselves.
    void TearDown() override { unlink(table.c_str()); }

    // The stream is a temporary: it is flushed and closed at the end of the statement, so the text
    // is on disk before the code under test opens the file.
    void write_table(const std::string &text) { std::ofstream(table, std::ios::binary) << text; }
    Strings commands() { return settings().commands(); }

    std::string dir, table;
};

// ---- the MAC text check --------------------------------------------------------------

struct MacText {
    // May be null, which is a case of its own; PrintTo and the failure message test for it before
    // they use it.
    const char *text;
    bool good;
};

// Bytes outside 0x20 to 0x7e, and '#', are shown as \x and two hex digits, so a line feed appears
// as \x0a and cannot break up the test report.
void PrintTo(const MacText &c, std::ostream *os)
{
    if (!c.text) {
        *os << "(null)";
        return;
    }
    static const char hex[] = "0123456789abcdef";
    *os << '"';
    for (const char *t = c.text; *t; ++t) {
        // Where char is signed, a byte such as 0xff would be -1, and the shift below would index
        // hex with a negative number.
        unsigned char ch = (unsigned char)*t;
        if (ch >= 0x20 && ch < 0x7f && ch != '#')
            *os << (char)ch;
        else
            *os << "\\x" << hex[ch >> 4] << hex[ch & 15];
    }
    *os << '"';
}

class MacTextCheck : public ::testing::TestWithParam<MacText> {};

// A good text must also be silent: stderr has to be empty, not merely free of the refusal. A
// refused one must name its source, the second argument, in brackets.
TEST_P(MacTextCheck, AcceptsExactlySixHexPairsJoinedByColons)
{
    const MacText &c = GetParam();
    CaptureStderr();
    int r = check_macaddr_text(c.text, "test");
    std::string err = GetCapturedStderr();
    EXPECT_EQ(r, c.good ? 0 : -1) << (c.text ? c.text : "(null)");
    if (c.good)
        EXPECT_EQ(err, "");
    else
        EXPECT_NE(err.find("not a MAC address, refused (test)"), std::string::npos) << err;
}

// The bad rows sit close to a good one: one digit or pair too few or too many, a blank or line
// feed at either end, other separators, and a sign that a number parser would take. Two of them
// have exactly 17 characters and fail only by a single character: the 'g' and the ';'.
INSTANTIATE_TEST_SUITE_P(
    Table, MacTextCheck,
    ::testing::Values(MacText{"00:1a:2b:3c:4d:5e", true}, MacText{"AA:BB:CC:DD:EE:FF", true},
                      MacText{"aA:0f:F0:99:00:ff", true}, MacText{"ff:ff:ff:ff:ff:ff", true},
                      MacText{nullptr, false}, MacText{"", false}, MacText{"00:1a:2b:3c:4d", false},
                      MacText{"00:1a:2b:3c:4d:5", false}, MacText{"00:1a:2b:3c:4d:5e:", false},
                      MacText{"00:1a:2b:3c:4d:5e0", false}, MacText{"00:1a:2b:3c:4d:5e ", false},
                      MacText{" 00:1a:2b:3c:4d:5e", false}, MacText{"00:1a:2b:3c:4d:5e\n", false},
                      MacText{"00-1a-2b-3c-4d-5e", false}, MacText{"001a2b3c4d5e", false},
                      MacText{"0:1a:2b:3c:4d:5e0", false}, MacText{"00:1a:2b:3c:4d:5g", false},
                      MacText{"00:1a:2b:3c:4d::e", false}, MacText{"00:1a:2b:3c:4d;5e", false},
                      MacText{"00:1a:2b:3c:4d:5e; iptables -P INPUT ACCEPT", false},
                      MacText{"00:1a:2b:3c:4d:$(reboot)", false}, MacText{"`touch x`:2b:3c:4d:5e", false},
                      MacText{"00:1a:2b:3c:4d:5e\x01", false}, MacText{"+0:1a:2b:3c:4d:5e", false}),
    [](const ::testing::TestParamInfo<MacText> &i) {
        // The texts hold characters that a test name may not have, so the name is the verdict and
        // the row's index from 0: the null row is bad_4.
        return std::string(i.param.good ? "good_" : "bad_") + std::to_string(i.index);
    });

TEST(MacTextCheckLog, ShowsTheRefusedTextEscapedAndCut)
{
    CaptureStderr();
    check_macaddr_text("ab\x1b[2J\"\\; rm -rf / and a long tail that goes on", "bound-MAC file");
    std::string err = GetCapturedStderr();
    // The cut is counted in input characters, before escaping: 24 are kept, from "ab" to the "a"
    // after "and". The escape character, the quote and the backslash among them print as four
    // characters each, and the dots after the closing quote tell that text was dropped.
    EXPECT_NE(err.find("(bound-MAC file): \"ab\\x1b[2J\\x22\\x5c; rm -rf / and a\"...\n"), std::string::npos) << err;
}

// ---- storing -----------------------------------------------------------------------------

TEST_F(MacBind, StoresTheFirstAddressAsTheOnlyLine)
{
    CaptureStdout();
    EXPECT_EQ(save_macaddr("02:50:00:00:00:02"), 0);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(read_file(table), "02:50:00:00:00:02\n");
    EXPECT_EQ(commands(), Strings{});   // nothing to clear, no shell to write the file
    // Log lines carry a source line number after "line=", so the tests match only up to it or from
    // the bracket behind it.
    EXPECT_NE(out.find("save_macaddr(line="), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(table.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The comparison ignores case. The file keeps its old spelling, while the message shows the
// address as the caller gave it.
TEST_F(MacBind, AnAddressStoredInUpperCaseExistsAlready)
{
    write_table("02:AB:CD:EF:00:02\n");
    CaptureStdout();
    EXPECT_EQ(save_macaddr("02:ab:cd:ef:00:02"), 0);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find(") mac exist already:02:ab:cd:ef:00:02\n"), std::string::npos) << out;
    EXPECT_EQ(read_file(table), "02:AB:CD:EF:00:02\n");
    EXPECT_EQ(commands(), Strings{});
}

// Replacing opens the firewall, flush and then ACCEPT, and writes the new address. It adds no
// rules for that address; those come from bind_macaddr_from_table.
TEST_F(MacBind, ADifferentAddressClearsTheBindingAndReplacesIt)
{
    write_table("02:50:00:00:00:02\n");
    EXPECT_EQ(save_macaddr("02:50:00:00:00:09"), 0);
    EXPECT_EQ(read_file(table), "02:50:00:00:00:09\n");
    EXPECT_EQ(commands(), (Strings{kFlush, kOpen}));
}

TEST_F(MacBind, ThePhoneThenTwoRepeatersLeaveOnlyTheSecondRepeater)
{
    EXPECT_EQ(save_macaddr("02:50:00:00:00:02"), 0);
    // The address is taken from the lowest byte up: 0x44332211 gives 11:22:33:44, and the upper
    // half of 0x66550000 gives 55:66.
    EXPECT_EQ(set_mac_bind_repeater(0x44332211u, 0x66550000u), 0);
    EXPECT_EQ(read_file(table), "11:22:33:44:55:66\n");
    // The low 16 bits of the second pattern are not part of the address.
    EXPECT_EQ(set_mac_bind_repeater(0xddccbbaau, 0x0201ffffu), 0);
    EXPECT_EQ(read_file(table), "aa:bb:cc:dd:01:02\n");
}

TEST_F(MacBind, TheLimitIsCheckedBeforeAnythingIsCleared)
{
    // Four empty entries, then another phone's address (five in all): the
    // new address is refused by the limit, and the stored binding stays in
    // force.
    const std::string stored = ";;;;02:50:00:00:00:02\n";
    write_table(stored);
    CaptureStdout();
    // Being refused by the limit still returns 0, the same as a stored address, so only the
    // message and the unchanged file tell the two apart.
    EXPECT_EQ(save_macaddr("02:50:00:00:00:09"), 0);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find(") MAX binding mac exist"), std::string::npos) << out;
    EXPECT_EQ(read_file(table), stored);
    EXPECT_EQ(commands(), Strings{});
}

TEST_F(MacBind, FourEntriesAreWithinTheLimit)
{
    // Empty fields count as entries: three of them and the address make four, which still passes,
    // where the five of the test before do not.
    write_table(";;;02:50:00:00:00:02\n");
    EXPECT_EQ(save_macaddr("02:50:00:00:00:09"), 0);
    EXPECT_EQ(read_file(table), "02:50:00:00:00:09\n");
    EXPECT_EQ(commands(), (Strings{kFlush, kOpen}));
}

TEST_F(MacBind, AStoredTextThatIsNoAddressIsReplacedNotTakenForTheAddress)
{
    // It begins with the address, but it is not one: the binding is replaced
    // by the address alone.
    write_table("02:50:00:00:00:02$(touch " + dir + "/ran)\n");
    CaptureStderr();
    // A comparison of the first 17 characters alone would answer that the address exists already
    // and leave the rest of the line in the file.
    EXPECT_EQ(save_macaddr("02:50:00:00:00:02"), 0);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("not a MAC address, refused (bound-MAC file)"), std::string::npos) << err;
    EXPECT_EQ(read_file(table), "02:50:00:00:00:02\n");
    EXPECT_EQ(commands(), (Strings{kFlush, kOpen}));
    // The stored text would create this file if it ever reached a shell.
    EXPECT_FALSE(exists(dir + "/ran"));
}

TEST_F(MacBind, RefusesWhatIsNoAddressAndKeepsTheTable)
{
    write_table("02:50:00:00:00:02\n");
    CaptureStderr();
    EXPECT_EQ(save_macaddr(nullptr), -1);
    // The text starts with a complete address, so this also shows that the argument is checked to
    // its end.
    EXPECT_EQ(save_macaddr("02:50:00:00:00:09\"; iptables -P INPUT ACCEPT; echo \""), -1);
    EXPECT_EQ(save_macaddr(""), -1);
    // The text is not needed, but the capture has to be ended: googletest allows one stderr
    // capture at a time.
    GetCapturedStderr();
    EXPECT_EQ(read_file(table), "02:50:00:00:00:02\n");
    EXPECT_EQ(commands(), Strings{});
}

TEST_F(MacBind, AFailedWriteIsReported)
{
    // The folder does not exist, so no file can be created there. Reading finds no table, which is
    // not an error, and the failure comes only from the write.
    std::string missing = dir + "/no-such-dir/macset.txt";
    setenv("CAMLINK_MACSET", missing.c_str(), 1);
    CaptureStderr();
    EXPECT_EQ(save_macaddr("02:50:00:00:00:02"), -1);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("save mac failed"), std::string::npos) << err;
}

TEST_F(MacBind, ALinkInThePlaceOfTheTableIsReplacedNotFollowed)
{
    std::string victim = dir + "/victim";
    std::ofstream(victim) << "keep\n";
    ASSERT_EQ(symlink(victim.c_str(), table.c_str()), 0);
    EXPECT_EQ(save_macaddr("02:50:00:00:00:02"), 0);
    EXPECT_EQ(read_file(victim), "keep\n");
    struct stat st;
    // stat would follow a link and report the victim as a regular file, so only lstat can show
    // that the link itself was replaced.
    ASSERT_EQ(lstat(table.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(table), "02:50:00:00:00:02\n");
    unlink(victim.c_str());
}

TEST_F(MacBind, AnUnreadableTableStoresNothing)
{
    // Reading a folder as a file fails even for root, whereas a file without read permission would
    // still open for root. This must differ from a missing table, which is simply an empty one.
    mkdir(table.c_str(), 0755);   // a folder where the table should be
    CaptureStderr();
    EXPECT_EQ(save_macaddr("02:50:00:00:00:02"), -1);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
    EXPECT_EQ(commands(), Strings{});
    rmdir(table.c_str());
}

// ---- applying and clearing ----------------------------------------------------------------

struct TableCase {
    // The name is used both in the test's name and by PrintTo, so it has to be unique and keep to
    // letters, digits and underscores.
    const char *name;
    std::string text;
    Strings macs;   // the addresses that get a rule, in order
};

void PrintTo(const TableCase &c, std::ostream *os) { *os << c.name; }

// MacBind already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class MacBindApply : public MacBind, public ::testing::WithParamInterface<TableCase> {};

TEST_P(MacBindApply, GivesOneRulePerStoredAddressAndNothingForOtherText)
{
    const TableCase &c = GetParam();
    write_table(c.text);
    CaptureStdout();
    CaptureStderr();
    bind_macaddr_from_table();
    GetCapturedStderr();
    std::string out = GetCapturedStdout();
    // The list is compared as a whole, so order matters: the old rules go first, and the DROP
    // policy comes last, when the allowed addresses and loopback have their rules.
    Strings want{kFlush};
    for (const std::string &m : c.macs) want.push_back(mac_rule(m));
    want.insert(want.end(), {kLoIn, kLoOut, kDrop});
    EXPECT_EQ(commands(), want);
    for (const std::string &m : c.macs)
        EXPECT_NE(out.find("bind_macaddr_from_table(line=") , std::string::npos) << m;
}

std::string long_text(size_t n)
{
    return std::string(n, 'x');
}

// Fields end at ';' or a line feed, and each is checked by itself: in shell_after_address the
// first field is an address and the second is refused. A carriage return stays in its field and
// spoils it. In long_line_pieces the first 49 characters are 40 x and "02:50:00:", and the rest is
// "00:00:02", neither an address; in piece_after_49 the address is a piece of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, MacBindApply,
    ::testing::Values(
        TableCase{"one", "02:50:00:00:00:02\n", {"02:50:00:00:00:02"}},
        TableCase{"several", "02:50:00:00:00:02;AA:BB:CC:DD:EE:FF\n11:22:33:44:55:66", {"02:50:00:00:00:02", "AA:BB:CC:DD:EE:FF", "11:22:33:44:55:66"}},
        TableCase{"empty", "", {}},
        TableCase{"empty_fields", ";;\n\n;", {}},
        TableCase{"shell_after_address", "02:50:00:00:00:02; iptables -P INPUT ACCEPT\n", {"02:50:00:00:00:02"}},
        TableCase{"shell_glued", "02:50:00:00:00:02$(iptables -P INPUT ACCEPT)\n", {}},
        TableCase{"quotes", "02:50:00:00:00:02\" -j DROP \"\n", {}},
        TableCase{"crlf", "02:50:00:00:00:02\r\n", {}},
        // A long text is read in pieces of 49 characters, each checked.
        TableCase{"long_line_pieces", long_text(40) + "02:50:00:00:00:02\n", {}},
        TableCase{"piece_after_49", long_text(49) + "02:50:00:00:00:02\n", {"02:50:00:00:00:02"}},
        TableCase{"no_newline", "02:50:00:00:00:02", {"02:50:00:00:00:02"}}),
    [](const ::testing::TestParamInfo<TableCase> &i) { return std::string(i.param.name); });

// A missing table counts as an empty one: the policy still becomes DROP, and only loopback is let
// in.
TEST_F(MacBind, NoTableGivesOnlyTheLoopbackRulesAndTheDropPolicy)
{
    bind_macaddr_from_table();
    EXPECT_EQ(commands(), (Strings{kFlush, kLoIn, kLoOut, kDrop}));
}

TEST_F(MacBind, AnUnreadableTableLeavesTheRulesAsTheyAre)
{
    mkdir(table.c_str(), 0755);
    CaptureStderr();
    bind_macaddr_from_table();
    GetCapturedStderr();
    // Not even the flush may run, so the table has to be read before the first command is given.
    // The rules in force then stay as they were.
    EXPECT_EQ(commands(), Strings{});
    rmdir(table.c_str());
}

TEST_F(MacBind, ClearKeepsTheTableClearTableRemovesIt)
{
    write_table("02:50:00:00:00:02\n");
    CaptureStdout();
    clear_mac_bind();
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("clear_mac_bind(line="), std::string::npos);
    EXPECT_NE(out.find("):clear mac bind!\n"), std::string::npos);
    EXPECT_EQ(commands(), (Strings{kFlush, kOpen}));
    EXPECT_TRUE(exists(table));

    // Each clearing adds the same two commands to the log, so the count goes from 2 to 4 and, with
    // the table already gone, to 6.
    clear_mac_bind_table();
    EXPECT_FALSE(exists(table));
    EXPECT_EQ(commands(), (Strings{kFlush, kOpen, kFlush, kOpen}));
    clear_mac_bind_table();   // no table: the same commands
    EXPECT_EQ(commands().size(), 6u);
}

// ---- set_mac_bind and the ARP lookup seam -------------------------------------------------

// A connected TCP pair on loopback; `accepted` is the module's end.
struct TcpPair {
    int listen_fd = -1, client = -1, accepted = -1;
    // Port 0 lets the kernel choose a free port, and getsockname then writes it into a for the
    // connect. One thread can do both ends because the listen queue completes the connection
    // before accept4 is called. On a failed step the constructor returns early and accepted stays
    // -1, which a test can check.
    TcpPair()
    {
        listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_fd, (sockaddr *)&a, sizeof a) != 0 || listen(listen_fd, 1) != 0 ||
            getsockname(listen_fd, (sockaddr *)&a, &len) != 0)
            return;
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(client, (sockaddr *)&a, sizeof a) != 0) return;
        accepted = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~TcpPair()
    {
        // Descriptors that were not reached are still -1 and are skipped.
        for (int fd : {listen_fd, client, accepted})
            if (fd >= 0) close(fd);
    }
};

// What the fake was asked. The start values are ones that a real request does not give: the
// expected family is 0, so -1 shows that the fake never ran.
struct ArpSeen {
    int calls = 0;
    int sock = -1;
    std::string ip, dev;
    int ha_family = -1;
};
// The seam is a plain function pointer and can carry no state, so the record and the answer are
// globals. MacBindPeer::SetUp resets them before each test.
ArpSeen g_arp;
unsigned char g_hw[6];
int g_flags = ATF_COM;
int g_errno = 0;

// Stands in for the ARP ioctl with the same contract: it returns -1 with errno set, or 0 with the
// hardware address and flags filled into the request. The request is recorded first, so a test can
// look at it after a failure too.
int fake_arp(int sock, struct arpreq *req)
{
    ++g_arp.calls;
    g_arp.sock = sock;
    char ip[INET_ADDRSTRLEN] = {0};
    const sockaddr_in *pa = (const sockaddr_in *)&req->arp_pa;
    // For another address family ip stays empty, and the comparison in the test fails.
    if (pa->sin_family == AF_INET) inet_ntop(AF_INET, &pa->sin_addr, ip, sizeof ip);
    g_arp.ip = ip;
    // arp_dev is a fixed array that need not end in a zero byte, so the length is bounded by its
    // size.
    g_arp.dev = std::string(req->arp_dev, strnlen(req->arp_dev, sizeof req->arp_dev));
    g_arp.ha_family = req->arp_ha.sa_family;
    if (g_errno) {
        errno = g_errno;
        return -1;
    }
    memcpy(req->arp_ha.sa_data, g_hw, 6);
    req->arp_flags = g_flags;
    return 0;
}

class MacBindPeer : public MacBind {
protected:
    void SetUp() override
    {
        // The base must run first: it sets macbind_arp_query to null and would otherwise take out
        // the fake installed below.
        MacBind::SetUp();
        g_arp = ArpSeen();
        // The bytes 0x02, 0x0a and 0x00 need a leading zero in the text: printed without padding,
        // the address would come out as 2:50:a:bc:0:2.
        const unsigned char hw[6] = {0x02, 0x50, 0x0a, 0xbc, 0x00, 0x02};
        memcpy(g_hw, hw, 6);
        g_flags = ATF_COM;
        g_errno = 0;
        macbind_arp_query = fake_arp;
    }
};

TEST_F(MacBindPeer, AsksTheArpTableOfTheWifiInterfaceForThePeerAndStoresItsAddress)
{
    TcpPair t;
    ASSERT_GE(t.accepted, 0);
    CaptureStdout();
    EXPECT_EQ(set_mac_bind(t.accepted), 0);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(g_arp.calls, 1);
    EXPECT_EQ(g_arp.sock, t.accepted);
    // Both ends of the pair are on loopback, so this is the peer's address as getpeername gives
    // it, and dev is the interface that SetUp put into the environment.
    EXPECT_EQ(g_arp.ip, "127.0.0.1");
    EXPECT_EQ(g_arp.dev, "wltest0");
    EXPECT_EQ(g_arp.ha_family, 0);
    EXPECT_NE(out.find("set_mac_bind(line="), std::string::npos);
    EXPECT_NE(out.find("):peer macaddr:02:50:0a:bc:00:02\n"), std::string::npos) << out;
    EXPECT_EQ(read_file(table), "02:50:0a:bc:00:02\n");
    EXPECT_EQ(commands(), Strings{});   // the firewall is not touched
}

TEST_F(MacBindPeer, NoArpEntryGivesMinusOneAndStoresNothing)
{
    TcpPair t;
    // ENXIO is what Linux answers when the table has no entry for the address.
    g_errno = ENXIO;
    CaptureStderr();
    EXPECT_EQ(set_mac_bind(t.accepted), -1);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("ioctl SIOCGARP"), std::string::npos) << err;
    EXPECT_FALSE(exists(table));
}

TEST_F(MacBindPeer, AnIncompleteEntryIsNoAddress)
{
    TcpPair t;
    // Here the query succeeds, but ATF_COM is missing and the address is zero. As text it would
    // still be six hex pairs, so the flags have to be looked at before anything is stored.
    memset(g_hw, 0, 6);
    g_flags = 0;
    CaptureStderr();
    EXPECT_EQ(set_mac_bind(t.accepted), -1);
    GetCapturedStderr();
    EXPECT_FALSE(exists(table));
}

TEST_F(MacBindPeer, NoSocketOrNoPeerGivesMinusOne)
{
    CaptureStderr();
    // Two ways to fail before the lookup: -1 is no descriptor, and the second socket is valid but
    // has no peer. The fake must not have been called for either.
    EXPECT_EQ(set_mac_bind(-1), -1);
    int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(set_mac_bind(unconnected), -1);
    close(unconnected);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("getpeername:"), std::string::npos) << err;
    EXPECT_EQ(g_arp.calls, 0);
    EXPECT_FALSE(exists(table));
}

TEST_F(MacBindPeer, AnInterfaceNameTooLongForTheRequestIsRefused)
{
    TcpPair t;
    // The name has 17 characters, and arp_dev has 16 bytes including the terminator. It has to be
    // refused rather than cut, since a cut name could belong to another interface.
    setenv("CAMLINK_WIFI_IFACE", "a-name-of-sixteen", 1);
    CaptureStderr();
    EXPECT_EQ(set_mac_bind(t.accepted), -1);
    GetCapturedStderr();
    EXPECT_EQ(g_arp.calls, 0);
}

TEST_F(MacBindPeer, SetMacBindIpPrintsTheAddressWithoutColons)
{
    CaptureStdout();
    // This variant starts from an address text and needs no connected socket. It prints the
    // hardware address as 12 digits without colons, where set_mac_bind prints it with them.
    EXPECT_EQ(set_mac_bind_ip("10.77.0.2"), 0);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("):ipaddr = 10.77.0.2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("):peer macaddr:02500abc0002\n"), std::string::npos) << out;
    EXPECT_EQ(g_arp.ip, "10.77.0.2");
    CaptureStderr();
    EXPECT_EQ(set_mac_bind_ip("not an address"), -1);
    EXPECT_NE(GetCapturedStderr().find("inet_pton:"), std::string::npos);
}

} // namespace
