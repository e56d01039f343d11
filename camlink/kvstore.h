// Key = value store: a reader for files of one pair a line whose comment,
// separator and quote characters are chosen by the caller, with a lookup and a
// circular walk in ascending key order over what it read.
#ifndef CAMLINK_KVSTORE_H
#define CAMLINK_KVSTORE_H

#include "bst.h"

struct kv_pair {
    char *key;   // owned by the pair
    char *value; // owned by the pair; "" when the line has no value
};

struct kv_store {
    char comment_char;   // starts a comment to the end of the line
    char separator_char; // stands between key and value
    char quote_char;     // opens and closes a quoted token
    bst_table *table;    // the pairs by kv_pair_compare; null before a load
                         // and when the tree could not be made
    bst_traverser traverser; // walk position of kv_store_next
    int iterating;           // 0 until the first kv_store_next
};
// A copy of the whole record is a second, independent walk position over the
// same tree.

// Reads the file into the store (a new tree each call; an earlier tree is not
// released). Returns 0 (read to the end), ENOENT (cannot open; empty tree),
// ENOMEM (out of memory; the pairs stored before stay) or EINVAL (null store
// or path; nothing changed). Syntax errors are reported on standard error and
// lose only their line.
int kv_store_load(kv_store *store, const char *path);

// The value stored for key, or null (no such key, null store or key, or a
// store without a tree). The string belongs to the store.
const char *kv_store_get(const kv_store *store, const char *key);

// The next pair in ascending key order; null after the largest, and the call
// after a null starts again at the least pair. Null for a null store or a
// store without a tree.
kv_pair *kv_store_next(kv_store *store);

// Byte-wise unsigned comparison of the keys; a prefix orders first.
int kv_pair_compare(const void *a, const void *b, void *param = nullptr);
// Frees key, value and the pair.
void kv_pair_free(void *pair, void *param = nullptr);
// Destroys the tree and every pair; the store then has no tree until it is
// loaded again. A null store does nothing.
void kv_store_release(kv_store *store);

#endif
