// The daemon's device configuration: CclInit's log lines, count, snapshot
// walks, lookups, release and the Wi-Fi channel rewrite of the file.
#include "ccl.h"
#include "kvstore_test_util.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

using kvtest::pairs;

namespace {

// The keys stand out of byte order on purpose of use: a log or walk that starts with BatteryCap
// and ends with WifiChannel shows that the order comes from the store and not from the file. The
// tests below rely on there being ten pairs.
const char kShipped[] = "ModelName=PX70\n"
                        "HardwareVer=1.0\n"
                        "RecordRes=1080P\n"
                        "RecordBitrate=2048\n"
                        "MavlinkVer=1\n"
                        "BatteryCap=1500\n"
                        "BatteryVoltage=7.4\n"
                        "QuadPower=1\n"
                        "WifiChannel=149\n"
                        "SoftwareVer=2.3.1\n";

// Masks the source line number that CclInit prints, so the expected logs survive edits that move
// its print statements. For example "CclInit(line=57):" becomes "CclInit(line=N):".
std::string normalise_lines(const std::string &s)
{
    return std::regex_replace(s, std::regex("\\(line=[0-9]+\\)"), "(line=N)");
}

// Gives each test its own folder and points the configuration path into it. The file itself is not
// created here, so a test that wants one writes it before calling init. The store is shared by the
// whole process, which is why TearDown releases it between tests.
class Ccl : public ::testing::Test {
protected:
    kvtest::temp_dir dir;
    std::string conf;

    void SetUp() override
    {
        conf = dir.path + "/kovrel.conf";
        setenv("CAMLINK_KOVREL_CONF", conf.c_str(), 1);
        // A runner inherited from the environment would change how commands are run, so it is
        // cleared first; tests that want one set it in their own body.
        unsetenv("CAMLINK_CMD_RUNNER");
    }
    void TearDown() override
    {
        CclRelease();
        unsetenv("CAMLINK_KOVREL_CONF");
        unsetenv("CAMLINK_CMD_RUNNER");
    }
    // CclInit with its standard output and standard error.
    void init(std::string *out, std::string *err)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, CclInit());
        // The capture works on the file descriptor, so text still held in the stdio buffer is
        // pushed out before the capture is read.
        std::fflush(stdout);
        *out = normalise_lines(testing::internal::GetCapturedStdout());
        *err = testing::internal::GetCapturedStderr();
    }
};

TEST_F(Ccl, ShippedFileLogsEveryPairInKeyOrder)
{
    dir.file("kovrel.conf", kShipped);
    std::string out, err;
    init(&out, &err);
    EXPECT_EQ("", err);
    // One line per pair in key order, then a closing line with the ModelName value printed twice.
    // BatteryCap is seventh in the file's pairs group but comes first here because of the sort.
    EXPECT_EQ("CclInit(line=N):(BatteryCap,1500)\n"
              "CclInit(line=N):(BatteryVoltage,7.4)\n"
              "CclInit(line=N):(HardwareVer,1.0)\n"
              "CclInit(line=N):(MavlinkVer,1)\n"
              "CclInit(line=N):(ModelName,PX70)\n"
              "CclInit(line=N):(QuadPower,1)\n"
              "CclInit(line=N):(RecordBitrate,2048)\n"
              "CclInit(line=N):(RecordRes,1080P)\n"
              "CclInit(line=N):(SoftwareVer,2.3.1)\n"
              "CclInit(line=N):(WifiChannel,149)\n"
              "CclInit(line=N):keyvalue=PX70,keyvalue1=PX70\n",
              out);
    EXPECT_EQ(10, CclCount());
    EXPECT_STREQ("PX70", CclGet("ModelName"));
    EXPECT_STREQ("149", CclGet("WifiChannel"));
    // Lookups compare case, and a null key gives a null answer.
    EXPECT_EQ(nullptr, CclGet("wifichannel"));
    EXPECT_EQ(nullptr, CclGet(nullptr));
}

TEST_F(Ccl, EverySnapshotCopyWalksFromTheLeastKey)
{
    dir.file("kovrel.conf", kShipped);
    std::string out, err;
    init(&out, &err);
    // Copying the struct copies the walk position with it. The snapshot itself is not advanced by
    // this test, so each fresh copy starts at the least key.
    kv_store a = ccl_snapshot;
    kv_pair *first = kv_store_next(&a);
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("BatteryCap", first->key);
    EXPECT_STREQ("BatteryVoltage", kv_store_next(&a)->key);
    kv_store b = ccl_snapshot; // a second list while the first is under way
    pairs all = kvtest::walk(&b);
    ASSERT_EQ(10u, all.size());
    EXPECT_EQ("BatteryCap", all.front().first);
    EXPECT_EQ("WifiChannel", all.back().first);
    // The full walk of b must not have moved a: a had given two keys, so it goes on with the
    // third, HardwareVer.
    EXPECT_STREQ("HardwareVer", kv_store_next(&a)->key);
    kv_store c = ccl_snapshot;
    EXPECT_EQ(all, kvtest::walk(&c));
}

TEST_F(Ccl, MissingFileGivesAnEmptyStore)
{
    std::string out, err;
    init(&out, &err);
    // No file was written, so opening fails and is reported, yet init still expects CclInit to
    // return 0. The lookups in the closing log line then print as (null).
    EXPECT_EQ(": Unable to open '" + conf + "'\n", err);
    EXPECT_EQ("CclInit(line=N):keyvalue=(null),keyvalue1=(null)\n", out);
    EXPECT_EQ(0, CclCount());
    EXPECT_EQ(nullptr, CclGet("ModelName"));
    kv_store a = ccl_snapshot;
    EXPECT_EQ(nullptr, kv_store_next(&a));
}

// Refuses each request, including the one for the tree's table, so the store is left with no tree
// at all rather than with an empty one.
void *fail_alloc(bst_allocator *, size_t)
{
    return nullptr;
}

TEST_F(Ccl, StoreWithoutATreeDoesNotStopTheDaemon)
{
    dir.file("kovrel.conf", kShipped);
    // The default allocator is a process-wide struct. It is put back right after init, before any
    // check, so that later code and tests allocate normally.
    auto saved = bst_allocator_default.bst_allocate;
    bst_allocator_default.bst_allocate = fail_alloc;
    std::string out, err;
    init(&out, &err);
    bst_allocator_default.bst_allocate = saved;
    EXPECT_EQ("CclInit(line=N):keyvalue=(null),keyvalue1=(null)\n", out);
    EXPECT_EQ(0, CclCount());
    EXPECT_EQ(nullptr, CclGet("ModelName"));
    kv_store a = ccl_snapshot;
    EXPECT_EQ(nullptr, kv_store_next(&a));
    EXPECT_EQ(0, CclRelease());
}

TEST_F(Ccl, ReleaseEmptiesTheStoreAndMayBeRepeated)
{
    dir.file("kovrel.conf", kShipped);
    std::string out, err;
    init(&out, &err);
    EXPECT_EQ(0, CclRelease());
    EXPECT_EQ(nullptr, CclGet("ModelName"));
    // This walks the live store and not a snapshot, so it checks that release leaves nothing
    // reachable there.
    EXPECT_EQ(nullptr, kv_store_next(&ccl_store));
    EXPECT_EQ(0, CclRelease());
}

TEST_F(Ccl, SetWifiChannelRewritesTheLineAndReloads)
{
    // The third line is a comment that merely mentions WifiChannel. The rewrite deletes each line
    // containing that text, so the comment goes too: four lines become two, and the new setting is
    // appended as the third.
    dir.file("kovrel.conf", "ModelName=PX70\nWifiChannel=6\n# WifiChannel before\nQuadPower=1\n");
    std::string out, err;
    init(&out, &err);
    EXPECT_STREQ("6", CclGet("WifiChannel"));

    // The rewrite loads the file again and logs the pairs a second time, so it needs a capture of
    // its own.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, CclSetWifiChannel(149));
    std::fflush(stdout);
    out = normalise_lines(testing::internal::GetCapturedStdout());
    EXPECT_EQ("ModelName=PX70\nQuadPower=1\nWifiChannel=149\n", dir.read(conf));
    EXPECT_STREQ("149", CclGet("WifiChannel"));
    EXPECT_EQ(3, CclCount());
    EXPECT_EQ("CclInit(line=N):(ModelName,PX70)\n"
              "CclInit(line=N):(QuadPower,1)\n"
              "CclInit(line=N):(WifiChannel,149)\n"
              "CclInit(line=N):keyvalue=PX70,keyvalue1=PX70\n",
              out);
}

TEST_F(Ccl, SetWifiChannelKeepsALastLineWithoutLineFeed)
{
    // QuadPower=1 has no line feed. It must be ended before the new setting is appended, or the
    // two would join into QuadPower=1WifiChannel=11 and both values would be wrong.
    dir.file("kovrel.conf", "WifiChannel=6\nModelName=PX70\nQuadPower=1");
    std::string out, err;
    init(&out, &err);
    testing::internal::CaptureStdout();
    CclSetWifiChannel(11);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("ModelName=PX70\nQuadPower=1\nWifiChannel=11\n", dir.read(conf));
    EXPECT_STREQ("1", CclGet("QuadPower"));
    EXPECT_STREQ("11", CclGet("WifiChannel"));
}

TEST_F(Ccl, SetWifiChannelOnAMissingFileCreatesIt)
{
    std::string out, err;
    init(&out, &err);
    // The failing first load was already captured by init; this second capture takes what the
    // rewrite itself prints.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CclSetWifiChannel(1);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ("WifiChannel=1\n", dir.read(conf));
    EXPECT_EQ(1, CclCount());
}

// A command runner that logs each command and runs it under /bin/sh.
std::string make_runner(const kvtest::temp_dir &dir)
{
    std::string log = dir.path + "/commands.log";
    // The runner receives the whole command as its first argument. printf with %s logs it without
    // interpreting backslashes, and exec hands the shell's exit status back as the runner's own.
    std::string runner = dir.file("runner.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\nexec /bin/sh -c \"$1\"\n");
    chmod(runner.c_str(), 0755);
    setenv("CAMLINK_CMD_RUNNER", runner.c_str(), 1);
    return log;
}

TEST_F(Ccl, SetWifiChannelCommands)
{
    dir.file("kovrel.conf", "WifiChannel=1\n");
    std::string log = make_runner(dir);
    std::string out, err;
    init(&out, &err);
    testing::internal::CaptureStdout();
    CclSetWifiChannel(-11);
    testing::internal::GetCapturedStdout();
    // The delete has to come before the append, since the pattern would otherwise remove the new
    // line as well. A plain path appears without quotes, and the negative channel is passed on
    // unchanged.
    EXPECT_EQ("/bin/sed -i '/WifiChannel/d' " + conf + "\n/bin/echo WifiChannel=-11 >> " + conf + "\n",
              dir.read(log));
    EXPECT_EQ("WifiChannel=-11\n", dir.read(conf));
}

TEST_F(Ccl, PathCannotAddToTheCommand)
{
    // Spaces, quotes and shell syntax in the configured path stay one word.
    const char *names[] = {"conf;touch pwned;x", "my conf's $(touch pwned2)"};
    // The runner and its log are set up once, so the log collects the commands of both rounds.
    std::string log = make_runner(dir);
    for (const char *name : names) {
        std::string odd = dir.path + "/" + name;
        conf = odd;
        setenv("CAMLINK_KOVREL_CONF", odd.c_str(), 1);
        dir.file(name, "ModelName=X\nWifiChannel=6\n");
        std::string out, err;
        init(&out, &err);
        testing::internal::CaptureStdout();
        CclSetWifiChannel(36);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ("ModelName=X\nWifiChannel=36\n", dir.read(odd)) << name;
        EXPECT_STREQ("36", CclGet("WifiChannel")) << name;
        CclRelease();
    }
    struct stat st;
    // Had the shell acted on the path, touch would have created these files in the current folder;
    // a non-zero stat means they are absent.
    EXPECT_NE(0, stat("pwned", &st));
    EXPECT_NE(0, stat("pwned2", &st));
    // Inside single quotes an apostrophe is written by closing the quotes, adding an escaped one
    // and opening them again, so conf's becomes conf'\''s.
    EXPECT_NE(std::string::npos, dir.read(log).find("'/WifiChannel/d' '" + dir.path + "/my conf'\\''s $(touch"));
}

} // namespace
