/*
 * Reads whole files into strings and builds the /proc queries on top of that. Thread figures come
 * from walking a process's task directory and picking numbers out of each thread's texts; children
 * are found by asking each numeric /proc entry for its parent. A file that cannot be opened reads
 * as empty text, so a process that vanishes midway yields zeros or -1.
 */
#include "test_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clh {

namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

} // namespace

std::string read_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A signal can interrupt the read before any data arrives; that is not the end of the
        // file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        s.append(buf, (size_t)n);
    }
    close(fd);
    return s;
}

std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> v;
    const std::string s = read_file(path);
    size_t pos = 0;
    while (pos < s.size()) {
        size_t nl = s.find('\n', pos);
        if (nl == std::string::npos) nl = s.size();
        v.push_back(s.substr(pos, nl - pos));
        // "a\nb" gives "a" and "b"; "a\n" gives only "a", since pos then equals the size.
        pos = nl + 1;
    }
    return v;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// FTW_DEPTH visits a folder's contents first, because remove fails on a folder that is not empty.
void remove_tree(const std::string &path) { nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

long long status_field(const std::string &status, const char *name)
{
    size_t p = status.find(name);
    return p == std::string::npos ? 0 : std::atoll(status.c_str() + p + std::strlen(name));
}

std::map<int, ThreadUse> thread_use(pid_t pid)
{
    std::map<int, ThreadUse> m;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d) return m;
    while (struct dirent *e = readdir(d)) {
        int tid = std::atoi(e->d_name);
        if (tid <= 0) continue;
        std::string base = dir + "/" + e->d_name;
        std::string st = read_file(base + "/status");
        ThreadUse &u = m[tid];
        // The first name is also the tail of the second, so this relies on the kernel printing the
        // voluntary line first.
        u.switches = status_field(st, "voluntary_ctxt_switches:") + status_field(st, "nonvoluntary_ctxt_switches:");
        // Parsing stops at the first blank, so only the leading number counts.
        u.cpu_ns = std::atoll(read_file(base + "/schedstat").c_str());
        u.name = read_file(base + "/comm");
        if (!u.name.empty() && u.name.back() == '\n') u.name.pop_back();
    }
    closedir(d);
    return m;
}

pid_t parent_of(pid_t pid)
{
    std::string s = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself contain spaces or ')', so fields count from the last one: "7 (a)
    // b) S 1" gives parent 1.
    size_t close = s.rfind(')');
    if (close == std::string::npos || close + 4 > s.size()) return -1;
    char state = 0;
    long ppid = -1;
    if (std::sscanf(s.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) return -1;
    return (pid_t)ppid;
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    if (!d) return out;
    while (struct dirent *e = readdir(d)) {
        char *end = nullptr;
        long n = std::strtol(e->d_name, &end, 10);
        if (n <= 0 || *end != '\0') continue;
        if (parent_of((pid_t)n) == parent) out.push_back((pid_t)n);
    }
    closedir(d);
    return out;
}

} // namespace clh
