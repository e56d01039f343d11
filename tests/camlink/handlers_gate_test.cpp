// The phone-command handlers without a phone: the movie-mode sub-commands
// over the gate states, the bitrate levels, the camera settings of command
// 180, a request that cannot be sent (no camera connection) never leaving a
// busy byte set, and the one float-to-int conversion of phone and flight
// controller values. Camera requests are seen as the texts the camera gets.
#include "camlink_harness.h"
#include "camlink_peers.h"
#include "camlink_seams.h"
#include "fclink.h"
#include "handlers.h"
#include "k47json.h"
#include "mavlink_msgs.h"
#include "mavlink_server.h"
#include "sim_mavlink.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// The tests compare whole request texts as strings, so a changed key order or an added space fails
// them even where the JSON means the same. Sub-commands 0 and 2 both expect SWITCH, so the text
// alone does not tell which mode was asked for.
const std::string SWITCH = "{\"msg_id\":772,\"token\":0}";
const std::string PHOTO = "{\"msg_id\":769,\"token\":0}";
const std::string RECORD = "{\"msg_id\":513,\"token\":0}";
const std::string STOP = "{\"msg_id\":514,\"token\":0}";
// Resolution 4 in video mode and the defaults expect just this text from the call; no setting text
// goes out with it.
const std::string PRE_CHANGE = "{\"msg_id\":260,\"token\":0}";

// The number travels as a quoted string: bitrate(512) gives "param":"512".
std::string bitrate(int v) { return "{\"msg_id\":16,\"token\":0,\"param\":\"" + std::to_string(v) + "\"}"; }
// Here param comes before type. The camera clock text has the two the other way round, so this
// helper cannot build that one.
std::string setting(const std::string &param, const std::string &type)
{
    return "{\"msg_id\":2,\"token\":0,\"param\":\"" + param + "\",\"type\":\"" + type + "\"}";
}

// Rows fill this struct by position and all four fields are ints, so reordering them would still
// compile and quietly change what each row means.
struct Gates {
    int recording, photo_busy, mode, mode_switching;
};

void set_gates(const Gates &g)
{
    camera_status_set_recording(g.recording);
    camera_status_set_photo_busy(g.photo_busy);
    camera_status_set_mode_switching(g.mode_switching);
    // This byte has no field in Gates. It is cleared here because a value left over from an
    // earlier setting 1 request would hold the next one back.
    camera_status_set_setting1_busy(0);
    CameraSettings.conf_mode = g.mode;
}

// The handlers work on process-wide state, so SetUp puts every value these tests depend on back to
// a known start: camera attached, gates open, photo mode, no manual bitrate and no cap.
class Handlers : public ::testing::Test {
protected:
    // googletest calls this once for each suite built on the fixture; the function-local static
    // keeps it to one settings object, which lives until the process ends.
    static void SetUpTestSuite() { static clh::InProcessSettings settings; }
    void SetUp() override
    {
        clh::camera_attach(true);
        set_gates({0, 0, 0, 0});
        MavlinkContext.ManualBitrate = 0;
        bitrate_cap = 0;
        // Reading the requests also empties the list, so this call drops whatever an earlier test
        // left behind.
        clh::camera_requests();
    }
    // A test may end with the camera detached; attaching it again keeps that from reaching
    // whatever runs next.
    void TearDown() override { clh::camera_attach(true); }
};

// In the rows a result of -1 means refused, 0 means sent or nothing to do, and 1 means the same
// action is already under way, such as a photo while one is pending.
struct MovieCase {
    const char *what;
    int sub;
    Gates before;
    int result;
    Texts sent;
    int mode_switching_after, photo_busy_after;
};

// googletest finds this overload by argument-dependent lookup and prints the row's name in a
// failure instead of its raw bytes.
void PrintTo(const MovieCase &c, std::ostream *os) { *os << c.what; }

class MovieMode : public Handlers, public ::testing::WithParamInterface<MovieCase> {};

TEST_P(MovieMode, GatesAndSubCommands)
{
    const MovieCase &c = GetParam();
    set_gates(c.before);
    // The second argument is the level that sub-command 9 takes; it stays 0 for the sub-commands
    // in this table.
    EXPECT_EQ(MovieModeHandler(c.sub, 0), c.result);
    EXPECT_EQ(clh::camera_requests(), c.sent);
    // A sent switch leaves this byte at 1 and a sent photo does the same for the photo byte. For
    // example, sub-command 0 from gates {0, 0, 1, 0} sends SWITCH and ends with mode_switching 1
    // and photo_busy 0.
    EXPECT_EQ(camera_status_get_mode_switching(), c.mode_switching_after);
    EXPECT_EQ(camera_status_get_photo_busy(), c.photo_busy_after);
    // The handler never sets the recording byte itself: the camera's reply does.
    EXPECT_EQ(camera_status_get_recording(), c.before.recording);
}

// Gates: {recording, photo_busy, camera mode (0 photo, 1 video), mode_switching}.
INSTANTIATE_TEST_SUITE_P(
    Table, MovieMode,
    ::testing::Values(
        MovieCase{"photo mode while recording", 0, {1, 0, 1, 0}, -1, {}, 0, 0},
        MovieCase{"photo mode while a photo is pending", 0, {0, 1, 1, 0}, -1, {}, 0, 1},
        MovieCase{"photo mode already", 0, {0, 0, 0, 0}, 0, {}, 0, 0},
        MovieCase{"photo mode while a switch is pending", 0, {0, 0, 1, 1}, -1, {}, 1, 0},
        MovieCase{"photo mode from video mode", 0, {0, 0, 1, 0}, 0, {SWITCH}, 1, 0},
        MovieCase{"photo while a switch is pending", 1, {0, 0, 0, 1}, -1, {}, 1, 0},
        MovieCase{"photo while a photo is pending", 1, {0, 1, 0, 0}, 1, {}, 0, 1},
        MovieCase{"photo in video mode", 1, {0, 0, 1, 0}, -1, {}, 0, 0},
        MovieCase{"photo in photo mode", 1, {0, 0, 0, 0}, 0, {PHOTO}, 0, 1},
        MovieCase{"video mode while recording", 2, {1, 0, 0, 0}, -1, {}, 0, 0},
        MovieCase{"video mode while a photo is pending", 2, {0, 1, 0, 0}, -1, {}, 0, 1},
        MovieCase{"video mode already", 2, {0, 0, 1, 0}, 0, {}, 0, 0},
        MovieCase{"video mode while a switch is pending", 2, {0, 0, 0, 1}, -1, {}, 1, 0},
        MovieCase{"video mode from photo mode", 2, {0, 0, 0, 0}, 0, {SWITCH}, 1, 0},
        MovieCase{"record while a switch is pending", 3, {0, 0, 1, 1}, -1, {}, 1, 0},
        MovieCase{"record in photo mode", 3, {0, 0, 0, 0}, -1, {}, 0, 0},
        MovieCase{"record while recording", 3, {1, 0, 1, 0}, 1, {}, 0, 0},
        MovieCase{"record in video mode", 3, {0, 0, 1, 0}, 0, {RECORD}, 0, 0},
        MovieCase{"stop when nothing records", 4, {0, 0, 0, 0}, 0, {STOP}, 0, 0},
        MovieCase{"stop while every gate is shut", 4, {1, 1, 1, 1}, 0, {STOP}, 1, 1},
        MovieCase{"sub-command 5", 5, {0, 0, 1, 0}, -1, {}, 0, 0},
        MovieCase{"sub-command 8", 8, {0, 0, 1, 0}, -1, {}, 0, 0},
        MovieCase{"sub-command -1", -1, {0, 0, 1, 0}, -1, {}, 0, 0},
        MovieCase{"sub-command 10", 10, {0, 0, 1, 0}, -1, {}, 0, 0}));

TEST_F(Handlers, UnknownSubCommandIsLogged)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(MovieModeHandler(7, 0), -1);
    std::string out = testing::internal::GetCapturedStdout();
    // The log text is matched in pieces because the source line number after "line=" changes with
    // every edit of the handler.
    EXPECT_NE(out.find("MovieModeHandler(line="), std::string::npos) << out;
    EXPECT_NE(out.find("):unknown command long:7!\n"), std::string::npos) << out;
    // All four values are 0 here, so this checks that the status is printed, but not the order of
    // its values.
    EXPECT_NE(out.find("):status:0,0,0,0\n"), std::string::npos) << out;
}

struct BitrateCase {
    int level;
    int manual_before;
    Texts sent;
    int manual_after, cap_after;
};

void PrintTo(const BitrateCase &c, std::ostream *os) { *os << "level " << c.level; }

class BitrateLevel : public Handlers, public ::testing::WithParamInterface<BitrateCase> {};

TEST_P(BitrateLevel, Levels)
{
    const BitrateCase &c = GetParam();
    // Starting from a chosen value lets the rows tell "left alone" from "set": level 1 keeps 0 as
    // 0 and 1 as 1, while level 101 turns 1 into 0.
    MavlinkContext.ManualBitrate = c.manual_before;
    // The result is 0 for every level in the table, also for those that send nothing, so a caller
    // cannot tell from it whether a request went out.
    EXPECT_EQ(MovieModeHandler(9, c.level), 0);
    EXPECT_EQ(clh::camera_requests(), c.sent);
    EXPECT_EQ(MavlinkContext.ManualBitrate.load(), c.manual_after);
    EXPECT_EQ(mavlink_manual_bitrate_get(), c.manual_after);
    EXPECT_EQ(bitrate_cap.load(), c.cap_after);
}

// The rows sit on the band edges: 2 to 39 ask for 512, 40 to 69 for 1024 and 70 to 100 for 2048,
// each with the manual flag set. Level 1 asks for 1024 and sets the cap instead. Levels of 0 and
// below or above 100 send nothing and clear the flag. The cap starts at 0 in every row, so the
// table does not show whether another level would clear it.
INSTANTIATE_TEST_SUITE_P(Table, BitrateLevel,
                         ::testing::Values(BitrateCase{1, 0, {bitrate(1024)}, 0, 1},
                                           BitrateCase{1, 1, {bitrate(1024)}, 1, 1},
                                           BitrateCase{2, 0, {bitrate(512)}, 1, 0},
                                           BitrateCase{39, 0, {bitrate(512)}, 1, 0},
                                           BitrateCase{40, 0, {bitrate(1024)}, 1, 0},
                                           BitrateCase{55, 0, {bitrate(1024)}, 1, 0},
                                           BitrateCase{69, 0, {bitrate(1024)}, 1, 0},
                                           BitrateCase{70, 0, {bitrate(2048)}, 1, 0},
                                           BitrateCase{100, 0, {bitrate(2048)}, 1, 0},
                                           BitrateCase{101, 1, {}, 0, 0},
                                           BitrateCase{0, 1, {}, 0, 0},
                                           BitrateCase{-5, 1, {}, 0, 0}));

// The result is not a plain success flag: resolution 3 returns 3, and color style 4 returns 0
// although nothing is sent.
struct SettingCase {
    const char *what;
    int setting;
    float value;
    Gates before;
    int result;
    Texts sent;
};

void PrintTo(const SettingCase &c, std::ostream *os) { *os << c.what; }

class Settings : public Handlers, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(Settings, Command180)
{
    const SettingCase &c = GetParam();
    set_gates(c.before);
    MavlinkCommandLong cmd{};
    cmd.command = 180;
    cmd.param1 = c.value;
    // Command 180 carries the number of the setting in target_component and its value in param1.
    // The field is one byte wide, so 255 is the highest setting a row can hold.
    cmd.target_component = (uint8_t)c.setting;
    EXPECT_EQ(mavlink_set_parameter_handler(&cmd), c.result);
    EXPECT_EQ(clh::camera_requests(), c.sent);
}

// Casting a NaN to int is undefined in C++, so the rows that use it depend on the handlers going
// through the shared conversion, which gives 0.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The texts are compared as an ordered list with its repeats. Switching manual exposure off must
// therefore give exactly five texts in this order, with the exposure and the ISO reset each sent
// twice.
INSTANTIATE_TEST_SUITE_P(
    Table, Settings,
    ::testing::Values(
        SettingCase{"color style while a switch is pending", 3, 2, {0, 0, 1, 1}, -1, {}},
        SettingCase{"color style while a photo is pending", 3, 2, {0, 1, 1, 0}, -1, {}},
        SettingCase{"setting 1", 1, 0, {0, 0, 1, 0}, 0, {"{\"msg_id\":4,\"token\":0,\"param\":\"C\"}"}},
        SettingCase{"resolution 4 in video mode", 2, 4, {0, 0, 1, 0}, 0, {PRE_CHANGE}},
        SettingCase{"resolution 4 in photo mode", 2, 4, {0, 0, 0, 0}, 0, {}},
        SettingCase{"resolution 3", 2, 3, {0, 0, 1, 0}, 3, {}},
        SettingCase{"resolution 8 has no text", 2, 8, {0, 0, 1, 0}, -1, {}},
        SettingCase{"color style 2", 3, 2, {0, 0, 1, 0}, 0, {setting("VIVID", "color_style")}},
        SettingCase{"color style 2.9 truncates to 2", 3, 2.9f, {0, 0, 1, 0}, 0, {setting("VIVID", "color_style")}},
        SettingCase{"color style NaN is 0", 3, kNaN, {0, 0, 1, 0}, 0, {setting("Auto", "color_style")}},
        SettingCase{"color style 4 has no text", 3, 4, {0, 0, 1, 0}, 0, {}},
        SettingCase{"video quality 1", 4, 1, {0, 0, 1, 0}, 0, {setting("fine", "video_quality")}},
        SettingCase{"white balance 2", 5, 2, {0, 0, 1, 0}, 0, {setting("Cloudy", "scene_white_balance")}},
        SettingCase{"ISO 400", 6, 400, {0, 0, 1, 0}, 0, {setting("400", "fix_iso_value")}},
        SettingCase{"ISO 0 is Auto", 6, 0, {0, 0, 1, 0}, 0, {setting("Auto", "fix_iso_value")}},
        SettingCase{"exposure -2", 7, -2, {0, 0, 1, 0}, 0, {setting("-2", "fix_exposure")}},
        SettingCase{"manual exposure on", 8, 1, {0, 0, 1, 0}, 0, {setting("on", "set_manual_ae_mode")}},
        SettingCase{"manual exposure off",
                    8,
                    0,
                    {0, 0, 1, 0},
                    0,
                    {setting("off", "set_manual_ae_mode"), setting("0", "fix_exposure"), setting("0", "fix_exposure"),
                     setting("Auto", "fix_iso_value"), setting("Auto", "fix_iso_value")}},
        SettingCase{"defaults", 9, 0, {0, 0, 1, 0}, 0, {PRE_CHANGE}},
        SettingCase{"setting 0", 0, 1, {0, 0, 1, 0}, 0, {}},
        SettingCase{"setting 10", 10, 1, {0, 0, 1, 0}, 0, {}},
        SettingCase{"setting 12", 12, 1, {0, 0, 1, 0}, 0, {}},
        SettingCase{"setting 255", 255, 1, {0, 0, 1, 0}, 0, {}}));

// Setting 1 has a busy byte of its own, which lets one request out until it is cleared.
TEST_F(Handlers, SettingsNullRecordAndSettingOneOnceUntilTheCameraAnswers)
{
    EXPECT_EQ(mavlink_set_parameter_handler(nullptr), 0);
    MavlinkCommandLong cmd{};
    cmd.command = 180;
    cmd.target_component = 1;
    EXPECT_EQ(mavlink_set_parameter_handler(&cmd), 0);
    EXPECT_EQ(camera_status_get_setting1_busy(), 1);
    // The repeat returns 0 like the first call but sends nothing, which is why two calls leave one
    // text in the list.
    EXPECT_EQ(mavlink_set_parameter_handler(&cmd), 0);
    EXPECT_EQ(clh::camera_requests().size(), 1u);
    camera_status_set_setting1_busy(0);   // the camera's reply
    EXPECT_EQ(mavlink_set_parameter_handler(&cmd), 0);
    // The count is 1 and not 2 because the earlier check already emptied the list.
    EXPECT_EQ(clh::camera_requests().size(), 1u);
}

// Without a camera connection a request fails at once. The byte that the
// handler set for it is cleared again, so the next command is not refused
// for ever; once the camera is there, the same command goes out.
TEST_F(Handlers, ARequestThatCannotBeSentLeavesNoBusyByteSet)
{
    // Each row pairs a command with the getter of the byte it sets. The lambdas capture nothing,
    // so they convert to plain function pointers.
    const struct {
        const char *what;
        Gates gates;
        int (*command)();
        int (*byte)();
        std::string sent;
    } rows[] = {
        {"switch to photo mode", {0, 0, 1, 0}, [] { return MovieModeHandler(0, 0); }, camera_status_get_mode_switching,
         SWITCH},
        {"switch to video mode", {0, 0, 0, 0}, [] { return MovieModeHandler(2, 0); }, camera_status_get_mode_switching,
         SWITCH},
        {"take a photo", {0, 0, 0, 0}, [] { return MovieModeHandler(1, 0); }, camera_status_get_photo_busy, PHOTO},
        {"setting 1",
         {0, 0, 1, 0},
         [] {
             // The command field stays 0 and the request is still expected, so the handler picks
             // the setting by target_component and does not check for 180 itself.
             MavlinkCommandLong cmd{};
             cmd.target_component = 1;
             return mavlink_set_parameter_handler(&cmd);
         },
         camera_status_get_setting1_busy,
         "{\"msg_id\":4,\"token\":0,\"param\":\"C\"}"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        set_gates(r.gates);
        // The camera is detached after the gates are set, so the command passes its gate checks
        // and fails at the sending step.
        clh::camera_attach(false);
        r.command();
        EXPECT_EQ(r.byte(), 0);
        r.command();   // not refused: it tries again
        EXPECT_EQ(r.byte(), 0);
        EXPECT_TRUE(clh::camera_requests().empty());
        clh::camera_attach(true);
        r.command();
        // With the camera attached the byte stays set, which shows that the zeros above came from
        // the failed send and not from a byte that is never set.
        EXPECT_EQ(r.byte(), 1);
        EXPECT_EQ(clh::camera_requests(), Texts{r.sent});
    }
}

// COMMAND_LONG from the phone: 180, 2 and 2500 are handled, the rest goes to
// the flight controller (not linked here: nothing is written). The movie-mode
// sub-command is param1 through the one conversion: NaN is sub-command 0.
TEST_F(Handlers, CommandLongRoutesAndConvertsItsParams)
{
    // Building a real frame and parsing it back makes the handler read its params from payload
    // bytes, as it does for a phone. comp is the target component, which matters for command 180
    // as the setting number.
    auto msg = [](uint16_t command, float p1, float p2, uint8_t comp) {
        const float p[7] = {p1, p2, 0, 0, 0, 0, 0};
        return clh::parse_frame(simpeers::encode_frame(1, 255, 190, 76, simpeers::command_long_payload(command, p, 1, comp, 0)));
    };
    set_gates({0, 0, 1, 0});
    MavlinkCommandLongHandler(msg(2, kNaN, 0, 100));
    EXPECT_EQ(clh::camera_requests(), Texts{SWITCH});   // sub-command 0: photo mode
    // The switch just sent left mode_switching at 1, and record is refused in that state, so the
    // gates are opened again first.
    set_gates({0, 0, 1, 0});
    MavlinkCommandLongHandler(msg(2, 3.99f, 0, 100));
    EXPECT_EQ(clh::camera_requests(), Texts{RECORD});
    MavlinkCommandLongHandler(msg(2, 9, 1e10f, 100));   // level saturates above 100
    EXPECT_TRUE(clh::camera_requests().empty());
    EXPECT_EQ(MavlinkContext.ManualBitrate.load(), 0);
    // 70.5 becomes level 70, the lowest that asks for 2048.
    MavlinkCommandLongHandler(msg(2, 9, 70.5f, 100));
    EXPECT_EQ(clh::camera_requests(), Texts{bitrate(2048)});
    MavlinkCommandLongHandler(msg(180, 2, 0, 3));
    EXPECT_EQ(clh::camera_requests(), Texts{setting("VIVID", "color_style")});
    MavlinkCommandLongHandler(msg(400, 1, 0, 100));
    EXPECT_TRUE(clh::camera_requests().empty());
}

// Fractions are cut toward zero, NaN gives 0, and values outside the int range stop at its ends.
// Floats just below 2^31 are 128 apart, so INT_MAX has no float of its own: 2147483520 converts
// exactly, and the next float, 2147483648, already saturates.
TEST(FloatToInt, OneDefinedConversion)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float f;
        int i;
    } rows[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {2.9f, 2},
        {-2.9f, -2},
        {-0.5f, 0},
        {3.0f, 3},
        {kNaN, 0},
        {-kNaN, 0},
        {inf, INT_MAX},
        {-inf, INT_MIN},
        {3e9f, INT_MAX},
        {-3e9f, INT_MIN},
        {2147483648.0f, INT_MAX},
        {2147483520.0f, 2147483520},    // the largest float below 2^31
        {-2147483648.0f, INT_MIN},
        {-2147483904.0f, INT_MIN},      // the float below -2^31
        {1e-30f, 0},
    };
    for (const auto &r : rows) EXPECT_EQ(mavlink_float_to_int(r.f), r.i) << r.f;
}

TEST(CommandLongParamBits, RawPatternsFromThePayload)
{
    // Patterns that are NaNs as floats, a signalling one among them, and
    // ordinary ones: the bits come back unchanged.
    const uint32_t pats[7] = {0x7FA00001u, 0xFF800001u, 0x44332211u, 0x66550000u, 0x7FC00000u, 0x00000001u, 0x80000000u};
    // The payload is seven 32-bit params in bytes 0 to 27, followed by the command, target system,
    // target component and confirmation. Writing the patterns as integers keeps them out of float
    // variables, where a signalling NaN could be altered.
    simpeers::Payload p;
    for (uint32_t v : pats) p.u32(v);
    p.u16(2500).u8(1).u8(100).u8(0);
    MavlinkMessage m = clh::parse_frame(simpeers::encode_frame(1, 255, 190, 76, p.data()));
    // Params are counted from 1, as in their names, hence pats[n - 1]; 0 and 8 lie outside and
    // read as 0.
    for (int n = 1; n <= 7; ++n) EXPECT_EQ(mavlink_command_long_param_bits(&m, n), pats[n - 1]) << n;
    EXPECT_EQ(mavlink_command_long_param_bits(&m, 0), 0u);
    EXPECT_EQ(mavlink_command_long_param_bits(&m, 8), 0u);
    // A frame too short for param5 reads it as 0.
    MavlinkMessage shortm = m;
    // Sixteen bytes hold exactly param1 to param4. Just the length is cut and the old bytes stay
    // in the copy, so the 0 for param5 has to come from a check against len.
    shortm.len = 16;
    EXPECT_EQ(mavlink_command_long_param_bits(&shortm, 4), 0x66550000u);
    EXPECT_EQ(mavlink_command_long_param_bits(&shortm, 5), 0u);
}

} // namespace
