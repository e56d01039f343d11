#include "camlink_seams.h"

#include "fclink.h"
#include "k47json.h"

#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

// Records of the camera stand-ins (camlink/later_stubs.cpp) and of the MAC
// binding double (macbind_double.cpp).
std::vector<std::string> k47_standin_calls(bool clear);
std::vector<std::string> macbind_standin_calls(bool clear);
void macbind_standin_results(const std::vector<int> &results);

namespace clh {

namespace {

std::string plain(int id) { return "{\"msg_id\":" + std::to_string(id) + ",\"token\":0}"; }

std::string setting(const std::string &param, const char *type)
{
    return "{\"msg_id\":2,\"token\":0,\"param\":\"" + param + "\",\"type\":\"" + type + "\"}";
}

// The value text of a table index, or "" when the index sends nothing.
std::string table_text(const std::vector<const char *> &table, int i)
{
    return i >= 0 && i < (int)table.size() ? table[i] : "";
}

} // namespace

std::vector<std::string> camera_texts_of_call(const std::string &record)
{
    size_t open = record.find('(');
    size_t close = record.rfind(')');
    size_t m = record.rfind(" mode=");
    if (open == std::string::npos || close == std::string::npos || m == std::string::npos || close < open)
        return {"unparsed: " + record};
    const std::string name = record.substr(0, open);
    const std::string arg = record.substr(open + 1, close - open - 1);
    const int mode = std::atoi(record.c_str() + m + 6);
    const int v = std::atoi(arg.c_str());

    if (name == "json_switch_mode") return {plain(772)};
    if (name == "json_start_record") return mode == 1 ? std::vector<std::string>{plain(513)} : std::vector<std::string>{};
    if (name == "json_stop_record") return {plain(514)};
    if (name == "json_take_photo") return mode == 0 ? std::vector<std::string>{plain(769)} : std::vector<std::string>{};
    if (name == "start_record_any_mode") return {plain(mode == 1 ? 513 : 772)};
    if (name == "take_photo_any_mode") return {plain(mode == 0 ? 769 : 772)};
    if (name == "json_query_card") return {plain(4097)};
    if (name == "json_set_bitrate") {
        if (v < 1 || v > 2048) return {};
        return {"{\"msg_id\":16,\"token\":0,\"param\":\"" + std::to_string(v) + "\"}"};
    }
    if (name == "json_set_camera_clock")
        return {"{\"msg_id\":2,\"token\":0,\"type\":\"camera_clock\",\"param\":\"" + arg + "\"}"};
    if (name == "json_set_color_style") {
        std::string t = table_text({"Auto", "BlackAndWhite", "VIVID", "70FILM"}, v);
        return t.empty() ? std::vector<std::string>{} : std::vector<std::string>{setting(t, "color_style")};
    }
    if (name == "json_set_video_quality") {
        std::string t = table_text({"sfine", "fine", "normal"}, v);
        return t.empty() ? std::vector<std::string>{} : std::vector<std::string>{setting(t, "video_quality")};
    }
    if (name == "json_set_white_balance") {
        std::string t = table_text({"Auto", "Day", "Cloudy"}, v);
        return t.empty() ? std::vector<std::string>{} : std::vector<std::string>{setting(t, "scene_white_balance")};
    }
    if (name == "json_set_iso") return {setting(v == 0 ? "Auto" : std::to_string(v), "fix_iso_value")};
    if (name == "json_set_exposure") return {setting(std::to_string(v), "fix_exposure")};
    if (name == "json_send_setting1") return {"{\"msg_id\":4,\"token\":0,\"param\":\"C\"}"};
    if (name == "request_video_resolution") {
        if (v == 1 || v == 3 || mode == 0) return {};
        return {plain(260)};
    }
    if (name == "request_restore_defaults") return {plain(260)};
    if (name == "apply_manual_ae") {
        std::vector<std::string> out = {setting(v != 0 ? "on" : "off", "set_manual_ae_mode")};
        if (v == 0) {
            out.push_back(setting("0", "fix_exposure"));
            out.push_back(setting("0", "fix_exposure"));
            out.push_back(setting("Auto", "fix_iso_value"));
            out.push_back(setting("Auto", "fix_iso_value"));
        }
        return out;
    }
    return {"unknown request: " + record};
}

void camera_attach(bool connected)
{
    JsonSession.connected = connected ? 2 : 0;
}

std::vector<std::string> camera_requests(bool clear)
{
    std::vector<std::string> out;
    for (const std::string &c : k47_standin_calls(clear)) {
        std::vector<std::string> t = camera_texts_of_call(c);
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

std::vector<std::string> camera_requests(CamlinkProcess &p, size_t from)
{
    static const std::string mark = "camera request (stand-in): ";
    std::vector<std::string> out;
    std::vector<Line> lines = p.lines();
    for (size_t i = from; i < lines.size(); ++i) {
        size_t at = lines[i].text.find(mark);
        if (at == std::string::npos) continue;
        std::vector<std::string> t = camera_texts_of_call(lines[i].text.substr(at + mark.size()));
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

std::vector<std::string> wait_camera_requests(CamlinkProcess &p, size_t n, int timeout_ms, size_t from)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<std::string> got = camera_requests(p, from);
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        usleep(10000);
        got = camera_requests(p, from);
    }
    return got;
}

std::vector<std::string> mac_binding_calls(bool clear) { return macbind_standin_calls(clear); }

void mac_binding_results(const std::vector<int> &results) { macbind_standin_results(results); }

InProcessFcPort &InProcessFcPort::get()
{
    static InProcessFcPort port;
    return port;
}

InProcessFcPort::InProcessFcPort()
{
    setenv("CAMLINK_FC_TTY", pty_.slave_path().c_str(), 1);
    start_result_ = fc_link_start();
}

std::vector<simpeers::Frame> InProcessFcPort::take(size_t want, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    uint8_t buf[1024];
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                       .count();
        if (got_.size() >= want && want != 0) break;
        if (left <= 0) break;
        pollfd p{pty_.master(), POLLIN, 0};
        if (poll(&p, 1, left < 20 ? left : 20) <= 0) continue;
        ssize_t n = read(pty_.master(), buf, sizeof buf);
        if (n <= 0) continue;
        for (simpeers::Frame &f : dec_.feed(buf, (size_t)n)) got_.push_back(f);
    }
    std::vector<simpeers::Frame> out;
    out.swap(got_);
    return out;
}

bool InProcessFcPort::write(const std::vector<uint8_t> &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(pty_.master(), bytes.data() + off, bytes.size() - off);
        if (n <= 0) return false;
        off += (size_t)n;
    }
    return true;
}

} // namespace clh
