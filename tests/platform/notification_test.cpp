/*
 * Tests NotificationCenter. Observers register a handler under an optional name (nullopt matches
 * every name) and an optional sender (nullptr matches any sender). post calls the matching
 * handlers in registration order, synchronously on the posting thread. removeObserver drops
 * registrations by observer address, optionally only those for one name. Recorder builds handlers
 * that log "<who>:<name>", so delivery order can be compared as one vector. Later tests change
 * registrations from inside a handler, post from inside a handler, post from several threads while
 * observers come and go, and use the shared defaultCenter.
 */
#include "Platform/Foundation/NotificationCenter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using ombrix::Notification;
using ombrix::NotificationCenter;

namespace {

// Observers record "<observer>:<name>" in delivery order.
struct Recorder {
    std::vector<std::string> calls;
    NotificationCenter::Handler handler(const std::string& who)
    {
        // The lambda captures this, so a handler may only run while its Recorder exists; each test
        // keeps both the Recorder and the center on its own stack.
        return [this, who](const Notification& n) { calls.push_back(who + ":" + n.name); };
    }
};

// Identities only: observers and senders are compared by address.
int senderA = 1, senderB = 2;
int first = 1, second = 2, third = 3;

} // namespace

// Registrations are matched one by one in the order they were added. For example, post("other")
// reaches "2" (any name) before "1b", because "2" was registered earlier.
TEST(NotificationCenter, DeliversToMatchingRegistrationsInOrder)
{
    NotificationCenter center;
    Recorder r;
    center.addObserver(&first, "resign", nullptr, r.handler("1"));
    center.addObserver(&second, std::nullopt, nullptr, r.handler("2")); // every name
    center.addObserver(&third, "resign", &senderA, r.handler("3")); // only from senderA
    center.addObserver(&first, "other", nullptr, r.handler("1b"));

    // From senderB, "3" is skipped because it wants senderA, and "1b" is skipped because it
    // listens for "other".
    center.post("resign", &senderB);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"1:resign", "2:resign"}));
    r.calls.clear();
    center.post("resign", &senderA);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"1:resign", "2:resign", "3:resign"}));
    r.calls.clear();
    center.post("other");
    EXPECT_EQ(r.calls, (std::vector<std::string>{"2:other", "1b:other"}));

    // The handler copies the whole Notification, so name, sender and the nlohmann::json userInfo
    // can be checked after post returns.
    Notification received;
    center.addObserver(&first, "payload", nullptr, [&](const Notification& n) { received = n; });
    center.post("payload", &senderA, {{"reason", 4}});
    EXPECT_EQ(received.name, "payload");
    EXPECT_EQ(received.object, &senderA);
    EXPECT_EQ(received.userInfo, nlohmann::json({{"reason", 4}}));
}

TEST(NotificationCenter, RemovingAnObserverRemovesEveryRegistration)
{
    NotificationCenter center;
    Recorder r;
    center.addObserver(&first, "resign", nullptr, r.handler("1"));
    center.addObserver(&first, "resign", nullptr, r.handler("1 again")); // a second registration
    center.addObserver(&first, std::nullopt, nullptr, r.handler("1 any"));
    center.addObserver(&second, "resign", nullptr, r.handler("2"));
    center.addObserver(&second, "other", nullptr, r.handler("2"));

    // With a name given, only second's "other" registration goes, so second still hears "resign".
    // first's any-name registration still catches "other".
    center.removeObserver(&second, "other");
    center.post("other");
    EXPECT_EQ(r.calls, (std::vector<std::string>{"1 any:other"}));

    r.calls.clear();
    // Without a name, every registration of first goes: both duplicates for "resign" and the
    // any-name one.
    center.removeObserver(&first);
    center.post("resign");
    center.post("other");
    EXPECT_EQ(r.calls, (std::vector<std::string>{"2:resign"}));
}

TEST(NotificationCenter, RegistrationsChangedDuringAPost)
{
    NotificationCenter center;
    Recorder r;
    // The first observer removes itself and the third, and adds a fourth; the post goes on with
    // the second only, and the fourth first hears the next post.
    center.addObserver(&first, "resign", nullptr, [&](const Notification&) {
        r.calls.push_back("1");
        center.removeObserver(&first);
        center.removeObserver(&third);
        center.addObserver(&senderA, "resign", nullptr, r.handler("4"));
    });
    center.addObserver(&second, "resign", nullptr, r.handler("2"));
    center.addObserver(&third, "resign", nullptr, r.handler("3"));

    // The expected calls require post to re-check each remaining registration before calling it:
    // 3, removed by 1, is skipped. Registrations added during the post are not called until a
    // later post.
    center.post("resign");
    EXPECT_EQ(r.calls, (std::vector<std::string>{"1", "2:resign"}));
    r.calls.clear();
    center.post("resign");
    EXPECT_EQ(r.calls, (std::vector<std::string>{"2:resign", "4:resign"}));

    // An observer that posts from its handler is delivered to again, inside its own delivery.
    int depth = 0, deepest = 0;
    // depth counts nested deliveries. The outer post runs the handler at depth 1, and it posts
    // again at depths 1 and 2, so the handler is entered three times, one inside the other.
    center.addObserver(&first, "again", nullptr, [&](const Notification&) {
        deepest = std::max(deepest, ++depth);
        if (depth < 3)
            center.post("again");
        --depth;
    });
    center.post("again");
    EXPECT_EQ(deepest, 3);
}

TEST(NotificationCenter, DeliversOnThePostingThread)
{
    NotificationCenter center;
    std::thread::id deliveredOn;
    // deliveredOn is written on the poster thread; join() before the checks makes that write
    // visible here.
    center.addObserver(&first, "resign", nullptr, [&](const Notification&) { deliveredOn = std::this_thread::get_id(); });
    std::thread::id poster;
    std::thread thread([&] {
        poster = std::this_thread::get_id();
        center.post("resign");
    });
    thread.join();
    EXPECT_EQ(deliveredOn, poster);
    EXPECT_NE(deliveredOn, std::this_thread::get_id());
}

// Three threads post 2000 ticks each while the main thread keeps adding and removing short-lived
// observers. The one steady observer must count exactly 6000.
TEST(NotificationCenter, ConcurrentPostsAndRegistrations)
{
    constexpr int kPosters = 3;
    constexpr int kPosts = 2000;
    NotificationCenter center;
    std::atomic<int> delivered{0};
    std::atomic<int> postersDone{0};
    center.addObserver(&first, "tick", nullptr, [&](const Notification&) { ++delivered; });

    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i)
                center.post("tick");
            ++postersDone;
        });
    }
    // Observers come and go while the posts run on other threads.
    while (postersDone < kPosters) {
        // The counter is a shared_ptr captured by value in both handlers, so it lives as long as
        // any copy of those handlers does.
        auto counter = std::make_shared<std::atomic<int>>(0);
        center.addObserver(counter.get(), "tick", nullptr, [counter](const Notification&) { ++*counter; });
        center.addObserver(counter.get(), std::nullopt, nullptr, [counter](const Notification&) { ++*counter; });
        // One removeObserver without a name drops both registrations, the "tick" one and the
        // any-name one.
        center.removeObserver(counter.get());
    }
    for (auto& poster : posters)
        poster.join();
    EXPECT_EQ(delivered.load(), kPosters * kPosts); // the steady observer missed nothing
}

TEST(NotificationCenter, DefaultCenterIsShared)
{
    // Both calls must return the same object.
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    EXPECT_STREQ(ombrix::UIApplicationWillResignActiveNotification, "UIApplicationWillResignActiveNotification");

    int resigned = 0;
    // defaultCenter is shared by every test in the process, so the test removes its observer
    // again. The second post checks that the removal took effect: resigned stays 1.
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(&first, ombrix::UIApplicationWillResignActiveNotification, nullptr,
                       [&](const Notification&) { ++resigned; });
    center.post(ombrix::UIApplicationWillResignActiveNotification, &senderA);
    center.removeObserver(&first);
    center.post(ombrix::UIApplicationWillResignActiveNotification, &senderA);
    EXPECT_EQ(resigned, 1);
}
