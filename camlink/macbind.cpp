#include "macbind.h"

#include "cmdrun.h"
#include "settings.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stored address is read in pieces of at most this many characters, as a
// line reader with a 50-byte buffer would see them.
const size_t kPieceMax = 49;
// Stored addresses beyond this many lines are refused.
const int kMaxLines = 4;

int default_arp_query(int sock, struct arpreq *req)
{
    return ioctl(sock, SIOCGARP, req);
}

const char *table_path()
{
    return cl_setting("CAMLINK_MACSET");
}

void run(const char *const argv[])
{
    cl_run_argv(argv);
}

void iptables_flush_and_open()
{
    const char *flush[] = {"iptables", "--flush", nullptr};
    const char *open[] = {"iptables", "-P", "INPUT", "ACCEPT", nullptr};
    run(flush);
    run(open);
}

void format_mac(const uint8_t b[6], char out[18])
{
    snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
}

// Calls piece(text, ctx) for every stored address text in the table, split
// as the table reader splits it: at ';' and at line ends, and a text longer
// than kPieceMax characters into pieces of kPieceMax (a text of a multiple of
// kPieceMax characters is followed by an empty piece). A piece callback that
// returns non-zero stops the reading. fp may be null (no table: no pieces).
typedef int (*piece_fn)(const char *text, void *ctx);

void table_pieces(FILE *fp, piece_fn piece, void *ctx)
{
    if (!fp) return;
    char buf[kPieceMax + 1];
    size_t n = 0;
    bool line_has_field = false;   // a ';' was seen on this line
    int c;
    while ((c = fgetc(fp)) != EOF) {
        if (c == ';' || c == '\n') {
            // An empty line holds no field at all; otherwise every field
            // ends in a piece, an empty one included.
            if (c == ';' || n > 0 || line_has_field) {
                buf[n] = '\0';
                if (piece(buf, ctx)) return;
            }
            n = 0;
            line_has_field = c == ';';
            continue;
        }
        buf[n++] = (char)c;
        if (n == kPieceMax) {
            buf[n] = '\0';
            if (piece(buf, ctx)) return;
            n = 0;
            line_has_field = true;
        }
    }
    if (n > 0 || line_has_field) {
        buf[n] = '\0';
        piece(buf, ctx);
    }
}

// Opens the table for reading. A missing table is an empty one (*fp null,
// 0); any other failure is reported and gives -1.
int table_open(const char *who, FILE **fp)
{
    *fp = fopen(table_path(), "re");
    if (!*fp && errno == ENOENT) return 0;
    int err = errno;
    if (*fp) {
        struct stat st;
        if (fstat(fileno(*fp), &st) != 0) err = errno;
        else if (S_ISREG(st.st_mode)) return 0;
        else err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        fclose(*fp);
        *fp = nullptr;
    }
    fprintf(stderr, "%s(line=%d):cannot read %s: %s\n", who, __LINE__, table_path(), strerror(err));
    return -1;
}

struct SaveScan {
    const char *mac;
    int lines;
    bool exists;
    bool other;    // a different address (or a text that is none) is stored
};

int save_scan_piece(const char *text, void *ctx)
{
    SaveScan *s = (SaveScan *)ctx;
    ++s->lines;
    if (text[0] == '\0') return 0;
    if (check_macaddr_text(text, "bound-MAC file") == 0 && strcasecmp(text, s->mac) == 0) {
        s->exists = true;
        return 1;
    }
    s->other = true;
    return 1;
}

int bind_piece(const char *text, void *ctx)
{
    (void)ctx;
    if (text[0] == '\0') return 0;
    if (check_macaddr_text(text, "bound-MAC file") != 0) return 0;
    const char *cmd[] = {"iptables", "-A", "INPUT", "-m", "mac", "--mac-source", text, "-j", "ACCEPT", nullptr};
    char line[200];
    cl_argv_text(cmd, line, sizeof line);
    printf("%s(line=%d):%s\n", "bind_macaddr_from_table", __LINE__, line);
    run(cmd);
    return 0;
}

// Replaces the table by one line holding text: written to a new file next
// to it and renamed over it, so that the table is always whole and a link
// in its place is replaced, never followed.
int write_table(const char *text)
{
    const char *path = table_path();
    size_t plen = strlen(path);
    char *tmp = (char *)malloc(plen + 8);
    if (!tmp) return -1;
    memcpy(tmp, path, plen);
    memcpy(tmp + plen, ".XXXXXX", 8);
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        free(tmp);
        errno = err;
        return -1;
    }
    size_t len = strlen(text);
    char line[64];
    memcpy(line, text, len);
    line[len] = '\n';
    bool ok = fchmod(fd, 0644) == 0 && write(fd, line, len + 1) == (ssize_t)(len + 1);
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(tmp, path) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) unlink(tmp);
    free(tmp);
    errno = err;
    return ok ? 0 : -1;
}

} // namespace

int (*macbind_arp_query)(int sock, struct arpreq *req) = default_arp_query;

int check_macaddr_text(const char *text, const char *source)
{
    bool ok = text != nullptr;
    for (int i = 0; ok && i < 17; ++i) {
        char c = text[i];
        ok = (i % 3 == 2) ? c == ':' : isxdigit((unsigned char)c) != 0;
    }
    ok = ok && text[17] == '\0';
    if (ok) return 0;
    // The refused text, shown with its unprintable bytes escaped and cut short.
    char shown[4 * 24 + 1];
    size_t n = 0;
    for (size_t i = 0; text && text[i] && i < 24; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            shown[n++] = (char)c;
        else
            n += (size_t)snprintf(shown + n, sizeof shown - n, "\\x%02x", c);
    }
    shown[n] = '\0';
    fprintf(stderr, "%s(line=%d):not a MAC address, refused (%s): \"%s\"%s\n", __func__, __LINE__,
            source ? source : "?", text ? shown : "(null)", text && strlen(text) > 24 ? "..." : "");
    return -1;
}

int set_mac_bind(int sock)
{
    if (sock < 0) return -1;
    struct stat st;
    // Descriptor 0 stands for "no phone" unless it really is a socket.
    if (sock == 0 && (fstat(sock, &st) != 0 || !S_ISSOCK(st.st_mode))) return -1;

    struct sockaddr_in peer;
    socklen_t plen = sizeof peer;
    memset(&peer, 0, sizeof peer);
    if (getpeername(sock, (struct sockaddr *)&peer, &plen) != 0) {
        perror("getpeername:");
        return -1;
    }
    if (peer.sin_family != AF_INET) {
        fprintf(stderr, "%s(line=%d):peer is not IPv4\n", __func__, __LINE__);
        return -1;
    }

    const char *dev = cl_setting("CAMLINK_WIFI_IFACE");
    struct arpreq req;
    memset(&req, 0, sizeof req);
    struct sockaddr_in *pa = (struct sockaddr_in *)&req.arp_pa;
    pa->sin_family = AF_INET;
    pa->sin_addr = peer.sin_addr;
    req.arp_ha.sa_family = 0;
    if (strlen(dev) >= sizeof req.arp_dev) {
        fprintf(stderr, "%s(line=%d):interface name too long: %s\n", __func__, __LINE__, dev);
        return -1;
    }
    memcpy(req.arp_dev, dev, strlen(dev) + 1);
    if (macbind_arp_query(sock, &req) != 0) {
        perror("ioctl SIOCGARP");
        return -1;
    }
    // An entry still being resolved carries no address yet.
    if (!(req.arp_flags & ATF_COM)) {
        fprintf(stderr, "%s(line=%d):ARP entry of the peer is incomplete\n", __func__, __LINE__);
        return -1;
    }
    const uint8_t *hw = (const uint8_t *)req.arp_ha.sa_data;
    char mac[18];
    format_mac(hw, mac);
    if (check_macaddr_text(mac, "ARP table") != 0) return -1;
    printf("%s(line=%d):peer macaddr:%02x:%02x:%02x:%02x:%02x:%02x\n", __func__, __LINE__, hw[0], hw[1], hw[2],
           hw[3], hw[4], hw[5]);
    return save_macaddr(mac) < 0 ? -1 : 0;
}

int set_mac_bind_repeater(uint32_t a, uint32_t b)
{
    uint8_t m[6];
    m[0] = (uint8_t)(a & 0xFF);
    m[1] = (uint8_t)((a >> 8) & 0xFF);
    m[2] = (uint8_t)((a >> 16) & 0xFF);
    m[3] = (uint8_t)((a >> 24) & 0xFF);
    m[4] = (uint8_t)((b >> 16) & 0xFF);
    m[5] = (uint8_t)((b >> 24) & 0xFF);
    for (int i = 0; i < 6; ++i) printf("%s(line=%d):macaddr[%d]=%02x\n", __func__, __LINE__, i, m[i]);
    char mac[18];
    format_mac(m, mac);
    if (check_macaddr_text(mac, "repeater parameters") != 0) return -1;
    return save_macaddr(mac) < 0 ? -1 : 0;
}

int save_macaddr(const char *mac)
{
    if (!mac) return -1;
    if (check_macaddr_text(mac, "address to bind") != 0) return -1;

    FILE *fp = nullptr;
    if (table_open(__func__, &fp) != 0) return -1;
    SaveScan scan = {mac, 0, false, false};
    table_pieces(fp, save_scan_piece, &scan);
    if (fp) fclose(fp);
    if (scan.exists) {
        printf("%s(line=%d) mac exist already:%s\n", __func__, __LINE__, mac);
        return 0;
    }
    // The limit is decided before anything is cleared: a refused address
    // leaves the stored binding and its rules as they are.
    if (scan.lines > kMaxLines) {
        printf("%s(line=%d) MAX binding mac exist", __func__, __LINE__);
        return 0;
    }
    if (scan.other) clear_mac_bind_table();

    printf("%s(line=%d):%s\n", __func__, __LINE__, mac);
    if (write_table(mac) != 0) {
        fprintf(stderr, "%s(line=%d) save mac failed: %s: %s\n", __func__, __LINE__, table_path(), strerror(errno));
        return -1;
    }
    // The line names what was written as the shell form of the same write.
    printf("%s(line=%d) save mac:echo \"%s\" > %s\n", __func__, __LINE__, mac, table_path());
    return 0;
}

void bind_macaddr_from_table(void)
{
    FILE *fp = nullptr;
    // An unreadable table leaves the rules as they are.
    if (table_open(__func__, &fp) != 0) return;
    const char *flush[] = {"iptables", "--flush", nullptr};
    run(flush);
    table_pieces(fp, bind_piece, nullptr);
    const char *lo_in[] = {"iptables", "-I", "INPUT", "-s", "127.0.0.1", "-j", "ACCEPT", nullptr};
    const char *lo_out[] = {"iptables", "-I", "OUTPUT", "-s", "127.0.0.1", "-j", "ACCEPT", nullptr};
    const char *drop[] = {"iptables", "-P", "INPUT", "DROP", nullptr};
    run(lo_in);
    run(lo_out);
    run(drop);
    if (fp) fclose(fp);
}

void clear_mac_bind(void)
{
    printf("%s(line=%d):clear mac bind!\n", __func__, __LINE__);
    iptables_flush_and_open();
}

void clear_mac_bind_table(void)
{
    if (unlink(table_path()) != 0 && errno != ENOENT)
        fprintf(stderr, "%s(line=%d):cannot remove %s: %s\n", __func__, __LINE__, table_path(), strerror(errno));
    iptables_flush_and_open();
}

int set_mac_bind_ip(const char *ip)
{
    printf("%s(line=%d):ipaddr = %s\n", __func__, __LINE__, ip ? ip : "(null)");
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        perror("socket:");
        return -1;
    }
    struct arpreq req;
    memset(&req, 0, sizeof req);
    struct sockaddr_in *pa = (struct sockaddr_in *)&req.arp_pa;
    pa->sin_family = AF_INET;
    if (!ip || inet_pton(AF_INET, ip, &pa->sin_addr) != 1) {
        errno = EINVAL;
        perror("inet_pton:");
        close(sock);
        return -1;
    }
    const char *dev = cl_setting("CAMLINK_WIFI_IFACE");
    snprintf(req.arp_dev, sizeof req.arp_dev, "%s", dev);
    int r = macbind_arp_query(sock, &req);
    if (r != 0) perror("ioctl SIOCGARP");
    close(sock);
    if (r != 0) return -1;
    const uint8_t *hw = (const uint8_t *)req.arp_ha.sa_data;
    printf("%s(line=%d):peer macaddr:%02x%02x%02x%02x%02x%02x\n", __func__, __LINE__, hw[0], hw[1], hw[2], hw[3],
           hw[4], hw[5]);
    return 0;
}
