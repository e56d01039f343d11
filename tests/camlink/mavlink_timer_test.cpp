// The periodic timers: periods as armed, disarming, ignored periods, callbacks
// on new threads, and handles whose timer was never created.
#include "timer.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace {

std::atomic<int> ticks{0};
std::atomic<int> last_arg{-1};
// The kernel's thread ids of the callbacks' threads, and how many callbacks
// ran, counted together. Unlike a pthread id, which names a thread only
// while it lives and comes back for the next, a kernel thread id is not given
// again until the ids wrap, so every thread a test sees has its own.
std::mutex tids_lock;
std::set<long> tids;
int tid_ticks = 0;

long kernel_tid() { return syscall(SYS_gettid); }

void on_tick(union sigval sv)
{
    last_arg = sv.sival_int;
    {
        std::lock_guard<std::mutex> lk(tids_lock);
        tids.insert(kernel_tid());
        ++tid_ticks;
    }
    ++ticks;
}

itimerspec armed(cl_timer *t)
{
    itimerspec its{};
    timer_gettime(t->id, &its);
    return its;
}

TEST(Timer, PeriodsAreArmedForFirstExpiryAndInterval)
{
    cl_timer t{};
    create_timer(&t, on_tick);
    ASSERT_EQ(t.created.load(), 1);
    const struct {
        int ms;
        long sec, nsec;
    } rows[] = {{1500, 1, 500000000}, {300, 0, 300000000}, {10000, 10, 0}, {4000, 4, 0}};
    for (const auto &r : rows) {
        ASSERT_EQ(set_timer_period_ms(&t, r.ms), 0);
        itimerspec its = armed(&t);
        EXPECT_EQ(its.it_interval.tv_sec, r.sec) << r.ms;
        EXPECT_EQ(its.it_interval.tv_nsec, r.nsec) << r.ms;
        // The first expiry is at most the period away (it runs already).
        EXPECT_LE(its.it_value.tv_sec * 1000000000L + its.it_value.tv_nsec, r.sec * 1000000000L + r.nsec);
        EXPECT_GT(its.it_value.tv_sec * 1000000000L + its.it_value.tv_nsec, 0);
    }
    EXPECT_EQ(set_timer_period_ms(&t, 0), 0);
    itimerspec its = armed(&t);
    EXPECT_EQ(its.it_value.tv_sec, 0);
    EXPECT_EQ(its.it_value.tv_nsec, 0);
}

TEST(Timer, NegativePeriodLeavesTheTimerAsItWas)
{
    cl_timer t{};
    create_timer(&t, on_tick);
    ASSERT_EQ(set_timer_period_ms(&t, 1500), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_timer_period_ms(&t, -5), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(armed(&t).it_interval.tv_sec, 1);
    EXPECT_EQ(armed(&t).it_interval.tv_nsec, 500000000);
    set_timer_period_ms(&t, 0);
}

TEST(Timer, NullCallbackOrHandleCreatesNothingAndPrintsNothing)
{
    cl_timer t{};
    testing::internal::CaptureStdout();
    create_timer(&t, nullptr);
    create_timer_with_arg(nullptr, on_tick, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(t.created.load(), 0);
}

TEST(Timer, SuccessLine)
{
    cl_timer t{};
    testing::internal::CaptureStdout();
    create_timer_with_arg(&t, on_tick, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kvl init timer ok!\n");
}

// A handle without a created timer (all zero, as in a zeroed record, whose
// id may equal a real timer's id) fails and never touches another timer.
TEST(Timer, HandleWithoutTimerFailsAndTouchesNoOtherTimer)
{
    cl_timer real{};
    create_timer(&real, on_tick);
    ASSERT_EQ(set_timer_period_ms(&real, 1500), 0);

    cl_timer never{};
    never.id = real.id; // same system id, but never created through this handle
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_timer_period_ms(&never, 0), -1);
    EXPECT_EQ(set_timer_period_ms(&never, 300), -1);
    std::string err = testing::internal::GetCapturedStderr();
    std::string line = std::string("timer_settime: ") + std::strerror(EINVAL) + "\n";
    EXPECT_EQ(err, line + line);
    itimerspec its = armed(&real);
    EXPECT_EQ(its.it_interval.tv_sec, 1);
    EXPECT_EQ(its.it_interval.tv_nsec, 500000000);
    EXPECT_GT(its.it_value.tv_sec * 1000000000L + its.it_value.tv_nsec, 0);
    set_timer_period_ms(&real, 0);
}

TEST(Timer, ExpiriesRunOnNewThreadsWithTheArgument)
{
    cl_timer t{};
    create_timer_with_arg(&t, on_tick, 42);
    ticks = 0;
    {
        std::lock_guard<std::mutex> lk(tids_lock);
        tids.clear();
        tid_ticks = 0;
    }
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(set_timer_period_ms(&t, 20), 0);
    while (ticks < 5 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    set_timer_period_ms(&t, 0);
    EXPECT_GE(ticks.load(), 5);
    EXPECT_EQ(last_arg.load(), 42);
    // Every expiry ran on a thread of its own, none on this one.
    std::lock_guard<std::mutex> lk(tids_lock);
    EXPECT_EQ(tids.count(kernel_tid()), 0u);
    EXPECT_GE(tid_ticks, 5);
    EXPECT_EQ(tids.size(), static_cast<size_t>(tid_ticks));
}

TEST(Timer, ZeroStopsAndRearmingStartsANewPeriod)
{
    cl_timer t{};
    create_timer(&t, on_tick);
    ASSERT_EQ(set_timer_period_ms(&t, 20), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    ASSERT_EQ(set_timer_period_ms(&t, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // callbacks under way end
    int n = ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ticks.load(), n);
    ASSERT_EQ(set_timer_period_ms(&t, 300), 0);
    itimerspec its = armed(&t);
    EXPECT_GT(its.it_value.tv_nsec, 250000000);
    set_timer_period_ms(&t, 0);
}

} // namespace
