#include "test_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clh {

std::string read_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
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
        pos = nl + 1;
    }
    return v;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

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
        u.switches = status_field(st, "voluntary_ctxt_switches:") + status_field(st, "nonvoluntary_ctxt_switches:");
        u.cpu_ns = std::atoll(read_file(base + "/schedstat").c_str());
        u.name = read_file(base + "/comm");
        if (!u.name.empty() && u.name.back() == '\n') u.name.pop_back();
    }
    closedir(d);
    return m;
}

} // namespace clh
