// System tests of the MAC binding with real firewall rules: the daemon runs in
// the test's own network namespace, whose veth end carries the Wi-Fi
// interface's name; a phone and another station sit in namespaces of their
// own behind a bridge. The fake command runner carries out the daemon's
// iptables commands in the daemon's namespace (and only there) and records
// every command.
#include "camlink_harness.h"
#include "camlink_phone.h"
#include "netns_harness.h"
#include "sim_phone.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using clh::CamlinkProcess;
using clh::WifiNet;
using simpeers::Phone;
using simpeers::PhoneConfig;
using ms = std::chrono::milliseconds;

namespace {

using Strings = std::vector<std::string>;

const char kIface[] = "wltest0";

const std::string kOpenRules = "-P INPUT ACCEPT\n-P FORWARD ACCEPT\n-P OUTPUT ACCEPT\n";
const std::string kBoundRules = "-P INPUT DROP\n-P FORWARD ACCEPT\n-P OUTPUT ACCEPT\n"
                                "-A INPUT -s 127.0.0.1/32 -j ACCEPT\n"
                                "-A INPUT -m mac --mac-source 02:50:00:00:00:02 -j ACCEPT\n"
                                "-A OUTPUT -s 127.0.0.1/32 -j ACCEPT\n";
const Strings kBindCommands = {
    "iptables --flush",
    "iptables -A INPUT -m mac --mac-source 02:50:00:00:00:02 -j ACCEPT",
    "iptables -I INPUT -s 127.0.0.1 -j ACCEPT",
    "iptables -I OUTPUT -s 127.0.0.1 -j ACCEPT",
    "iptables -P INPUT DROP",
};
const Strings kClearCommands = {"iptables --flush", "iptables -P INPUT ACCEPT"};

using clh::read_file;

bool wait_rules(const std::string &want, int timeout_ms, std::string *last)
{
    return clh::wait_until(
        [&] {
            *last = clh::iptables_rules();
            return *last == want;
        },
        timeout_ms, 20);
}

// A UDP socket of the module's namespace on every local address.
class UdpSink {
public:
    UdpSink()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t len = sizeof a;
        if (bind(fd_, (sockaddr *)&a, sizeof a) == 0 && getsockname(fd_, (sockaddr *)&a, &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~UdpSink() { close(fd_); }
    int port() const { return port_; }
    // True when a datagram holding tag arrives within the time.
    bool got(const std::string &tag, int timeout_ms)
    {
        auto end = std::chrono::steady_clock::now() + ms(timeout_ms);
        for (;;) {
            int left = (int)std::chrono::duration_cast<ms>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return false;
            char buf[256];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n > 0 && std::string(buf, (size_t)n) == tag) return true;
        }
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// One datagram from namespace nsfd (-1: the module's own) to ip:port.
void send_udp(int nsfd, const std::string &ip, int port, const std::string &tag)
{
    clh::in_netns(nsfd, [&] {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        sendto(fd, tag.data(), tag.size(), 0, (sockaddr *)&a, sizeof a);
        close(fd);
    });
}

class MacBindNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        net.reset(new WifiNet(kIface));
        if (!net->ok()) GTEST_SKIP() << "no namespaces for the Wi-Fi: " << net->error();
        p.env()["CAMLINK_WIFI_IFACE"] = kIface;
        p.env()["CAMLINK_PHONE_BIND_IP"] = WifiNet::kModuleIp;
        p.set_cmd_script({"*\texec\tiptables *\t",
                          std::string("*\t0\tiw dev ") + kIface + " station dump\tStation 02:50:00:00:00:02 (on wltest0)\\n",
                          "*\t0\t/sbin/ifconfig*\t02:4d:00:00:00:01\\n"});
    }
    void TearDown() override
    {
        if (phone) {
            phone->stop_heartbeats();
            phone.reset();
        }
    }

    void start()
    {
        ASSERT_TRUE(p.start({"-f"}));
        ASSERT_GE(p.wait_line("mav socket init ok", 10000), 0) << p.all_output();
    }

    // The phone, made and connected inside its namespace.
    void connect_phone()
    {
        PhoneConfig c = clh::phone_config(p);
        c.host = WifiNet::kModuleIp;
        c.video_ip = WifiNet::kPhoneIp;
        bool ok = false;
        clh::in_netns(net->phone_ns(), [&] {
            phone.reset(new Phone(c));
            ok = phone->connect(5000);
        });
        ASSERT_TRUE(ok) << p.all_output();
        phone->start_heartbeats(500);
    }

    // Commands logged from index `from` on.
    Strings commands_from(size_t from)
    {
        Strings all = p.commands();
        return from < all.size() ? Strings(all.begin() + (long)from, all.end()) : Strings{};
    }

    std::unique_ptr<WifiNet> net;
    CamlinkProcess p;
    std::unique_ptr<Phone> phone;
};

TEST_F(MacBindNet, ThePhoneIsBoundWhenItConnectsAndTheRulesGoWhenItIsLost)
{
    start();
    std::string rules;
    ASSERT_TRUE(wait_rules(kOpenRules, 5000, &rules)) << rules;
    UdpSink sink;
    // No binding yet: the other station gets through.
    send_udp(net->station_ns(), WifiNet::kModuleIp, sink.port(), "station-before");
    EXPECT_TRUE(sink.got("station-before", 3000));

    size_t from = p.commands().size();
    connect_phone();
    ASSERT_TRUE(wait_rules(kBoundRules, 10000, &rules)) << rules << p.all_output();
    EXPECT_EQ(read_file(p.env()["CAMLINK_MACSET"]), "02:50:00:00:00:02\n");
    EXPECT_EQ(commands_from(from), kBindCommands);
    EXPECT_GE(p.wait_line("set_mac_bind(line=", 1000), 0);
    EXPECT_GE(p.wait_line("):peer macaddr:02:50:00:00:00:02", 1000), 0) << p.all_output();

    // The phone's packets pass, the other station's are dropped, and traffic
    // from 127.0.0.1 passes.
    send_udp(net->phone_ns(), WifiNet::kModuleIp, sink.port(), "phone");
    EXPECT_TRUE(sink.got("phone", 3000));
    send_udp(net->station_ns(), WifiNet::kModuleIp, sink.port(), "station");
    EXPECT_FALSE(sink.got("station", 1500));
    send_udp(-1, "127.0.0.1", sink.port(), "loopback");
    EXPECT_TRUE(sink.got("loopback", 3000));
    // The phone's link goes on through the rules.
    size_t hb = phone->count(0);
    EXPECT_TRUE(phone->wait_for_count(0, hb + 3, 3000));
    EXPECT_FALSE(phone->peer_closed());

    // The phone goes: the server waits for the next one with the rules cleared.
    size_t lost_from = p.commands().size();
    size_t line_from = p.lines().size();
    phone->stop_heartbeats();
    phone->disconnect();
    ASSERT_TRUE(wait_rules(kOpenRules, 10000, &rules)) << rules << p.all_output();
    EXPECT_GE(p.wait_line("clear_mac_bind(line=", 3000, line_from), 0);
    EXPECT_GE(p.wait_line("mav socket init ok", 3000, line_from), 0);
    EXPECT_EQ(commands_from(lost_from), kClearCommands);
    send_udp(net->station_ns(), WifiNet::kModuleIp, sink.port(), "station-after");
    EXPECT_TRUE(sink.got("station-after", 3000));
    // The table stays for the next binding.
    EXPECT_EQ(read_file(p.env()["CAMLINK_MACSET"]), "02:50:00:00:00:02\n");
}

TEST_F(MacBindNet, ASecondPhoneReplacesTheFirst)
{
    std::ofstream(p.env()["CAMLINK_MACSET"]) << "02:50:00:00:00:09\n";
    start();
    size_t from = p.commands().size();
    connect_phone();
    std::string rules;
    ASSERT_TRUE(wait_rules(kBoundRules, 10000, &rules)) << rules << p.all_output();
    Strings want = kClearCommands;
    want.insert(want.end(), kBindCommands.begin(), kBindCommands.end());
    EXPECT_EQ(commands_from(from), want);
    EXPECT_EQ(read_file(p.env()["CAMLINK_MACSET"]), "02:50:00:00:00:02\n");
}

// A bound-MAC file with shell text in it: the text is refused, changes no
// rule and runs nothing.
struct HostileTable {
    const char *name;
    std::string text;   // RAN stands for a file that only a shell would make
    bool kept;          // the stored address is the phone's: the file stays
};

void PrintTo(const HostileTable &c, std::ostream *os) { *os << c.name; }

class MacBindHostile : public MacBindNet, public ::testing::WithParamInterface<HostileTable> {};

TEST_P(MacBindHostile, ShellTextInTheTableChangesNoRuleAndRunsNothing)
{
    const HostileTable &c = GetParam();
    const std::string ran = p.dir().file("ran");
    std::string text = c.text;
    for (size_t at; (at = text.find("RAN")) != std::string::npos;) text.replace(at, 3, ran);
    const std::string table = p.env()["CAMLINK_MACSET"];
    std::ofstream(table, std::ios::binary) << text;
    start();
    size_t from = p.commands().size();
    connect_phone();
    std::string rules;
    ASSERT_TRUE(wait_rules(kBoundRules, 10000, &rules)) << rules << p.all_output();
    std::this_thread::sleep_for(ms(300));   // anything more would show now
    EXPECT_EQ(clh::iptables_rules(), kBoundRules);

    Strings want = c.kept ? Strings{} : kClearCommands;
    want.insert(want.end(), kBindCommands.begin(), kBindCommands.end());
    EXPECT_EQ(commands_from(from), want);
    EXPECT_GE(p.wait_line("not a MAC address, refused (bound-MAC file)", 1000), 0) << p.all_output();
    EXPECT_EQ(read_file(table), c.kept ? text : std::string("02:50:00:00:00:02\n"));
    struct stat st;
    EXPECT_NE(stat(ran.c_str(), &st), 0) << "a shell ran the table's text";
}

INSTANTIATE_TEST_SUITE_P(
    Table, MacBindHostile,
    ::testing::Values(
        HostileTable{"policy_after_address", "02:50:00:00:00:02; iptables -P INPUT ACCEPT\n", true},
        HostileTable{"command_after_address", "02:50:00:00:00:02;$(touch RAN)\n", true},
        HostileTable{"glued_to_address", "02:50:00:00:00:02`touch RAN`\n", false},
        HostileTable{"quotes", "\" -j ACCEPT; touch RAN; echo \"\n", false}),
    [](const ::testing::TestParamInfo<HostileTable> &i) { return std::string(i.param.name); });

// ---- command 2500 from the phone ----------------------------------------------------------

// The repeaters' addresses travel as bit patterns in param2 .. param5.
const uint32_t kRep1A = 0x44332202u, kRep1B = 0x66550000u;   // 02:22:33:44:55:66
const uint32_t kRep2A = 0x00605002u, kRep2B = 0x22110000u;   // 02:50:60:00:11:22

std::string rules_for(const std::string &mac)
{
    return "-P INPUT DROP\n-P FORWARD ACCEPT\n-P OUTPUT ACCEPT\n"
           "-A INPUT -s 127.0.0.1/32 -j ACCEPT\n"
           "-A INPUT -m mac --mac-source " + mac + " -j ACCEPT\n"
           "-A OUTPUT -s 127.0.0.1/32 -j ACCEPT\n";
}

Strings bind_commands_for(const std::string &mac)
{
    return {"iptables --flush", "iptables -A INPUT -m mac --mac-source " + mac + " -j ACCEPT",
            "iptables -I INPUT -s 127.0.0.1 -j ACCEPT", "iptables -I OUTPUT -s 127.0.0.1 -j ACCEPT",
            "iptables -P INPUT DROP"};
}

Strings join(std::initializer_list<Strings> parts)
{
    Strings out;
    for (const Strings &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct MacAction {
    const char *name;
    int action;
    int ack;              // COMMAND_ACK result, -1 none
    Strings commands;     // what the daemon runs for it
    std::string rules;    // afterwards
    std::string table;    // the bound-MAC file afterwards
};

void PrintTo(const MacAction &c, std::ostream *os) { *os << c.name; }

class MacBindCommand : public MacBindNet, public ::testing::WithParamInterface<MacAction> {
protected:
    // The phone, connected and bound by the server.
    void bound_phone()
    {
        start();
        connect_phone();
        std::string rules;
        ASSERT_TRUE(wait_rules(kBoundRules, 10000, &rules)) << rules << p.all_output();
    }

    bool send_2500(int action)
    {
        simpeers::Payload pl;
        pl.f32((float)action).u32(kRep1A).u32(kRep1B).u32(kRep2A).u32(kRep2B).f32(0).f32(0);
        pl.u16(2500).u8(1).u8(100).u8(0);
        return phone->send_msg(76, pl.data());
    }

    std::vector<std::vector<uint8_t>> acks()
    {
        std::vector<std::vector<uint8_t>> v;
        for (const simpeers::Received &r : phone->received())
            if (r.frame.crc_ok && r.frame.msgid == 77) v.push_back(r.frame.payload);
        return v;
    }
};

TEST_P(MacBindCommand, GivesTheRulesAndTheAcknowledgement)
{
    const MacAction &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(bound_phone());
    size_t from = p.commands().size();
    ASSERT_TRUE(send_2500(c.action));
    if (c.ack >= 0) {
        ASSERT_TRUE(phone->wait_for_count(77, 1, 5000)) << p.all_output();
        EXPECT_EQ(acks(), (std::vector<std::vector<uint8_t>>{{0xC4, 0x09, (uint8_t)c.ack}}));
    } else {
        EXPECT_GE(p.wait_line("get a command long msg!", 3000), 0);
        std::this_thread::sleep_for(ms(300));
        EXPECT_TRUE(acks().empty());
    }
    p.wait_commands(from + c.commands.size(), 3000);
    std::this_thread::sleep_for(ms(200));
    EXPECT_EQ(commands_from(from), c.commands);
    std::string rules;
    EXPECT_TRUE(wait_rules(c.rules, 3000, &rules)) << rules;
    EXPECT_EQ(read_file(p.env()["CAMLINK_MACSET"]), c.table);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, MacBindCommand,
    ::testing::Values(
        MacAction{"bind_the_phone", 0, 0, kBindCommands, kBoundRules, "02:50:00:00:00:02\n"},
        // Each repeater replaces the one before: only the second stays bound.
        MacAction{"phone_and_two_repeaters", 1, 0,
                  join({kClearCommands, kClearCommands, bind_commands_for("02:50:60:00:11:22")}),
                  rules_for("02:50:60:00:11:22"), "02:50:60:00:11:22\n"},
        MacAction{"clear_the_current_binding", 2, 0, join({kClearCommands, kBindCommands}), kBoundRules,
                  "02:50:00:00:00:02\n"},
        MacAction{"clear_the_table", 3, 0, join({kClearCommands, kBindCommands}), kBoundRules,
                  "02:50:00:00:00:02\n"},
        MacAction{"no_such_action", 4, -1, {}, kBoundRules, "02:50:00:00:00:02\n"}),
    [](const ::testing::TestParamInfo<MacAction> &i) { return std::string(i.param.name); });

// A binding the phone has locked outlives the phone: the rules stay while
// the server waits, and the next phone is not bound; clearing the table
// unlocks it again.
TEST_F(MacBindCommand, ALockedBindingOutlivesThePhone)
{
    ASSERT_NO_FATAL_FAILURE(bound_phone());
    ASSERT_TRUE(send_2500(0));
    ASSERT_TRUE(phone->wait_for_count(77, 1, 5000)) << p.all_output();
    phone->stop_heartbeats();
    // Counted before the phone leaves: the server may be back at its new
    // listen socket before this thread runs again.
    size_t line_from = p.lines().size();
    phone->disconnect();
    ASSERT_GE(p.wait_line("mav socket init ok", 10000, line_from), 0) << p.all_output();
    size_t from = p.commands().size();
    EXPECT_EQ(clh::iptables_rules(), kBoundRules);
    EXPECT_EQ(p.count_lines("clear mac bind!"), 1);   // only the one before the first phone

    connect_phone();
    ASSERT_TRUE(phone->wait_for_count(0, 2, 5000));
    EXPECT_EQ(commands_from(from), Strings{});
    EXPECT_LT(p.wait_line("peer macaddr", 300, line_from), 0);

    ASSERT_TRUE(send_2500(3));
    ASSERT_TRUE(phone->wait_for_count(77, 1, 5000));
    phone->stop_heartbeats();
    phone->disconnect();
    std::string rules;
    ASSERT_TRUE(wait_rules(kOpenRules, 10000, &rules)) << rules << p.all_output();
}

} // namespace
