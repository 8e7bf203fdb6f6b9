/*
 * Keeps a stack of open transactions, each holding a shared Group that counts its animations;
 * begin pushes, and commit pops and marks the Group committed. The completion fires once the Group
 * is committed with no animation pending: from the last animationStopped, or on the next main-loop
 * turn if none were pending.
 */
#include "Platform/UI/Transaction.hpp"

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/UI/Animation.hpp"

namespace ombrix {

namespace {

struct Open {
    std::shared_ptr<Transaction::Group> group;
    bool disableActions = false;
    double duration = Animation::kDefaultDuration;
    bool implicit = false;
};

// A function-local static, so the stack exists on first use; it has no lock.
std::vector<Open>& stack()
{
    static std::vector<Open> open;
    return open;
}

} // namespace

void Transaction::Group::animationStopped()
{
    // Extra stops are ignored so the count never goes negative.
    if (pending_ > 0)
        --pending_;
    if (committed_ && pending_ == 0)
        finish();
}

void Transaction::Group::committed()
{
    committed_ = true;
    // With animations still running, finish() runs from the last animationStopped().
    if (pending_ > 0)
        return;
    // Nothing to wait for: the next turn of the main loop, never inside commit().
    RunLoop::main().dispatch([completion = std::move(completion_)] {
        if (completion)
            completion();
    });
    // done_ keeps a later finish() from running anything.
    completion_ = nullptr;
    done_ = true;
}

void Transaction::Group::finish()
{
    // Stops arriving after completion reach here again; this guard keeps the completion to one
    // run.
    if (done_)
        return;
    done_ = true;
    auto completion = std::move(completion_);
    completion_ = nullptr;
    // Animations stop on the main loop; the completion follows in the same turn, after the
    // last animation's own stop callbacks.
    if (completion)
        completion();
}

void Transaction::begin()
{
    stack().push_back(Open{std::make_shared<Group>()});
}

void Transaction::commit()
{
    auto& open = stack();
    if (open.empty())
        return;
    // A local copy keeps the Group alive after its stack entry is popped.
    auto group = open.back().group;
    open.pop_back();
    group->committed();
}

void Transaction::setDisableActions(bool disable)
{
    if (!stack().empty())
        stack().back().disableActions = disable;
}

bool Transaction::disableActions()
{
    return !stack().empty() && stack().back().disableActions;
}

void Transaction::setAnimationDuration(double seconds)
{
    if (!stack().empty())
        stack().back().duration = seconds;
}

double Transaction::animationDuration()
{
    return stack().empty() ? Animation::kDefaultDuration : stack().back().duration;
}

void Transaction::setCompletionBlock(std::function<void()> completion)
{
    if (stack().empty()) {
        begin();
        stack().back().implicit = true;
        auto group = stack().back().group;
        // The posted task finds the group by identity rather than popping the top, because
        // transactions begun later may still be open above it.
        RunLoop::main().dispatch([group] {
            auto& open = stack();
            for (auto it = open.begin(); it != open.end(); ++it) {
                if (it->group == group) {
                    open.erase(it);
                    group->committed();
                    return;
                }
            }
        });
    }
    // Replaces any earlier completion of the innermost transaction; only the last one set runs.
    stack().back().group->completion_ = std::move(completion);
}

std::vector<std::shared_ptr<Transaction::Group>> Transaction::openGroups()
{
    std::vector<std::shared_ptr<Group>> groups;
    for (auto& o : stack())
        groups.push_back(o.group);
    return groups;
}

} // namespace ombrix
