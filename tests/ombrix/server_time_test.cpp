// The server clock offset: which reply headers set it, its one-turn delay, its persistence across
// a restart of the process state, and the request header that carries it.

#include "OmbrixFixture.hpp"

#include "tests/support/LoopbackServer.hpp"

#include <cmath>

using namespace ombrix;
using ombrix::test::LoopbackServer;

namespace {

// Checks how Ombrix derives and applies the server clock offset against a ManualClock frozen at
// kDeviceTime seconds. Replies carry server time in milliseconds in X-GW-TIMESTAMP. syncTime and
// syncToServerTime store the offset in user defaults at once, but timeDifference and the
// server-time reads switch to it only after RunLoop::main().runUntilIdle() runs the next turn.
// resetProcessStateForTesting clears the in-memory offset, and the next read loads the stored one.
constexpr double kDeviceTime = 1700000000.0;

class ServerTime : public OmbrixFixture {
protected:
    void SetUp() override
    {
        OmbrixFixture::SetUp();
        // Device time moves only through advance(), so every expected server time below is exact;
        // sharing the clock makes the SDK's reads see it.
        clock_->setWallTime(kDeviceTime);
        Clock::setShared(clock_);
    }

    // Gives a 200 reply; with nullopt the header is left out entirely, and the table expects that
    // to change nothing, like any refused value.
    static std::shared_ptr<HTTPURLResponse> reply(std::optional<std::string> timestamp)
    {
        HTTPHeaderFields fields;
        if (timestamp)
            fields.set("X-GW-TIMESTAMP", *timestamp);
        return std::make_shared<HTTPURLResponse>("http://gw.example/", 200, fields);
    }

    // Reads the stored offset in seconds straight from user defaults, so it sees a new value
    // before the turn that applies it in memory.
    static double persisted() { return UserDefaults::standardUserDefaults().doubleForKey(Ombrix::kNetworkTimeDifferenceKey); }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

} // namespace

TEST_F(ServerTime, ReplyHeaderTable)
{
    struct Row {
        std::optional<std::string> header;
        std::optional<double> offset; // nullopt: nothing changes
    };
    // An offset is the header's milliseconds over 1000 minus kDeviceTime: 1700000123456 gives
    // 1700000123.456 - 1700000000 = 123.456. Zero, negative and non-finite values are refused.
    const Row rows[] = {
        {"1700000123456", 123.456},
        {"1699999990000", -10.0},
        {" 1700000001000xyz", 1.0}, // the leading number counts
        {"0", std::nullopt},
        {"-5000", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"1e400", std::nullopt}, // too large to be a time: not finite
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x1p40", std::nullopt}, // "0" then garbage: 0
    };
    auto sdk = Ombrix::shareInstance();
    // Starts from a 42 s offset so that a refused row, which must leave the value alone, is told
    // apart from one that resets it to zero. Rows run in order and build on each other: after the
    // third row the offset is 1.0, and every refused row must keep it.
    sdk->syncToServerTime(kDeviceTime + 42.0);
    RunLoop::main().runUntilIdle();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.header.value_or("(no header)"));
        const double before = Ombrix::timeDifference();
        sdk->syncTime(reply(row.header));
        if (row.offset) {
            // Stored at once, before the turn that applies it in memory.
            EXPECT_NEAR(persisted(), *row.offset, 1e-6) << "stored right after the call";
        } else {
            EXPECT_EQ(persisted(), before);
        }
        RunLoop::main().runUntilIdle();
        // After the turn the in-memory offset equals the new one, or the previous one for a
        // refused row.
        EXPECT_NEAR(Ombrix::timeDifference(), row.offset.value_or(before), 1e-6);
        EXPECT_TRUE(std::isfinite(Ombrix::timeDifference()));
    }
}

TEST_F(ServerTime, NonFiniteServerTimesAreRefused)
{
    auto sdk = Ombrix::shareInstance();
    for (double bad : {INFINITY, -INFINITY, NAN}) {
        sdk->syncToServerTime(bad);
        RunLoop::main().runUntilIdle();
        // No bad value may store anything or move the in-memory offset off 0.
        EXPECT_EQ(Ombrix::timeDifference(), 0.0);
        EXPECT_FALSE(UserDefaults::standardUserDefaults().objectForKey(Ombrix::kNetworkTimeDifferenceKey));
    }
}

TEST_F(ServerTime, NewOffsetTakesEffectOnTheNextTurn)
{
    auto sdk = Ombrix::shareInstance();
    // The gw reading is in milliseconds: 1700000000 s gives 1.7e12.
    EXPECT_DOUBLE_EQ(sdk->gwServerTimeIntervalSince1970(), kDeviceTime * 1000) << "fresh install: device time";
    sdk->syncToServerTime(kDeviceTime + 5.0);
    // The stored value is already 5.0, but this task still reads the old zero offset.
    EXPECT_DOUBLE_EQ(sdk->gwServerTimeIntervalSince1970(), kDeviceTime * 1000) << "same task: previous offset";
    EXPECT_DOUBLE_EQ(persisted(), 5.0);
    RunLoop::main().runUntilIdle();
    // Next turn: 1700000005 s, in milliseconds from the gw reading and in seconds from the other.
    EXPECT_DOUBLE_EQ(sdk->gwServerTimeIntervalSince1970(), (kDeviceTime + 5.0) * 1000);
    EXPECT_DOUBLE_EQ(sdk->serverTimeIntervalSince1970(), kDeviceTime + 5.0);
}

TEST_F(ServerTime, OffsetPersistsAcrossARestart)
{
    Ombrix::shareInstance()->syncToServerTime(kDeviceTime - 7.5);
    RunLoop::main().runUntilIdle();

    Ombrix::resetProcessStateForTesting(); // the next launch of the host application
    // Only the in-memory offset is cleared; the stored -7.5 remains.
    EXPECT_EQ(Ombrix::timeDifference(), 0.0);
    clock_->advance(60.0);
    auto sdk = Ombrix::shareInstance();
    // The first read after the restart loads -7.5: (1700000000 + 60 - 7.5) * 1000 = 1700000052500.
    EXPECT_DOUBLE_EQ(sdk->gwServerTimeIntervalSince1970(), (kDeviceTime + 60.0 - 7.5) * 1000);
    EXPECT_DOUBLE_EQ(sdk->serverTimeIntervalSince1970(), kDeviceTime + 60.0 - 7.5);

    // A synchronisation before the first read wins over the persisted value.
    Ombrix::resetProcessStateForTesting();
    sdk = Ombrix::shareInstance();
    // An offset of 3 against the advanced clock; the stored -7.5 must not override it once this
    // sync has applied.
    sdk->syncToServerTime(kDeviceTime + 60.0 + 3.0);
    RunLoop::main().runUntilIdle();
    EXPECT_DOUBLE_EQ(sdk->serverTimeIntervalSince1970(), kDeviceTime + 60.0 + 3.0);
}

TEST_F(ServerTime, PersistedZeroIsNoOffset)
{
    // A stored 0.0 is read as no offset, so server time equals device time.
    UserDefaults::standardUserDefaults().setDouble(0.0, Ombrix::kNetworkTimeDifferenceKey);
    EXPECT_DOUBLE_EQ(Ombrix::shareInstance()->serverTimeIntervalSince1970(), kDeviceTime);
}

TEST_F(ServerTime, GatewayRepliesDriveTheRequestHeader)
{
    LoopbackServer server;
    Settings::shared().set(OmbrixSettings::kGatewayEndpoint, server.baseURL());
    auto sdk = Ombrix::shareInstance();
    // Each send waits for either completion, then one more turn, so the reply's offset applies
    // before the next request goes out.
    auto send = [&](int status, std::string timestamp) {
        server.setDefaultReply({status, {{"X-GW-TIMESTAMP", std::move(timestamp)}}, ombrix::test::bytes("{}")});
        bool done = false;
        sdk->requestWithLocation("/t", nlohmann::json::object(), [&](auto&&) { done = true; }, [&] { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; }));
        RunLoop::main().runUntilIdle();
    };
    send(500, "1700000100000"); // a failed reply leaves the clock alone
    EXPECT_EQ(Ombrix::timeDifference(), 0.0);
    send(200, "1700000100000");
    EXPECT_DOUBLE_EQ(Ombrix::timeDifference(), 100.0);
    // A third request, sent while the offset is 100; its "0" timestamp is refused.
    send(200, "0");
    ASSERT_TRUE(server.waitForRequests(3));
    // Requests carry server time in milliseconds: the second went out with offset 0, the third
    // with offset 100, so 1700000000000 + 100000.
    EXPECT_EQ(server.requests()[1].header("X-GW-TIMESTAMP"), "1700000000000");
    EXPECT_EQ(server.requests()[2].header("X-GW-TIMESTAMP"), "1700000100000");
}
