// The test harness keeps the daemon off this machine's network: the test
// program and its daemon run in a network namespace of their own, the
// namespaces a test adds go with it, and outside a namespace of its own the
// harness starts no daemon without the fake command runner.
#include "camlink_harness.h"
#include "netns_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string ns_of(pid_t pid)
{
    char buf[64] = {0};
    std::string link = "/proc/" + std::to_string(pid) + "/ns/net";
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

TEST(NetnsHarness, TheDaemonRunsInTheTestsOwnNamespace)
{
    ASSERT_TRUE(clh::in_own_netns()) << clh::netns_note();
    EXPECT_NE(clh::netns_id_of_self(), clh::host_netns_id());
    clh::CamlinkProcess p;
    p.set_test_marker(true);
    ASSERT_TRUE(p.start({"-f"}));
    ASSERT_GE(p.wait_line("mav socket init ok", 10000), 0) << p.all_output();
    EXPECT_EQ(ns_of(p.pid()), clh::netns_id_of_self());
    EXPECT_NE(ns_of(p.pid()), clh::host_netns_id());
    // Only loopback is there.
    std::string links;
    ASSERT_EQ(clh::run_in_netns(-1, {"ip", "-o", "link", "show"}, &links), 0) << links;
    EXPECT_NE(links.find(": lo:"), std::string::npos) << links;
    EXPECT_EQ(links.find("\n2: "), std::string::npos) << links;
}

TEST(NetnsHarness, AddedNamespacesGoWithTheirHolder)
{
    ASSERT_TRUE(clh::in_own_netns()) << clh::netns_note();
    std::string id;
    pid_t holder;
    {
        clh::NetnsHolder ns;
        ASSERT_TRUE(ns.ok());
        holder = ns.pid();
        id = ns_of(holder);
        EXPECT_NE(id, clh::netns_id_of_self());
        EXPECT_NE(id, clh::host_netns_id());
        std::string out;
        ASSERT_EQ(clh::run_in_netns(ns.fd(), {"ip", "link", "add", "x0", "type", "veth", "peer", "name", "x1"}, &out),
                  0)
            << out;
        ASSERT_EQ(clh::run_in_netns(ns.fd(), {"ip", "-o", "link", "show", "x0"}, &out), 0) << out;
        // Not in the test's own namespace.
        EXPECT_NE(clh::run_in_netns(-1, {"ip", "-o", "link", "show", "x0"}, &out), 0) << out;
    }
    EXPECT_NE(kill(holder, 0), 0);   // reaped: the namespace and its links are gone
}

// Run by the test below in a copy of this program that stays in the
// machine's network namespace (CLH_NO_NETNS): the harness must refuse.
TEST(NetnsHarness, DISABLED_RefusesWithoutTheFakeRunnerOutsideANamespace)
{
    ASSERT_FALSE(clh::in_own_netns());
    // Should the refusal ever break, the daemon finds no program to run.
    setenv("PATH", "/nonexistent", 1);
    clh::CamlinkProcess p;
    p.set_test_marker(true);
    p.env()["CAMLINK_CMD_RUNNER"] = "";
    bool started = p.start({"-f"});
    if (started) p.send_signal(SIGKILL);
    EXPECT_FALSE(started);
    // With the fake runner it may run there.
    clh::CamlinkProcess q;
    q.set_test_marker(true);
    ASSERT_TRUE(q.start({"-f"}));
    EXPECT_GE(q.wait_line("mav socket init ok", 10000), 0) << q.all_output();
}

TEST(NetnsHarness, RefusesToStartTheDaemonWithoutTheFakeRunnerOutsideANamespace)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("CLH_NO_NETNS", "1", 1);
        execl("/proc/self/exe", "netns_harness_test", "--gtest_also_run_disabled_tests",
              "--gtest_filter=NetnsHarness.DISABLED_RefusesWithoutTheFakeRunnerOutsideANamespace", (char *)nullptr);
        _exit(127);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

} // namespace
