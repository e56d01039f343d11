// Network namespaces for the camlink tests.
//
// Every test program that links this harness leaves the machine's network
// namespace before main runs: it enters a fresh one of its own (as root
// directly, otherwise inside a user namespace of its own) with only the
// loopback interface, up. The daemons it starts inherit it, so even a
// firewall command that reached a real iptables could only change that
// namespace. When no namespace could be made, the program stays where it is
// and the harness starts a daemon only with the fake command runner.
//
// The MAC-binding tests add more namespaces, each kept by a child process and
// gone with it (nothing is named, nothing is left behind when a test dies):
// the "air" (a bridge), a phone and another station, joined to the test's own
// namespace by veth pairs; the daemon's end carries the name of the Wi-Fi
// interface.
#ifndef TESTS_NETNS_HARNESS_H
#define TESTS_NETNS_HARNESS_H

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace clh {

// True when the program runs in a network namespace of its own.
bool in_own_netns();
// How the namespace was made, or why it was not (for logs and skip texts).
const std::string &netns_note();
// The namespace the program started in ("net:[inode]"); the fake command
// runner refuses to carry anything out there (FAKECMD_HOST_NETNS).
const std::string &host_netns_id();
// The namespace the program is in now ("net:[inode]").
std::string netns_id_of_self();

// A fresh network namespace with loopback up, kept by a child process until
// destruction (or until this process ends).
class NetnsHolder {
public:
    NetnsHolder();
    ~NetnsHolder();
    NetnsHolder(const NetnsHolder &) = delete;
    NetnsHolder &operator=(const NetnsHolder &) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }      // open descriptor of the namespace
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int ctl_ = -1;                      // its end closes the holder
};

// Runs a program (searched in PATH, /usr/sbin and /sbin) inside the network
// namespace nsfd (-1: the program's own), without a shell. Returns the exit
// status (-1 when it could not run or ran past timeout_ms and was killed);
// *out gets standard output and standard error. iptables is run only inside
// namespaces this harness made.
int run_in_netns(int nsfd, const std::vector<std::string> &argv, std::string *out = nullptr,
                 int timeout_ms = 10000);

// Calls fn on a thread that has entered the namespace nsfd: sockets it makes
// belong to that namespace.
bool in_netns(int nsfd, const std::function<void()> &fn);

// The Wi-Fi of the MAC-binding tests: the test's own namespace (the module)
// holds a veth end named `iface` with 10.77.0.1; its peer, a phone's
// (10.77.0.2) and another station's (10.77.0.3) veth peers are ports of a
// bridge in the "air" namespace. Every end has a unicast MAC address of its
// own.
class WifiNet {
public:
    static constexpr const char *kModuleIp = "10.77.0.1";
    static constexpr const char *kPhoneIp = "10.77.0.2";
    static constexpr const char *kStationIp = "10.77.0.3";
    static constexpr const char *kModuleMac = "02:4d:00:00:00:01";
    static constexpr const char *kPhoneMac = "02:50:00:00:00:02";
    static constexpr const char *kStationMac = "02:53:00:00:00:03";

    explicit WifiNet(const std::string &iface);
    // Removes the module's veth end (its peer goes with it); the other
    // namespaces end with their holders.
    ~WifiNet();
    // false (with the reason in error()) when the namespaces or links could
    // not be made; the test then skips.
    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }
    int phone_ns() const { return phone_.fd(); }
    int station_ns() const { return station_.fd(); }

private:
    bool step(int nsfd, const std::vector<std::string> &argv);
    NetnsHolder air_, phone_, station_;
    std::string iface_;
    bool made_iface_ = false;
    bool ok_ = false;
    std::string error_;
};

// The rules of the filter table in a namespace this harness made (iptables -S).
std::string iptables_rules(int nsfd = -1);

} // namespace clh

#endif
