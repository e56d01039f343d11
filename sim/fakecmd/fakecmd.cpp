// fakecmd: runs in place of /bin/sh for the daemon's shell commands
// (CAMLINK_CMD_RUNNER). It is started with the command text as its only
// argument, or as "fakecmd --argv PROGRAM ARG..." for a command that the
// daemon runs without a shell (its text is then the words joined by single
// spaces), runs nothing, and:
//   - appends the command text and a newline to the file FAKECMD_LOG;
//   - answers from the script FAKECMD_SCRIPT, one rule a line:
//         TIMES<TAB>STATUS<TAB>PATTERN<TAB>OUTPUT
//     TIMES is how often the rule may answer ("*" for ever), STATUS the exit
//     status, PATTERN a shell glob matched against the whole command text,
//     OUTPUT what goes to standard output (\n, \t and \\ escapes). Lines
//     starting with # and empty lines are ignored. The first rule that
//     matches and has uses left answers; its uses are counted in the file
//     FAKECMD_SCRIPT.state. A command no rule answers prints nothing and
//     exits 0;
//   - a rule whose STATUS is "sh" carries the command out: a command given as
//     text runs under /bin/sh -c, one given as words runs as they are, and
//     its own output and exit status are the answer (OUTPUT is not used);
//     tests give such rules only for commands on files in their own
//     temporary folder;
//   - a rule whose STATUS is "exec" carries out an iptables command for real
//     (its own output and exit status are the answer), and only inside a
//     network namespace other than the one named by FAKECMD_HOST_NETNS (the
//     machine's, "net:[inode]"); a command given as text must consist of
//     plain words (letters, digits and "-_./:=,+"), split at spaces. Anything
//     else under such a rule is refused with exit status 126;
//   - with FAKECMD_FDLOG set, appends to that file one line per command: the
//     command text, a tab, and the descriptors it inherited beyond 0, 1 and 2
//     as "N=target" separated by spaces (what a real command would hold).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

void write_all(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = write(fd, s.data() + off, s.size() - off);
        if (n <= 0) return;
        off += (size_t)n;
    }
}

std::string unescape(const std::string &in)
{
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 1 < in.size()) {
            char c = in[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += in[i];
        }
    }
    return out;
}

std::vector<std::string> split_tabs(const std::string &line, size_t parts)
{
    std::vector<std::string> v;
    size_t pos = 0;
    while (v.size() + 1 < parts) {
        size_t t = line.find('\t', pos);
        if (t == std::string::npos) break;
        v.push_back(line.substr(pos, t - pos));
        pos = t + 1;
    }
    v.push_back(line.substr(pos));
    return v;
}

// The words of a command text that holds nothing a shell would interpret.
bool plain_words(const std::string &cmd, std::vector<std::string> &words)
{
    std::string w;
    for (char c : cmd) {
        if (c == ' ') {
            if (!w.empty()) words.push_back(w);
            w.clear();
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::strchr("-_./:=,+", c) != nullptr;
        if (!ok) return false;
        w += c;
    }
    if (!w.empty()) words.push_back(w);
    return !words.empty();
}

std::string ns_link(const char *path)
{
    char buf[64] = {0};
    ssize_t n = readlink(path, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// Carries out an iptables command inside a namespace of the test; never
// returns when it can run it.
int carry_out(const std::vector<std::string> &words)
{
    const char *host = std::getenv("FAKECMD_HOST_NETNS");
    std::string own = ns_link("/proc/self/ns/net");
    std::string init = ns_link("/proc/1/ns/net");
    const std::string &prog = words[0];
    size_t slash = prog.rfind('/');
    std::string base = slash == std::string::npos ? prog : prog.substr(slash + 1);
    const char *why = nullptr;
    if (base != "iptables") why = "only iptables is carried out";
    else if (!host || !*host || own.empty()) why = "the machine's network namespace is not known";
    else if (own == host || own == init) why = "this is the machine's network namespace";
    if (why) {
        std::fprintf(stderr, "fakecmd: refused to carry out \"%s\": %s\n", prog.c_str(), why);
        return 126;
    }
    std::vector<char *> args;
    for (const std::string &w : words) args.push_back(const_cast<char *>(w.c_str()));
    args.push_back(nullptr);
    const char *dirs[] = {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"};
    if (slash != std::string::npos) {
        execv(prog.c_str(), args.data());
    } else {
        for (const char *d : dirs) execv((std::string(d) + prog).c_str(), args.data());
    }
    return 127;
}

} // namespace

// The inherited descriptors, read before this program opens any of its own.
std::string inherited_fds()
{
    std::string out;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return out;
    int own = dirfd(d);
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        if (fd <= 2 || fd == own) continue;
        char target[256] = {0};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
        if (!out.empty()) out += ' ';
        out += std::string(e->d_name) + "=" + target;
    }
    closedir(d);
    return out;
}

int main(int argc, char **argv)
{
    if (argc < 2) return 127;
    std::string cmd = argv[1];
    std::vector<std::string> words;   // the command without a shell
    bool argv_form = argc >= 3 && std::strcmp(argv[1], "--argv") == 0;
    if (argv_form) {
        cmd.clear();
        for (int i = 2; i < argc; ++i) {
            words.push_back(argv[i]);
            cmd += (i > 2 ? " " : "") + std::string(argv[i]);
        }
    }
    const char *fdlog = std::getenv("FAKECMD_FDLOG");
    if (fdlog && *fdlog) {
        std::string fds = inherited_fds();
        int fd = open(fdlog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            flock(fd, LOCK_EX);
            write_all(fd, cmd + "\t" + fds + "\n");
            close(fd);
        }
    }
    const char *log = std::getenv("FAKECMD_LOG");
    if (log && *log) {
        int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            flock(fd, LOCK_EX);
            write_all(fd, cmd + "\n");
            close(fd);
        }
    }
    const char *script = std::getenv("FAKECMD_SCRIPT");
    if (!script || !*script) return 0;
    FILE *fp = std::fopen(script, "r");
    if (!fp) return 0;
    std::vector<std::string> lines;
    char buf[8192];
    while (std::fgets(buf, sizeof buf, fp)) {
        std::string l = buf;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        lines.push_back(l);
    }
    std::fclose(fp);

    std::string state_path = std::string(script) + ".state";
    int sfd = open(state_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (sfd < 0) return 0;
    flock(sfd, LOCK_EX);
    std::vector<long> uses(lines.size(), 0);
    {
        std::string text;
        char b[4096];
        ssize_t n;
        while ((n = read(sfd, b, sizeof b)) > 0) text.append(b, (size_t)n);
        size_t i = 0, pos = 0;
        while (i < uses.size() && pos < text.size()) {
            uses[i++] = std::strtol(text.c_str() + pos, nullptr, 10);
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
    }
    int status = 0;
    bool exec_rule = false;
    bool sh_rule = false;
    std::string output;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l.empty() || l[0] == '#') continue;
        std::vector<std::string> f = split_tabs(l, 4);
        if (f.size() < 3) continue;
        bool forever = f[0] == "*";
        long times = forever ? 0 : std::strtol(f[0].c_str(), nullptr, 10);
        if (!forever && uses[i] >= times) continue;
        if (fnmatch(f[2].c_str(), cmd.c_str(), 0) != 0) continue;
        ++uses[i];
        exec_rule = f[1] == "exec";
        sh_rule = f[1] == "sh";
        status = std::atoi(f[1].c_str());
        output = f.size() > 3 ? unescape(f[3]) : "";
        break;
    }
    std::string state;
    for (long u : uses) state += std::to_string(u) + "\n";
    if (ftruncate(sfd, 0) == 0 && lseek(sfd, 0, SEEK_SET) == 0) write_all(sfd, state);
    close(sfd);
    if (exec_rule) {
        if (!argv_form && !plain_words(cmd, words)) {
            std::fprintf(stderr, "fakecmd: refused to carry out a command that is not plain words\n");
            return 126;
        }
        return carry_out(words);
    }
    if (sh_rule) {
        if (argv_form) {
            std::vector<char *> args;
            for (const std::string &w : words) args.push_back(const_cast<char *>(w.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            return 127;
        }
        execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
        return 127;
    }
    write_all(STDOUT_FILENO, output);
    return status & 0xFF;
}
