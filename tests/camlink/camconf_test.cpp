// The camera settings file on real files in a temporary folder: the fake
// runner records every command and carries out the file commands (rm, echo,
// mv) under /bin/sh, so each test checks the file itself, the command texts,
// what the load sends the camera, and that a rewrite never leaves a partial
// file.
#include "camconf.h"
#include "k47json_fixture.h"

#include <chrono>
#include <fstream>

using k47test::JsonClient;

namespace {

using clh::read_file;

using clh::exists;

void write_file(const std::string &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

class CamConf : public JsonClient {
protected:
    void SetUp() override
    {
        JsonClient::SetUp();
        path = k47test::settings().dir().file("cam.conf");
        setenv("CAMLINK_CAM_CONF", path.c_str(), 1);
        setenv("CAMLINK_CMD_RUNNER", (std::string(BUILD_DIR) + "/fakecmd").c_str(), 1);
        // the file commands are carried out; nothing else is
        write_file(k47test::settings().dir().file("commands.script"),
                   "*\tsh\trm /tmp/clbase-*\n*\tsh\trm -f /tmp/clbase-*\n*\tsh\techo *=* >> /tmp/clbase-*\n"
                   "*\tsh\tmv -f /tmp/clbase-*\n*\tsh\trm -f '/tmp/clbase-*\n*\tsh\techo *=* >> '/tmp/clbase-*\n"
                   "*\tsh\tmv -f '/tmp/clbase-*\n*\tsh\trm '/tmp/clbase-*\n");
        unlink(k47test::settings().dir().file("commands.log").c_str());
    }
    void TearDown() override
    {
        unlink((path + ".new").c_str());
        JsonClient::TearDown();
    }
    std::vector<std::string> commands() { return k47test::settings().commands(); }
    std::string path;
};

TEST_F(CamConf, LoadSetsTheConfirmedValuesAndSendsColorStyleAndWhiteBalance)
{
    JsonSession.token = 3;
    write_file(path, "colstyle=2\nwblance=1\n");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(load_camera_config(&JsonSession), 0);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(), 10);
    EXPECT_EQ(CameraSettings.conf_color_style, 2);
    EXPECT_EQ(CameraSettings.conf_white_balance, 1);
    EXPECT_EQ(CameraSettings.conf_resolution, 0);
    EXPECT_EQ(camera_texts(), std::vector<std::string>({
                                  "{\"msg_id\":2,\"token\":3,\"param\":\"VIVID\",\"type\":\"color_style\"}",
                                  "{\"msg_id\":2,\"token\":3,\"param\":\"Day\",\"type\":\"scene_white_balance\"}",
                              }));
    EXPECT_TRUE(commands().empty());
}

TEST_F(CamConf, LinesAsTheLoadReadsThem)
{
    struct Case {
        const char *name;
        std::string file;
        int res, cs, wb;
        std::vector<std::string> sent;
    };
    const std::string cs0 = "{\"msg_id\":2,\"token\":0,\"param\":\"Auto\",\"type\":\"color_style\"}";
    const Case cases[] = {
        {"resolution only: nothing sent", "resolution=4\n", 4, 0, 0, {}},
        {"blanks round the equals sign read as 0", "colstyle = 2\n", 0, 0, 0, {cs0}},
        {"a key behind other characters", "my_resolution=6\n", 6, 0, 0, {}},
        {"colstyle decides over wblance in one line", "wblance=1 colstyle=3\n", 0, 3, 0,
         {"{\"msg_id\":2,\"token\":0,\"param\":\"70FILM\",\"type\":\"color_style\"}"}},
        {"any character after the key is skipped", "resolution:5\n", 5, 0, 0, {}},
        {"values outside the tables are ignored", "colstyle=9\nresolution=3\nwblance=-1\nresolution=99999999999\n",
         0, 0, 0, {}},
        {"no line end at the end of the file", "resolution=7", 7, 0, 0, {}},
        // The last line ends right after its key: nothing past the line is
        // read (the bytes there are left over from the line before).
        {"a key at the very end reads 0", "aaaaaaaa=2\ncolstyle", 0, 0, 0, {cs0}},
        // A line of more than 49 characters arrives in pieces; the key ends
        // the first piece exactly.
        {"a key at the end of a long line's first piece", std::string(41, 'x') + "colstyle=2\n", 0, 0, 0, {cs0}},
        {"a key in the second piece of a long line", std::string(49, 'x') + "wblance=2\n", 0, 0, 2,
         {"{\"msg_id\":2,\"token\":0,\"param\":\"Cloudy\",\"type\":\"scene_white_balance\"}"}},
        {"an empty file", "", 0, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_state();
        write_file(path, c.file);
        EXPECT_EQ(load_camera_config(&JsonSession), 0);
        EXPECT_EQ(CameraSettings.conf_resolution, c.res);
        EXPECT_EQ(CameraSettings.conf_color_style, c.cs);
        EXPECT_EQ(CameraSettings.conf_white_balance, c.wb);
        EXPECT_EQ(camera_texts(), c.sent);
    }
}

TEST_F(CamConf, NoFileIsReportedAndChangesNothing)
{
    CameraSettings.conf_color_style = 3;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_camera_config(&JsonSession), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Could not open config file: " + path + "\n");
    EXPECT_EQ(CameraSettings.conf_color_style, 3);
    EXPECT_TRUE(camera_texts().empty());
}

TEST_F(CamConf, RewriteHoldsTheValuesThatAreNotZero)
{
    write_file(path, "colstyle=1\nwblance=2\nresolution=6\n");
    CameraSettings.conf_resolution = 4;
    CameraSettings.conf_color_style = 3;
    CameraSettings.conf_white_balance = 0;
    EXPECT_EQ(save_camera_config(&JsonSession), 0);
    EXPECT_EQ(read_file(path), "resolution=4\ncolstyle=3\n");
    EXPECT_FALSE(exists(path + ".new"));
    EXPECT_EQ(commands(), std::vector<std::string>({
                              "rm -f " + path + ".new",
                              "echo resolution=4 >> " + path + ".new",
                              "echo colstyle=3 >> " + path + ".new",
                              "mv -f " + path + ".new " + path,
                          }));

    // the file reads back as written
    reset_state();
    EXPECT_EQ(load_camera_config(&JsonSession), 0);
    EXPECT_EQ(CameraSettings.conf_resolution, 4);
    EXPECT_EQ(CameraSettings.conf_color_style, 3);
    camera_texts();

    CameraSettings.conf_resolution = 0;
    CameraSettings.conf_color_style = 3;
    EXPECT_EQ(save_camera_config(&JsonSession), 0);
    EXPECT_EQ(read_file(path), "colstyle=3\n");
    EXPECT_EQ(save_camera_config(nullptr), -1);
}

TEST_F(CamConf, AllZeroLeavesNoFile)
{
    write_file(path, "colstyle=1\n");
    EXPECT_EQ(save_camera_config(&JsonSession), 0);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(commands(), std::vector<std::string>({"rm " + path}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_camera_config(&JsonSession), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not open config file: " + path + "\n");
}

// The path is a setting: whatever it holds reaches the commands as one
// shell word and names exactly that file.
TEST_F(CamConf, ThePathReachesTheCommandsQuoted)
{
    const std::string odd = k47test::settings().dir().file("it's $(echo INJ) `echo X`;.conf");
    setenv("CAMLINK_CAM_CONF", odd.c_str(), 1);
    CameraSettings.conf_white_balance = 2;
    EXPECT_EQ(save_camera_config(&JsonSession), 0);
    EXPECT_EQ(read_file(odd), "wblance=2\n");
    EXPECT_FALSE(exists(k47test::settings().dir().file("it's INJ X;.conf")));
    std::vector<std::string> c = commands();
    ASSERT_EQ(c.size(), 3u);
    const std::string qdir = "'" + k47test::settings().dir().path() + "/it'\\''s $(echo INJ) `echo X`;.conf";
    EXPECT_EQ(c[1], "echo wblance=2 >> " + qdir + ".new'");
    EXPECT_EQ(c[2], "mv -f " + qdir + ".new' " + qdir + "'");
    EXPECT_EQ(remove_camera_config(), 0);
    EXPECT_FALSE(exists(odd));
    setenv("CAMLINK_CAM_CONF", path.c_str(), 1);
}

// A runner that records the file before carrying out each command: at every
// step the file is the old one or the new one, never missing or partial.
TEST_F(CamConf, ARewriteAlwaysLeavesTheOldOrTheNewFile)
{
    const std::string dir = k47test::settings().dir().path();
    const std::string runner = dir + "/snapshot_runner.sh";
    const std::string snaps = dir + "/snapshots";
    write_file(runner, "#!/bin/sh\n{ if [ -e '" + path + "' ]; then cat '" + path +
                           "'; else printf MISSING; fi; printf '|\\n'; } >> '" + snaps + "'\nexec /bin/sh -c \"$1\"\n");
    chmod(runner.c_str(), 0755);
    unlink(snaps.c_str());
    const std::string old_text = "colstyle=1\n";
    write_file(path, old_text);
    setenv("CAMLINK_CMD_RUNNER", runner.c_str(), 1);
    CameraSettings.conf_resolution = 4;
    CameraSettings.conf_color_style = 3;
    CameraSettings.conf_white_balance = 2;
    EXPECT_EQ(save_camera_config(&JsonSession), 0);
    setenv("CAMLINK_CMD_RUNNER", (std::string(BUILD_DIR) + "/fakecmd").c_str(), 1);
    const std::string new_text = "resolution=4\ncolstyle=3\nwblance=2\n";
    EXPECT_EQ(read_file(path), new_text);
    std::string all = read_file(snaps);
    std::vector<std::string> seen;
    size_t pos = 0, bar;
    while ((bar = all.find("|\n", pos)) != std::string::npos) {
        seen.push_back(all.substr(pos, bar - pos));
        pos = bar + 2;
    }
    EXPECT_EQ(seen.size(), 5u);   // rm -f, three echo, mv
    for (const std::string &s : seen) EXPECT_TRUE(s == old_text || s == new_text) << "[" << s << "]";
}

// A line that cannot be written (here the append fails) leaves the old file.
TEST_F(CamConf, AFailedWriteKeepsTheOldFile)
{
    write_file(path, "colstyle=1\n");
    write_file(k47test::settings().dir().file("commands.script"),
               "*\t1\techo *\t\n*\tsh\trm -f /tmp/clbase-*\n*\tsh\tmv -f /tmp/clbase-*\n");
    CameraSettings.conf_color_style = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(save_camera_config(&JsonSession), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not written, the old file stays!"), std::string::npos) << err;
    EXPECT_EQ(read_file(path), "colstyle=1\n");
    EXPECT_FALSE(exists(path + ".new"));
    std::vector<std::string> c = commands();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.back(), "rm -f " + path + ".new");
}

// The camera's replies keep the file: a confirmed color style or white
// balance rewrites it, a confirmed resolution too, the defaults remove it.
TEST_F(CamConf, ConfirmedSettingsRewriteTheFile)
{
    CameraSettings.req_color_style = 2;
    handle_camera_message(&JsonSession, "{\"rval\":0,\"msg_id\":2,\"type\":\"color_style\"}");
    EXPECT_EQ(read_file(path), "colstyle=2\n");
    CameraSettings.req_white_balance = 1;
    handle_camera_message(&JsonSession, "{\"rval\":0,\"msg_id\":2,\"type\":\"scene_white_balance\"}");
    EXPECT_EQ(read_file(path), "colstyle=2\nwblance=1\n");
    CameraSettings.req_resolution = 5;
    handle_camera_message(&JsonSession, "{\"rval\":0,\"msg_id\":259}");
    EXPECT_EQ(read_file(path), "resolution=5\ncolstyle=2\nwblance=1\n");
    // refused: the file stays as it is
    CameraSettings.req_color_style = 3;
    handle_camera_message(&JsonSession, "{\"rval\":-1,\"msg_id\":2,\"type\":\"color_style\"}");
    EXPECT_EQ(read_file(path), "resolution=5\ncolstyle=2\nwblance=1\n");
    handle_camera_message(&JsonSession, "{\"rval\":0,\"msg_id\":2,\"type\":\"default_setting\"}");
    EXPECT_FALSE(exists(path));
    camera_texts();
    phone_frames();
}

// The session reply loads the file; the camera's answers to the two
// requests of the load are handled like any others: confirmed again, the
// file rewritten with the same lines, each acknowledged as setting 3 and 5.
TEST_F(CamConf, SessionReplyLoadsTheFileAndTheAnswersRewriteIt)
{
    write_file(path, "colstyle=2\nwblance=1\n");
    handle_camera_message(&JsonSession, "{\"rval\":0,\"msg_id\":257,\"param\":12}");
    json_status_timer_set(&JsonSession, 0);
    EXPECT_EQ(camera_texts(), std::vector<std::string>({
                                  "{\"msg_id\":2,\"token\":12,\"param\":\"VIVID\",\"type\":\"color_style\"}",
                                  "{\"msg_id\":2,\"token\":12,\"param\":\"Day\",\"type\":\"scene_white_balance\"}",
                                  "{\"msg_id\":4097,\"token\":12}",
                              }));
    unlink(k47test::settings().dir().file("commands.log").c_str());
    handle_camera_message(&JsonSession, "{\"rval\":0,\"msg_id\":2,\"type\":\"color_style\",\"param\":\"VIVID\"}");
    handle_camera_message(&JsonSession, "{\"rval\":0,\"msg_id\":2,\"type\":\"scene_white_balance\",\"param\":\"Day\"}");
    EXPECT_EQ(read_file(path), "colstyle=2\nwblance=1\n");
    EXPECT_EQ(commands().size(), 2u * 4u);
    std::vector<std::string> ph = phone_frames();
    EXPECT_EQ(ph, std::vector<std::string>({"52:00 03 4C B4 00 02 00", "52:00 05 4C B4 00 01 00"}));
}

} // namespace
