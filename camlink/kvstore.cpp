// Key = value store; see kvstore.h.
//
// The file is read in chunks through one byte state machine, so lines and
// tokens of any length are accepted: only the token buffer grows, by doubling.
#include "kvstore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

namespace {

const size_t kReadChunk = 1024;
const size_t kTokenStart = 32;

enum load_state {
    ST_BETWEEN = 0,  // between tokens
    ST_COMMENT = 1,  // in a comment, up to the line feed
    ST_QUOTED = 2,   // in a quoted token
    ST_UNQUOTED = 3, // in an unquoted token
};

// White space of the file syntax; the line feed ends a line and is not one.
bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

struct loader {
    kv_store *store;
    const char *path;
    int state;
    char *tok;        // token buffer
    size_t cap;       // its size
    size_t pos;       // write position
    bool complete;    // tok holds a complete, terminated token
    kv_pair *pending; // key waiting for its line to end
    int line;
};

void discard_pending(loader &l)
{
    if (l.pending != nullptr) {
        kv_pair_free(l.pending);
        l.pending = nullptr;
    }
}

// Appends one byte, keeping room for the terminating zero after it.
bool tok_append(loader &l, char c)
{
    if (l.pos + 1 >= l.cap) {
        size_t ncap = l.cap * 2;
        char *n = static_cast<char *>(std::realloc(l.tok, ncap));
        if (n == nullptr) return false;
        l.tok = n;
        l.cap = ncap;
    }
    l.tok[l.pos++] = c;
    return true;
}

void tok_terminate(loader &l)
{
    l.tok[l.pos] = '\0';
}

void tok_complete(loader &l)
{
    tok_terminate(l);
    l.complete = true;
}

// The separator was just read: the last complete token becomes the key of a
// new pending pair.
int on_separator(loader &l)
{
    if (!l.complete) {
        std::fprintf(stderr, ": Missing key (%s:%i)\n", l.path, l.line);
        discard_pending(l);
        return 0;
    }
    if (kv_store_get(l.store, l.tok) != nullptr) {
        std::fprintf(stderr, ": Ignoring duplicate key '%s' (%s:%i)\n", l.tok, l.path, l.line);
        discard_pending(l);
        l.complete = false;
        return 0;
    }
    discard_pending(l);
    l.complete = false;
    kv_pair *p = static_cast<kv_pair *>(std::malloc(sizeof(kv_pair)));
    if (p == nullptr) return ENOMEM;
    p->value = nullptr;
    p->key = strdup(l.tok);
    if (p->key == nullptr) {
        std::free(p);
        return ENOMEM;
    }
    l.pending = p;
    return 0;
}

// The line feed: a pending pair takes the last complete token as its value
// and goes into the tree.
int on_line_end(loader &l)
{
    int rc = 0;
    if (l.pending != nullptr) {
        l.pending->value = strdup(l.complete ? l.tok : "");
        if (l.pending->value == nullptr) {
            rc = ENOMEM;
        } else {
            void **slot = bst_probe(l.store->table, l.pending);
            if (slot == nullptr)
                rc = ENOMEM;
            else if (*slot == l.pending)
                l.pending = nullptr; // the tree owns it now
        }
        discard_pending(l);
    }
    l.complete = false;
    l.line++;
    return rc;
}

// Feeds one byte; 0 or ENOMEM.
int feed(loader &l, unsigned char c)
{
    const unsigned char comment = static_cast<unsigned char>(l.store->comment_char);
    const unsigned char separator = static_cast<unsigned char>(l.store->separator_char);
    const unsigned char quote = static_cast<unsigned char>(l.store->quote_char);

    switch (l.state) {
    case ST_BETWEEN:
        if (c == comment) {
            l.state = ST_COMMENT;
            return 0;
        }
        if (c == quote) {
            l.pos = 0;
            l.state = ST_QUOTED;
            return 0;
        }
        if (c == '\n') break;
        if (c == separator) return on_separator(l);
        if (is_space(c)) return 0;
        l.pos = 0;
        if (!tok_append(l, static_cast<char>(c))) return ENOMEM;
        l.state = ST_UNQUOTED;
        return 0;

    case ST_COMMENT:
        if (c == '\n') break;
        return 0;

    case ST_QUOTED:
        if (c == quote) {
            tok_complete(l);
            l.state = ST_BETWEEN;
            return 0;
        }
        if (c == '\n') {
            std::fprintf(stderr, ": Unterminated string (%s:%i)\n", l.path, l.line);
            // When an earlier token of the line is complete, the buffer now
            // holds the open text written over its start: end it where the
            // writing stopped, so that nothing past it is ever copied.
            tok_terminate(l);
            break;
        }
        return tok_append(l, static_cast<char>(c)) ? 0 : ENOMEM;

    case ST_UNQUOTED:
        if (c == comment) {
            tok_complete(l);
            l.state = ST_COMMENT;
            return 0;
        }
        if (c == '\n') {
            tok_complete(l);
            break;
        }
        if (c == separator) {
            tok_complete(l);
            l.state = ST_BETWEEN;
            return on_separator(l);
        }
        if (is_space(c)) {
            tok_complete(l);
            l.state = ST_BETWEEN;
            return 0;
        }
        return tok_append(l, static_cast<char>(c)) ? 0 : ENOMEM;
    }

    // The line feed, in whatever state it arrived.
    l.state = ST_BETWEEN;
    return on_line_end(l);
}

} // namespace

int kv_pair_compare(const void *a, const void *b, void *)
{
    const unsigned char *x = reinterpret_cast<const unsigned char *>(static_cast<const kv_pair *>(a)->key);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(static_cast<const kv_pair *>(b)->key);
    while (*x != '\0' && *x == *y) {
        ++x;
        ++y;
    }
    return static_cast<int>(*x) - static_cast<int>(*y);
}

void kv_pair_free(void *item, void *)
{
    kv_pair *pair = static_cast<kv_pair *>(item);
    if (pair == nullptr) return;
    std::free(pair->key);
    std::free(pair->value);
    std::free(pair);
}

int kv_store_load(kv_store *store, const char *path)
{
    if (store == nullptr || path == nullptr) return EINVAL;

    store->table = bst_create(kv_pair_compare, nullptr, nullptr);
    bst_t_init(&store->traverser, store->table);
    store->iterating = 0;
    if (store->table == nullptr) return ENOMEM;

    // A folder opens but cannot be read: it counts as a file that cannot
    // be opened rather than as an empty one.
    FILE *fp = std::fopen(path, "r");
    struct stat st;
    if (fp != nullptr && fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(fp);
        fp = nullptr;
    }
    if (fp == nullptr) {
        std::fprintf(stderr, ": Unable to open '%s'\n", path);
        return ENOENT;
    }

    char *buf = static_cast<char *>(std::malloc(kReadChunk));
    char *tok = static_cast<char *>(std::malloc(kTokenStart));
    if (buf == nullptr || tok == nullptr) {
        std::free(buf);
        std::free(tok);
        std::fclose(fp);
        return ENOMEM;
    }

    loader l;
    l.store = store;
    l.path = path;
    l.state = ST_BETWEEN;
    l.tok = tok;
    l.cap = kTokenStart;
    l.pos = 0;
    l.tok[0] = '\0';
    l.complete = false;
    l.pending = nullptr;
    l.line = 1;

    int rc = 0;
    size_t n;
    while (rc == 0 && (n = std::fread(buf, 1, kReadChunk, fp)) > 0) {
        for (size_t i = 0; i < n && rc == 0; ++i) rc = feed(l, static_cast<unsigned char>(buf[i]));
    }

    // A last line without a line feed stores nothing.
    discard_pending(l);
    std::free(l.tok);
    std::free(buf);
    std::fclose(fp);
    return rc;
}

const char *kv_store_get(const kv_store *store, const char *key)
{
    if (store == nullptr || key == nullptr || store->table == nullptr) return nullptr;
    kv_pair wanted;
    wanted.key = const_cast<char *>(key);
    wanted.value = nullptr;
    const kv_pair *p = static_cast<const kv_pair *>(bst_find(store->table, &wanted));
    return p != nullptr ? p->value : nullptr;
}

kv_pair *kv_store_next(kv_store *store)
{
    if (store == nullptr || store->table == nullptr) return nullptr;
    if (store->iterating == 0) {
        store->iterating = 1;
        return static_cast<kv_pair *>(bst_t_first(&store->traverser, store->table));
    }
    return static_cast<kv_pair *>(bst_t_next(&store->traverser));
}

void kv_store_release(kv_store *store)
{
    if (store == nullptr) return;
    if (store->table != nullptr) bst_destroy(store->table, kv_pair_free);
    store->table = nullptr;
    bst_t_init(&store->traverser, nullptr);
    store->iterating = 0;
}
