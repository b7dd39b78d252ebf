#include "core/SparePolicy.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A policy on a clock the test moves, with spares that count how often they were given back.
struct SparePolicyTest : ::testing::Test {
    SparePolicyTest()
    {
        policy.SetClock([this] { return now; });
        for (int i = 0; i < 3; ++i)
            ids.push_back(policy.Add([this, i] { ++givenBack[size_t(i)]; }));
    }

    SparePolicy::TimePoint now = SparePolicy::TimePoint(1000s);
    SparePolicy policy;
    std::vector<SparePolicy::Id> ids;
    int givenBack[3] = {0, 0, 0};
};

TEST_F(SparePolicyTest, SpareExpiresOnlyOnceKeptForTheWholeKeepTime)
{
    policy.Keep(ids[0]);
    now += SparePolicy::kKeep - 1ms;
    EXPECT_EQ(policy.Expire(), 0);
    EXPECT_TRUE(policy.IsKept(ids[0]));
    EXPECT_EQ(givenBack[0], 0);

    now += 1ms;
    EXPECT_EQ(policy.Expire(), 1);
    EXPECT_EQ(givenBack[0], 1);
    EXPECT_FALSE(policy.IsKept(ids[0]));
    // Given back once: later checks have nothing to give.
    now += 1h;
    EXPECT_EQ(policy.Expire(), 0);
    EXPECT_EQ(givenBack[0], 1);
}

TEST_F(SparePolicyTest, KeepingAgainKeepsTheFirstTimeAndDropRestartsIt)
{
    policy.Keep(ids[0]);
    now += 6s;
    policy.Keep(ids[0]);  // still the same spare: its time runs on
    now += 4s;
    EXPECT_EQ(policy.Expire(), 1);

    // A spare taken into use and set aside again starts afresh.
    policy.Keep(ids[1]);
    now += 6s;
    policy.Drop(ids[1]);
    policy.Keep(ids[1]);
    now += 6s;
    EXPECT_EQ(policy.Expire(), 0);
    EXPECT_TRUE(policy.IsKept(ids[1]));
    now += 4s;
    EXPECT_EQ(policy.Expire(), 1);
    EXPECT_EQ(givenBack[1], 1);
}

TEST_F(SparePolicyTest, DroppedSpareIsNeverGivenBack)
{
    policy.Keep(ids[2]);
    policy.Drop(ids[2]);
    now += 1h;
    EXPECT_EQ(policy.Expire(), 0);
    EXPECT_EQ(policy.GiveBackAll(), 0);
    EXPECT_EQ(givenBack[2], 0);
}

TEST_F(SparePolicyTest, PhoneGoingGivesBackEverySpareAtOnce)
{
    policy.Keep(ids[0]);
    now += 9s;
    policy.Keep(ids[1]);
    EXPECT_TRUE(policy.AnyKept());
    EXPECT_EQ(policy.GiveBackAll(), 2);
    EXPECT_EQ(givenBack[0], 1);
    EXPECT_EQ(givenBack[1], 1);
    EXPECT_EQ(givenBack[2], 0);  // never kept: nothing to give
    EXPECT_FALSE(policy.AnyKept());
}

TEST_F(SparePolicyTest, TimerAloneExpiresSparesOfAStillScreen)
{
    // No update comes: only the user-interface timer's checks, every kCheckInterval.
    policy.Keep(ids[0]);
    policy.Keep(ids[1]);
    int checks = 0;
    while (policy.AnyKept() && checks < 100) {
        now += SparePolicy::kCheckInterval;
        policy.Expire();
        ++checks;
    }
    EXPECT_EQ(givenBack[0], 1);
    EXPECT_EQ(givenBack[1], 1);
    EXPECT_EQ(SparePolicy::kCheckInterval * checks, std::chrono::milliseconds(SparePolicy::kKeep));
}

TEST_F(SparePolicyTest, GiveBackMayTouchThePolicy)
{
    // A holder that frees its spare tells the policy so; a holder may also keep a new one.
    SparePolicy::Id self = 0;
    self = policy.Add([this, &self] {
        policy.Drop(self);
        policy.Keep(ids[2]);
    });
    policy.Keep(self);
    now += SparePolicy::kKeep;
    EXPECT_EQ(policy.Expire(), 1);
    EXPECT_FALSE(policy.IsKept(self));
    EXPECT_TRUE(policy.IsKept(ids[2]));
    EXPECT_EQ(givenBack[2], 0);
}

TEST(SparePolicyClock, UsesTheSteadyClockWithoutAnInjectedOne)
{
    SparePolicy policy;
    const auto before = std::chrono::steady_clock::now();
    const auto seen = policy.Now();
    EXPECT_GE(seen, before);
    EXPECT_LE(seen, std::chrono::steady_clock::now());
}

}  // namespace
