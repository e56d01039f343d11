// Fuzz driver for kv_store_load, built with AddressSanitizer and UBSan.
//
// A seeded mutational loop: inputs are made from a few configuration files by
// byte flips, inserted syntax bytes, long runs (the token buffer grows),
// deletions, duplicated ranges and splices, up to 8 KiB (several read chunks).
// Each input is loaded from a file and compared with a small line-based
// reference model of the syntax: the pairs in key order, the lookups, the
// circular walk, and the exact error lines on standard error. It runs for a
// bounded time or number of inputs and fails on the first difference or
// sanitizer report.
//
//   kvstore_fuzz [--seconds N] [--iterations N] [--seed N] [file...]
//
// Files given are loaded once each (to replay an input) instead of fuzzing.
// Built with -DKVSTORE_LIBFUZZER the file offers LLVMFuzzerTestOneInput instead
// of main.
#include "cli_args.h"
#include "kvstore.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// The three characters must differ from one another, because the model tests them in turn and the
// first match would hide the others.
struct syntax {
    char comment, separator, quote;
};

// Line feed is left out because it ends a line. Carriage return counts as space, so lines ending
// in CR LF parse like plain ones.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// A C string ends at its first zero byte.
std::string cstr(const std::string &s)
{
    // With no zero byte, find returns npos and the whole string is kept; "a\0b" becomes "a", as it
    // would read through a char pointer.
    return s.substr(0, s.find('\0'));
}

// The map orders its keys by unsigned bytes, the same order the store's walk must follow, so both
// can be compared directly. The error lines are collected in the order of the input.
struct model_result {
    std::map<std::string, std::string> pairs;
    std::string err;
};

// The file syntax, line by line.
model_result model(const std::string &in, const syntax &sx, const std::string &path)
{
    model_result r;
    size_t start = 0;
    // The loop stops once start reaches the end, so a final line feed does not add an empty line
    // to the count.
    for (int line_no = 1; start < in.size(); ++line_no) {
        size_t nl = in.find('\n', start);
        bool terminated = nl != std::string::npos;
        std::string line = in.substr(start, terminated ? nl - start : std::string::npos);
        start = terminated ? nl + 1 : in.size();
        const std::string where = path + ":" + std::to_string(line_no) + ")\n";

        // last is the newest complete token and pending is a key whose separator has been seen. In
        // "a b = c", b replaces a as last, the separator makes b pending, c becomes last, and the
        // end of the line stores b = c.
        bool have_last = false, have_pending = false;
        std::string last, pending;
        size_t i = 0;
        while (i < line.size()) {
            char c = line[i];
            if (c == sx.comment) break;
            if (c == sx.quote) {
                size_t close = line.find(sx.quote, i + 1);
                // An open quote swallows the rest of its line. The open text replaces last only if
                // a token already stood there: k = v "xy gives xy, while k = "open leaves k empty.
                // Without a line feed at the end no error is reported.
                if (close == std::string::npos) {
                    if (terminated) r.err += ": Unterminated string (" + where;
                    if (have_last) last = cstr(line.substr(i + 1));
                    break;
                }
                // Quotes may enclose nothing and still make a token, so an empty string can be a
                // key. Comment and separator characters inside are skipped over as part of the
                // token.
                last = cstr(line.substr(i + 1, close - i - 1));
                have_last = true;
                i = close + 1;
                continue;
            }
            if (c == sx.separator) {
                // A separator with no token before it also drops the pending pair, so "a = = b"
                // stores nothing.
                if (!have_last) {
                    r.err += ": Missing key (" + where;
                    have_pending = false;
                } else if (r.pairs.count(last)) {
                    r.err += ": Ignoring duplicate key '" + last + "' (" + where;
                    have_pending = false;
                    have_last = false;
                } else {
                    // An earlier pending key is overwritten here: "a = b = c" stores b = c and
                    // loses a.
                    have_pending = true;
                    pending = last;
                    have_last = false;
                }
                ++i;
                continue;
            }
            if (is_space(c)) {
                ++i;
                continue;
            }
            size_t end = i;
            // The quote character does not stop an unquoted token, so ab"cd stays whole. The first
            // character has already been ruled out as a stopper, so end moves on by at least one
            // and the outer loop makes progress.
            while (end < line.size() && line[end] != sx.comment && line[end] != sx.separator && !is_space(line[end]))
                ++end;
            last = cstr(line.substr(i, end - i));
            have_last = true;
            i = end;
        }
        // A pair is stored only when its line is ended by a line feed, so the last line of
        // "a=1\nb=2" is read but adds nothing.
        if (terminated && have_pending) r.pairs[pending] = have_last ? last : "";
    }
    return r;
}

// These three are filled by setup_files, which has to run before run_one or fail.
std::string g_path;     // the input file
std::string g_err_path; // where standard error goes while loading
int g_err_fd = -1;

void fail(const char *what, const std::string &input, const std::string &detail)
{
    // Exiting from here skips cleanup_files, so the folder stays behind with the input in it.
    std::string keep = g_path + ".crash";
    FILE *f = std::fopen(keep.c_str(), "wb");
    if (f != nullptr) {
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
    // Standard output is used because descriptor 2 points to the capture file by now. Exit status
    // 1 means a difference; setup and usage errors give 2.
    std::fprintf(stdout, "kvstore_fuzz: %s\n%s\ninput kept in %s (%zu bytes)\n", what, detail.c_str(), keep.c_str(),
                 input.size());
    std::fflush(stdout);
    std::exit(1);
}

std::string read_file(const std::string &p)
{
    std::string s;
    FILE *f = std::fopen(p.c_str(), "rb");
    // A file that cannot be opened reads as empty text.
    if (f == nullptr) return s;
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    std::fclose(f);
    return s;
}

std::string show(const std::map<std::string, std::string> &m)
{
    std::string s;
    for (const auto &kv : m) s += "  [" + kv.first + "] = [" + kv.second + "]\n";
    return s;
}

// Loads one input and compares it with the model; exits on a difference.
void run_one(const std::string &input, const syntax &sx)
{
    // Opening with "wb" cuts the file to nothing first, so no tail of a longer earlier input is
    // left.
    FILE *f = std::fopen(g_path.c_str(), "wb");
    if (f == nullptr) fail("cannot write the input file", input, g_path);
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);

    // Standard error into its own file for this load.
    if (ftruncate(g_err_fd, 0) != 0 || lseek(g_err_fd, 0, SEEK_SET) != 0) fail("cannot reset stderr", input, "");
    kv_store s{};
    s.comment_char = sx.comment;
    s.separator_char = sx.separator;
    s.quote_char = sx.quote;
    int rc = kv_store_load(&s, g_path.c_str());
    std::fflush(stderr);
    std::string err = read_file(g_err_path);

    model_result want = model(input, sx, g_path);
    // Rejected lines are reported as text only; the load itself is still expected to return 0.
    if (rc != 0) fail("load result", input, std::to_string(rc));
    if (err != want.err) fail("error lines differ", input, "got:\n" + err + "want:\n" + want.err);

    std::map<std::string, std::string> got;
    std::string prev;
    bool first = true;
    for (kv_pair *p = kv_store_next(&s); p != nullptr; p = kv_store_next(&s)) {
        std::string k = p->key;
        // The order must be strictly ascending, so this also catches a key that comes up twice.
        if (!first && !(prev < k)) fail("walk out of order", input, prev + " then " + k);
        first = false;
        prev = k;
        got[k] = p->value;
        // Bounds the walk when the store holds too much. With three pairs expected it stops at
        // five, which is enough for the comparison below to fail.
        if (got.size() > want.pairs.size() + 1) break;
    }
    if (got != want.pairs) fail("pairs differ", input, "got:\n" + show(got) + "want:\n" + show(want.pairs));
    for (const auto &kv : want.pairs) {
        const char *v = kv_store_get(&s, kv.first.c_str());
        if (v == nullptr || kv.second != v) fail("lookup differs", input, kv.first);
    }
    if (kv_store_get(&s, "\x01not a key\x01") != nullptr) fail("lookup of an absent key", input, "");

    // Round again from the least pair, and a copy walks on its own.
    kv_pair *again = kv_store_next(&s);
    // The loop above ended on a null, after which the next call must give the least pair again.
    // For an empty store it gives null once more.
    if (!want.pairs.empty() && (again == nullptr || want.pairs.begin()->first != again->key))
        fail("walk does not start again", input, "");
    // The copy is taken after one step, so that step is counted up front: with ten pairs n starts
    // at 1 and the copy adds nine.
    kv_store copy = s;
    size_t n = again != nullptr ? 1 : 0;
    while (kv_store_next(&copy) != nullptr) ++n;
    if (n != want.pairs.size()) fail("copied walk length", input, std::to_string(n));

    // Only s is released, since the copy refers to the same tree.
    kv_store_release(&s);
}

// Starting points that already reach the odd corners: orphan separators, open quotes, empty keys,
// duplicates, CR LF and a last line without a line feed.
const char *const kSeeds[] = {
    "ModelName=PX70\nHardwareVer=1.0\nRecordRes=1080P\nRecordBitrate=2048\nMavlinkVer=1\n"
    "BatteryCap=1500\nBatteryVoltage=7.4\nQuadPower=1\nWifiChannel=149\nSoftwareVer=2.3.1\n",
    "# comment\nspeed = fast # trailing\nname = \"a b # = c\"\nempty =\n= orphan\n",
    "a b = c\na = b = c\nk = \"open\nk = v \"longer open text\n\"\" = \"\"\n",
    "dup=1\r\nx = 2\r\ndup = 3\r\n\t y\t=\t\"z\"\t\r\nlast=nolf",
    "[section]\nkey=\"q\"\"r\"\nab\"cd = e\"f\n\v\f=\n",
};

// Works on its own copy of the parent and applies one to eight random edits, so the pool entry it
// came from stays as it was.
[[maybe_unused]] std::string mutate(std::string s, std::mt19937_64 &rng, const syntax &sx, const std::vector<std::string> &pool)
{
    // Line feed is listed twice to come up more often. The default syntax characters are listed as
    // well, so under another syntax they turn up as ordinary bytes.
    const char specials[] = {sx.comment, sx.separator, sx.quote, '\n', '\n', '\r', ' ', '\t', '\0', 'k', '\xe9', '"',
                             '#', '='};
    int rounds = 1 + static_cast<int>(rng() % 8);
    for (int r = 0; r < rounds; ++r) {
        // The range includes the size itself, so text can also be added at the very end.
        size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 8) {
        case 0: // flip a byte
            if (!s.empty()) s[rng() % s.size()] = static_cast<char>(rng());
            break;
        case 1:
        case 2: // a syntax byte
            s.insert(pos, 1, specials[rng() % sizeof specials]);
            break;
        case 3: { // a long run: the token buffer grows
            size_t len = 1 + rng() % (rng() % 4 == 0 ? 3000 : 80);
            s.insert(pos, len, static_cast<char>('a' + rng() % 26));
            break;
        }
        case 4: // delete a range
            if (!s.empty()) {
                size_t at = rng() % s.size();
                // erase and substr cut a count that runs past the end, so only the start position
                // has to lie inside the string.
                s.erase(at, 1 + rng() % 16);
            }
            break;
        case 5: // duplicate a range
            if (!s.empty()) {
                size_t at = rng() % s.size();
                std::string part = s.substr(at, 1 + rng() % 64);
                s.insert(pos, part);
            }
            break;
        case 6: { // splice in part of another input
            const std::string &o = pool[rng() % pool.size()];
            if (!o.empty()) {
                size_t at = rng() % o.size();
                s.insert(pos, o.substr(at, 1 + rng() % 200));
            }
            break;
        }
        case 7: // a line of its own
            // There are just fifty key names, so repeated use leads to duplicate keys. The leading
            // line feed ends whatever line it lands in.
            s.insert(pos, "\nk" + std::to_string(rng() % 50) + "=v\n");
            break;
        }
    }
    // Results can become parents of later inputs, so without this cap they would keep growing.
    if (s.size() > 8192) s.resize(8192);
    return s;
}

[[maybe_unused]] syntax pick_syntax(std::mt19937_64 &rng)
{
    if (rng() % 4 != 0) return {'#', '=', '"'};
    // Three different printable characters that are not white space.
    const char pool[] = "#=\";:'!|/[]";
    syntax sx;
    // Draws again until the three differ. The index leaves out the terminating zero of the pool
    // string.
    do {
        sx.comment = pool[rng() % (sizeof pool - 1)];
        sx.separator = pool[rng() % (sizeof pool - 1)];
        sx.quote = pool[rng() % (sizeof pool - 1)];
    } while (sx.comment == sx.separator || sx.comment == sx.quote || sx.separator == sx.quote);
    return sx;
}

void setup_files()
{
    const char *base = std::getenv("TMPDIR");
    std::string dir = std::string(base != nullptr && *base ? base : "/tmp") + "/kvstore_fuzz.XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer with a
    // closing zero byte.
    std::vector<char> buf(dir.begin(), dir.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    g_path = std::string(buf.data()) + "/input.conf";
    g_err_path = std::string(buf.data()) + "/stderr.txt";
    // Sanitizer reports keep the real standard error.
#if defined(__SANITIZE_ADDRESS__)
    int real_err = dup(2);
    // The duplicate has to be taken before descriptor 2 is redirected below, or the reports would
    // land in the capture file.
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(real_err)));
#endif
    g_err_fd = open(g_err_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // After dup2 both descriptors share one file offset, so the truncate and rewind that run_one
    // does through g_err_fd also take standard error back to the start.
    if (g_err_fd < 0 || dup2(g_err_fd, 2) < 0) {
        std::perror("stderr");
        std::exit(2);
    }
}

[[maybe_unused]] void cleanup_files()
{
    unlink(g_path.c_str());
    unlink(g_err_path.c_str());
    // rmdir removes only an empty folder, so both files must be gone first.
    rmdir(g_path.substr(0, g_path.rfind('/')).c_str());
}

} // namespace

#ifdef KVSTORE_LIBFUZZER
// libFuzzer calls this many times in one process, so the folder and the redirection are set up on
// the first call only. The syntax is fixed here, and the input bytes come from libFuzzer instead
// of mutate.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        setup_files();
        ready = true;
    }
    run_one(std::string(reinterpret_cast<const char *>(data), size), syntax{'#', '=', '"'});
    return 0;
}
#else
int main(int argc, char **argv)
{
    double seconds = 10;
    long iterations = 2000000;
    unsigned long long seed = 1;
    std::vector<std::string> replay;
    const char *prog = "kvstore_fuzz";
    auto usage = [&](std::FILE *f) {
        std::fprintf(f,
                     "usage: %s [--seconds N] [--iterations N] [--seed S]   mutate inputs for N seconds (10) or\n"
                     "                                                     N iterations (2000000), seeded by S (1)\n"
                     "       %s FILE...                                    replay inputs\n",
                     argv[0], argv[0]);
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (cli::is_help(a)) {
            usage(stdout);
            return 0;
        }
        if (a == "--seconds" || a == "--iterations" || a == "--seed") {
            if (i + 1 >= argc) return cli::needs_value(prog, a);
            std::string v = argv[++i];
            long long n = 0;
            if (a == "--seconds") {
                if (!cli::parse_double(v, 0, 1e7, &seconds)) return cli::bad_value(prog, a, v, "seconds");
            } else if (a == "--iterations") {
                if (!cli::parse_long(v, 0, 1LL << 62, &n)) return cli::bad_value(prog, a, v, "a count");
                iterations = (long)n;
            } else {
                if (!cli::parse_long(v, 0, 1LL << 62, &n)) return cli::bad_value(prog, a, v, "a whole number");
                seed = (unsigned long long)n;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            cli::unknown_option(prog, a);
            usage(stderr);
            return 2;
        } else {
            replay.push_back(a);
        }
    }
    // This comes after the arguments are parsed, so usage errors still reach the real standard
    // error and leave no folder behind.
    setup_files();

    if (!replay.empty()) {
        for (const std::string &p : replay) run_one(read_file(p), syntax{'#', '=', '"'});
        std::printf("kvstore_fuzz: %zu files replayed\n", replay.size());
        cleanup_files();
        return 0;
    }

    // The random choices all draw on this generator, so one build repeats the same inputs for the
    // same seed; the time limit only decides how far it gets.
    std::mt19937_64 rng(seed);
    std::vector<std::string> pool(std::begin(kSeeds), std::end(kSeeds));
    // The unchanged seeds and the empty input go first, so a plain failure shows before any
    // mutation.
    for (const char *s : kSeeds) run_one(s, syntax{'#', '=', '"'});
    run_one("", syntax{'#', '=', '"'});

    const auto start = std::chrono::steady_clock::now();
    long done = 0;
    for (; done < iterations; ++done) {
        // The clock is read once every 64 inputs to keep its cost down. The test also holds at
        // zero, so --seconds 0 stops before the first mutated input.
        if ((done & 63) == 0) {
            std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            if (spent.count() >= seconds) break;
        }
        syntax sx = pick_syntax(rng);
        std::string in = mutate(pool[rng() % pool.size()], rng, sx, pool);
        run_one(in, sx);
        // Keep some inputs as parents of later ones.
        if (pool.size() < 256)
            pool.push_back(in);
        else if (rng() % 8 == 0)
            pool[rng() % pool.size()] = in;
    }
    // Reaching this point means no difference was found, because fail ends the process.
    std::printf("kvstore_fuzz: %ld inputs, seed %llu, no finding\n", done, seed);
    cleanup_files();
    return 0;
}
#endif
