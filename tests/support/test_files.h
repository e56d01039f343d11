// Files and /proc as the test programs read them: a whole file as text, its
// lines, whether a path is there, a folder removed with all in it, the
// threads of a running process with their context switches and CPU time, and
// the children of a process.
#ifndef TESTS_SUPPORT_TEST_FILES_H
#define TESTS_SUPPORT_TEST_FILES_H

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace clh {

// The whole file, "" when it cannot be opened. Read with read(2): a /proc
// file of a process that ends while it is read makes the read fail (ESRCH),
// which a stream buffer would throw as an exception.
std::string read_file(const std::string &path);
// Its lines without their newlines (a last line without one included).
std::vector<std::string> read_lines(const std::string &path);
// Whether stat(2) finds the path.
bool exists(const std::string &path);
// Removes the folder and everything below it (links are removed, not followed).
void remove_tree(const std::string &path);

// The number after "NAME" (e.g. "VmRSS:") in a /proc status text, 0 when
// the text has no such field.
long long status_field(const std::string &status, const char *name);

// One thread of a process as /proc shows it now.
struct ThreadUse {
    long long switches = 0;   // voluntary and involuntary context switches
    long long cpu_ns = 0;     // time on a CPU (schedstat)
    std::string name;         // comm, without the newline
};
// Every thread of the process that is alive now, by thread id.
std::map<int, ThreadUse> thread_use(pid_t pid);

// The parent of a process, -1 when it is gone.
pid_t parent_of(pid_t pid);
// The processes whose parent is `parent` now (those re-parented to it included).
std::vector<pid_t> children_of(pid_t parent);

} // namespace clh

#endif
