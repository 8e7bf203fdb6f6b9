/*
 * Counts upward wheel notches that the engine handed back untaken and, once enough fall within the
 * pull window, waits for the wheel to rest before calling the pull callback. scrolled() records
 * each plain upward scroll; notTaken() counts it; count() starts wait(), which letGo() cancels and
 * further scrolls restart.
 */
#include "Platform/Web/WheelPull.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"

#include <algorithm>
#include <cmath>

namespace ombrix {

WheelPull::WheelPull(std::function<void()> pulled, double restSeconds)
    : pulled_(std::move(pulled))
    , restSeconds_(restSeconds)
{
}

WheelPull::~WheelPull() = default;

void WheelPull::scrolled(std::uint64_t id, const Scroll& scroll)
{
    const bool vertical = std::abs(scroll.deltaY) > std::abs(scroll.deltaX);
    const bool plain = !scroll.modified && !scroll.dialogShown;
    // During the rest, a plain downward scroll cancels the pull; any other scroll starts the rest
    // again.
    if (waiting_) {
        if (vertical && scroll.deltaY > 0 && plain)
            letGo();
        else
            wait();
    }
    if (!vertical || !plain)
        return;
    // A downward notch breaks the upward run, so nothing asked or counted before it survives.
    if (scroll.deltaY > 0) {
        asked_.clear();
        counted_.clear();
        return;
    }
    const double now = Clock::shared()->monotonic();
    std::erase_if(asked_, [&](const Step& step) { return step.at < now - kAnswerSeconds; });
    asked_.push_back({id, now, -scroll.deltaY});
}

void WheelPull::notTaken(std::uint64_t id)
{
    auto it = std::find_if(asked_.begin(), asked_.end(), [&](const Step& step) { return step.id == id; });
    if (it == asked_.end())
        return; // not a counting scroll, or forgotten since
    const Step step = *it;
    // The engine answers in order: a scroll asked before this one and not handed back was taken.
    if (it != asked_.begin())
        counted_.clear();
    asked_.erase(asked_.begin(), it + 1);
    if (Clock::shared()->monotonic() - step.at > kAnswerSeconds)
        return; // the scroll's moment has passed
    count(step);
}

void WheelPull::count(const Step& step)
{
    counted_.push_back(step);
    // Keeps only notches within kPullSeconds of the newest one.
    std::erase_if(counted_, [&](const Step& s) { return s.at <= step.at - kPullSeconds; });
    double notches = 0;
    for (const Step& s : counted_)
        notches += s.notches;
    // The margin absorbs rounding: ten 0.1 notches sum to 0.9999999999999999, yet still reach a
    // threshold of 1.
    if (notches < kPullNotches - 1e-9)
        return;
    asked_.clear();
    counted_.clear();
    wait();
}

void WheelPull::wait()
{
    waiting_ = true;
    const std::uint64_t token = ++restToken_;
    std::weak_ptr<bool> alive = alive_;
    // The weak alive pointer skips the task once this object is gone; the token skips it after
    // letGo() or a newer wait().
    RunLoop::main().dispatchAfter(restSeconds_, [this, alive, token] {
        if (!alive.lock() || restToken_ != token)
            return;
        waiting_ = false;
        if (pulled_)
            pulled_();
    });
}

void WheelPull::letGo()
{
    waiting_ = false;
    ++restToken_;
}

void WheelPull::reset()
{
    asked_.clear();
    counted_.clear();
    letGo();
}

} // namespace ombrix
