// Commands without a shell: cl_run_argv hands every argument over as it is,
// with and without the fake runner; and the fake runner's "exec" rule, which
// carries out iptables only inside the test's own network namespace.
#include "camlink_harness.h"
#include "cmdrun.h"
#include "netns_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using clh::read_file;

using clh::exists;

// The runner is set up through environment variables, which outlive a test. The tests therefore
// choose their runner themselves, either an empty value or the fake one, and do not rely on what
// an earlier test left.
class ArgvRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("FAKECMD_LOG", dir.file("commands.log").c_str(), 1);
        setenv("FAKECMD_SCRIPT", dir.file("commands.script").c_str(), 1);
        // The fake runner compares this id with the namespace it runs in before an "exec" rule may
        // carry anything out.
        setenv("FAKECMD_HOST_NETNS", clh::host_netns_id().c_str(), 1);
        std::ofstream(dir.file("commands.script"));
    }
    // Opening the file truncates it, so a call replaces the earlier rules instead of adding to
    // them.
    void script(const std::string &rules) { std::ofstream(dir.file("commands.script")) << rules; }
    void use_fake_runner() { setenv("CAMLINK_CMD_RUNNER", (std::string(BUILD_DIR) + "/fakecmd").c_str(), 1); }

    clh::TempDir dir;
};

TEST_F(ArgvRunner, EveryArgumentArrivesWholeAndNoShellReadsIt)
{
    setenv("CAMLINK_CMD_RUNNER", "", 1);
    const std::string out = dir.file("args");
    const std::string ran = dir.file("ran");
    // Any shell that read a2, a3 or a4 as code would create the file ran, which the test checks
    // for at the end.
    const std::string a1 = "a b", a2 = "c; touch " + ran, a3 = "$(touch " + ran + ")", a4 = "`touch " + ran + "`";
    // With sh -c the first word after the script becomes $0, here the output file, and the rest
    // become "$@", printed one to a line.
    const char *argv[] = {"/bin/sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", out.c_str(), a1.c_str(), a2.c_str(),
                          a3.c_str(), a4.c_str(), nullptr};
    // The result is a wait status, not an exit code, so it goes through WIFEXITED and WEXITSTATUS.
    int st = cl_run_argv(argv);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(read_file(out), a1 + "\n" + a2 + "\n" + a3 + "\n" + a4 + "\n");
    EXPECT_FALSE(exists(ran));
}

TEST_F(ArgvRunner, AProgramThatIsNotThereCannotRun)
{
    setenv("CAMLINK_CMD_RUNNER", "", 1);
    const char *argv[] = {"no-such-program-here", "x", nullptr};
    // A program that cannot be started gives -1, not the exit status 127 a shell would report; an
    // empty or null argument list gives the same.
    EXPECT_EQ(cl_run_argv(argv), -1);
    const char *none[] = {nullptr};
    EXPECT_EQ(cl_run_argv(none), -1);
    EXPECT_EQ(cl_run_argv(nullptr), -1);
}

TEST_F(ArgvRunner, TheFakeRunnerRecordsTheWordsAndAnswers)
{
    use_fake_runner();
    // The fields are separated by tabs; the second is the exit status to answer with, and the 3
    // comes back below.
    script("*\t3\tiptables -A INPUT *\t\n");
    const char *argv[] = {"iptables", "-A", "INPUT", "-m", "mac", "--mac-source", "02:50:00:00:00:02", "-j",
                          "ACCEPT", nullptr};
    int st = cl_run_argv(argv);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 3);
    EXPECT_EQ(read_file(dir.file("commands.log")), "iptables -A INPUT -m mac --mac-source 02:50:00:00:00:02 -j ACCEPT\n");
    char line[200];
    cl_argv_text(argv, line, sizeof line);
    EXPECT_STREQ(line, "iptables -A INPUT -m mac --mac-source 02:50:00:00:00:02 -j ACCEPT");
    // "iptables -A" has 11 characters and fills the 12 bytes with its terminator; INPUT no longer
    // fits and is left out whole.
    cl_argv_text(argv, line, 12);   // cut at a whole word
    EXPECT_STREQ(line, "iptables -A");
}

// ---- the fake runner's "exec" rule ------------------------------------------------------

class ExecRule : public ArgvRunner {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp at once and the test body does not run, so no iptables
        // command reaches a namespace that is not the test's own.
        if (!clh::in_own_netns()) GTEST_SKIP() << clh::netns_note();
        ArgvRunner::SetUp();
        use_fake_runner();
        // touch gets an "exec" rule too, so its refusal in the last test comes from the runner
        // itself and not from a rule that is lacking.
        script("*\texec\tiptables *\t\n*\texec\ttouch *\t\n");
    }
};

TEST_F(ExecRule, CarriesOutIptablesInTheTestsOwnNamespace)
{
    const char *add[] = {"iptables", "-A", "INPUT", "-s", "10.9.9.9", "-j", "ACCEPT", nullptr};
    int st = cl_run_argv(add);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // A plain command text is carried out too.
    st = cl_system("iptables -A INPUT -s 10.9.9.8 -j DROP");
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    std::string rules = clh::iptables_rules();
    // iptables lists a single address with /32 added, while the log below keeps the words as they
    // were given.
    EXPECT_NE(rules.find("-A INPUT -s 10.9.9.9/32 -j ACCEPT"), std::string::npos) << rules;
    EXPECT_NE(rules.find("-A INPUT -s 10.9.9.8/32 -j DROP"), std::string::npos) << rules;
    EXPECT_EQ(read_file(dir.file("commands.log")),
              "iptables -A INPUT -s 10.9.9.9 -j ACCEPT\niptables -A INPUT -s 10.9.9.8 -j DROP\n");
}

TEST_F(ExecRule, RefusesTheMachinesNamespaceOtherProgramsAndShellText)
{
    const std::string ran = dir.file("ran");
    const char *touch[] = {"touch", ran.c_str(), nullptr};
    int st = cl_run_argv(touch);
    EXPECT_EQ(WEXITSTATUS(st), 126);
    // The text begins like an allowed iptables command and fits the rule; the shell characters in
    // it are what must bring the 126.
    st = cl_system(("iptables -S; touch " + ran).c_str());
    EXPECT_EQ(WEXITSTATUS(st), 126);
    st = cl_system(("iptables -S $(touch " + ran + ")").c_str());
    EXPECT_EQ(WEXITSTATUS(st), 126);
    EXPECT_FALSE(exists(ran));

    // Told that this namespace is the machine's, it carries nothing out.
    setenv("FAKECMD_HOST_NETNS", clh::netns_id_of_self().c_str(), 1);
    const char *add[] = {"iptables", "-A", "INPUT", "-s", "10.9.9.7", "-j", "ACCEPT", nullptr};
    EXPECT_EQ(WEXITSTATUS(cl_run_argv(add)), 126);
    unsetenv("FAKECMD_HOST_NETNS");
    // Without an id to compare with, the runner refuses as well, just as when the ids are equal.
    EXPECT_EQ(WEXITSTATUS(cl_run_argv(add)), 126);
    // The status alone could mislead, so the rules are read back to show that neither attempt
    // added one.
    EXPECT_EQ(clh::iptables_rules().find("10.9.9.7"), std::string::npos);
}

} // namespace
