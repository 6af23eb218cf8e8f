// The stand-ins' recorder and failure injection (labels: threads).
#include "platform/core/StandIn.h"
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// Checks that recorded calls can be read back for one layer or for all layers, and that an
// injected failure is used up by the queries for it. The calls and the pending failures are static
// state shared by the whole process, so SetUp clears both before each test.
class StandInRecorder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StandIn::ClearCalls();
        StandIn::ClearFailures();
    }
};

TEST_F(StandInRecorder, RecordsPerLayer)
{
    StandIn::Record("d3d9", "CreateDevice %u %u", 0u, 0x40u);
    StandIn::Record("win32", "ShowWindow");
    EXPECT_EQ(StandIn::Calls("d3d9"), std::vector<std::string>{"CreateDevice 0 64"});
    // Without a layer name the entries of all layers come back in recording order, each with its
    // layer in front.
    EXPECT_EQ(StandIn::Calls(), (std::vector<std::string>{"d3d9: CreateDevice 0 64", "win32: ShowWindow"}));
    StandIn::ClearCalls();
    EXPECT_TRUE(StandIn::Calls().empty());
}

TEST_F(StandInRecorder, InjectedFailuresAreConsumed)
{
    StandIn::InjectFailure("d3d9.CreateDevice", 2);
    EXPECT_TRUE(StandIn::ShouldFail("d3d9.CreateDevice"));
    EXPECT_TRUE(StandIn::ShouldFail("d3d9.CreateDevice"));
    EXPECT_FALSE(StandIn::ShouldFail("d3d9.CreateDevice"));
    EXPECT_FALSE(StandIn::ShouldFail("other"));
    // A count of -1 does not run out: the failure stays until ClearFailures.
    StandIn::InjectFailure("d3d9.Present", -1);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(StandIn::ShouldFail("d3d9.Present"));
    StandIn::ClearFailures();
    EXPECT_FALSE(StandIn::ShouldFail("d3d9.Present"));
}

TEST_F(StandInRecorder, ManyThreadsRecordWithoutLoss)
{
    std::vector<std::thread> th;
    for (int t = 0; t < 4; ++t)
        th.emplace_back([] {
            for (int i = 0; i < 1000; ++i)
                StandIn::Record("mt", "call %d", i);
        });
    for (auto& x : th)
        x.join();
    // 4 threads times 1000 calls; one lost append would make the size smaller.
    EXPECT_EQ(StandIn::Calls("mt").size(), 4000u);
}
