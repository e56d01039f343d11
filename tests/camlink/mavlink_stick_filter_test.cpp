// The stick filter: which SERVO_OUTPUT_RAW messages from the phone go on to
// the flight controller, and with which servo1_raw, as seen on the far end
// of the flight-controller port.
#include "mavlink.h"
#include "mavlink_msgs.h"
#include "mavlink_server.h"
#include "fclink.h"
#include "camlink_harness.h"
#include "camlink_peers.h"
#include "camlink_seams.h"
#include "sim_mavlink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// What the filter hands to the flight-controller link, from its port.
std::vector<simpeers::Frame> to_fc(bool expect_one)
{
    // A step that should be dropped has no arrival to wait for, so it asks for no frames and gives
    // a stray one a short time to show up; an expected frame gets the long limit.
    return clh::InProcessFcPort::get().take(expect_one ? 1 : 0, expect_one ? 3000 : 100);
}

void link_up()
{
    // Built on the first call and kept until the process ends, so all tests here share one set-up.
    static clh::InProcessSettings settings;
    ASSERT_EQ(clh::InProcessFcPort::get().start_result(), 0);
    // No phone connects in these tests: the link state is set by hand and the messages go straight
    // into MavlinkStickDispatch.
    MavlinkContext.LinkState = MAVLINK_LINK_LINKED;
}

MavlinkMessage stick(uint8_t seq, uint16_t counter, uint16_t servo1)
{
    // The counter travels as the seventh servo value. On the wire the time (77) is at offset 0,
    // servo1 at 4, the counter at 4 + 2 * 6 = 16, servo8 at 18 and the port (3) at 20, which are
    // the offsets the checks read.
    uint16_t servo[8] = {servo1, 1100, 1200, 1300, 1400, 1500, counter, 1800};
    return clh::parse_frame(
        simpeers::encode_frame(seq, 255, 190, 36, simpeers::servo_output_raw_payload(77, servo, 3)));
}

struct Step {
    uint16_t counter, servo1;
    int out_servo1;     // -1: dropped; else the servo1_raw sent on
    bool repacked;      // a new message (new sequence and checksum)
};

// The steps of a case run in order against one filter state, so each result depends on the steps
// before it.
struct Case {
    const char *what;
    std::vector<Step> steps;
    int last_servo1;    // remembered at the end
};

// GoogleTest finds this by argument lookup and names a failing case by its text instead of dumping
// its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class StickFilter : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        link_up();
        // The filter's memory is global and outlives a test. With 0 remembered, counter 1 follows
        // on and passes at once, while a case that starts at 4999 loses its first message.
        stick_last_counter = 0;
        stick_last_servo1 = 0;
        // Frames left over from earlier must not count as the first step's output.
        to_fc(false);
    }
};

TEST_P(StickFilter, Cases)
{
    const Case &c = GetParam();
    uint8_t seq = 10;
    for (const Step &s : c.steps) {
        SCOPED_TRACE(testing::Message() << "counter " << s.counter << " servo1 " << s.servo1);
        MavlinkMessage in = stick(seq++, s.counter, s.servo1);
        uint8_t in_wire[MAVLINK_MAX_FRAME_LEN];
        uint16_t in_len = mavlink_msg_to_send_buffer(in_wire, &in);
        // Read before the dispatch, as a repacked message must carry the number the counter held
        // at that moment.
        uint8_t stick_seq = mavlink_tx_seq_stick.load();
        MavlinkStickDispatch(in);
        std::vector<simpeers::Frame> out = to_fc(s.out_servo1 >= 0);
        if (s.out_servo1 < 0) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        const simpeers::Frame &f = out[0];
        EXPECT_EQ(f.msgid, 36);
        EXPECT_EQ(simpeers::rd_u16(f.payload, 4), s.out_servo1);
        EXPECT_EQ(simpeers::rd_u16(f.payload, 16), s.counter);
        EXPECT_EQ(simpeers::rd_u16(f.payload, 18), 1800);
        EXPECT_EQ(simpeers::rd_u8(f.payload, 20), 3);
        EXPECT_EQ(simpeers::rd_u32(f.payload, 0), 77u);
        EXPECT_EQ(f.sysid, 255);
        EXPECT_EQ(f.compid, 190);
        if (s.repacked) {
            EXPECT_EQ(f.seq, stick_seq);
            EXPECT_NE(f.checksum, in.checksum);
        } else {
            // unchanged, own sequence and checksum
            EXPECT_EQ(f.wire, std::vector<uint8_t>(in_wire, in_wire + in_len));
        }
        // Whatever is sent carries a good checksum.
        EXPECT_TRUE(f.crc_ok);
    }
    EXPECT_EQ(stick_last_servo1, c.last_servo1);
}

// Two rules meet in the table. A counter that does not follow on is dropped but still remembered:
// after 3, 10 is dropped and 11 passes. At the wrap from 5000 to 1, servo1 is compared with the
// remembered value: 1600 against 1500 goes out as 1500 + 35 = 1535, 1400 as 1465, and 1540, only
// 40 away, is dropped yet remembered. The limit holds for the wrap step alone, so counter 2 then
// takes 1465 to 1400 unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, StickFilter,
    ::testing::Values(
        Case{"counters 1 2 3 pass unchanged", {{1, 1500, 1500, false}, {2, 1510, 1510, false}, {3, 1490, 1490, false}}, 1490},
        Case{"after a loss the out-of-order one is dropped, the next passes",
             {{1, 1500, 1500, false}, {2, 1500, 1500, false}, {3, 1500, 1500, false},
              {10, 1500, -1, false}, {11, 1500, 1500, false}, {13, 1500, -1, false}, {14, 1500, 1500, false}},
             1500},
        Case{"wrap at 5000: a jump up is limited to a step of 35",
             {{4998, 1500, -1, false}, {4999, 1500, 1500, false}, {5000, 1500, 1500, false}, {1, 1600, 1535, true}},
             1535},
        Case{"wrap at 5000: a jump down is limited to a step of 35",
             {{4999, 1500, -1, false}, {5000, 1500, 1500, false}, {1, 1400, 1465, true}, {2, 1400, 1400, false}},
             1400},
        Case{"wrap at 5000: a change within 50 is dropped and remembered",
             {{4999, 1500, -1, false}, {5000, 1500, 1500, false}, {1, 1540, -1, false}}, 1540},
        Case{"first message with a counter other than 1 only sets the remembered values",
             {{7, 1500, -1, false}, {8, 1520, 1520, false}}, 1520}));

TEST(StickDispatch, OtherMessagesGoToTheFlightController)
{
    link_up();
    to_fc(false);
    std::vector<uint8_t> f = simpeers::encode_frame(5, 255, 190, 76, std::vector<uint8_t>(33, 7));
    MavlinkStickDispatch(clh::parse_frame(f));
    std::vector<simpeers::Frame> out = to_fc(true);
    ASSERT_EQ(out.size(), 1u);
    // Comparing the whole wire image shows that sequence, ids and checksum were kept, so the
    // message was forwarded and not packed again.
    EXPECT_EQ(out[0].wire, f);
}

} // namespace
