#!/bin/sh
# Snapshot of this machine's own firewall, taken before the test run and
# compared after it: the tests must leave it exactly as it was. It only reads
# (no counters, nothing that creates a table).
#   host_firewall.sh save FILE      writes the snapshot
#   host_firewall.sh compare FILE   fails when the firewall differs from it
set -u
snapshot() {
    for t in filter nat mangle raw; do
        echo "== iptables -t $t -S"
        iptables -t "$t" -S 2>&1
    done
    echo "== nft -s list ruleset"
    nft -s list ruleset 2>&1
}
case "${1:-}" in
save)
    snapshot > "$2"
    echo "host firewall saved to $2"
    ;;
compare)
    now=$(mktemp)
    snapshot > "$now"
    if diff -u "$2" "$now"; then
        echo "host firewall unchanged"
        rm -f "$now"
    else
        echo "HOST FIREWALL CHANGED during the test run (diff above)"
        rm -f "$now"
        exit 1
    fi
    ;;
*)
    echo "usage: $0 save|compare FILE" >&2
    exit 2
    ;;
esac
