#pragma once
// Transaction: groups the animations added between begin() and commit() so that one completion
// runs when all of them have ended.
//
//   Transaction::begin();
//   Transaction::setDisableActions(true);
//   Transaction::setCompletionBlock([weak] { if (auto s = weak.lock()) s->quarterDone(); });
//   layer->addAnimation(stroke, "strokeEndAnimation");
//   Transaction::commit();
//
// The completion runs on the main run loop once every animation added inside the transaction
// has stopped, whether it finished, was removed, replaced under its key, or its layer was
// detached or released; with no animation added it runs on the next main-loop turn after
// commit(). It never runs inside commit(). Transactions nest: an animation belongs to every
// transaction open when it is added, and a completion block belongs to the innermost one.
//
// setCompletionBlock() outside begin()/commit() opens an implicit transaction that commits itself
// on the next main-loop turn (animations added before then belong to it), as the platform's
// run-loop transaction does. Layers here have no implicit animations, so disableActions is only
// kept for callers that read it. commit() without begin() does nothing. Main thread only.

#include <functional>
#include <memory>
#include <vector>

namespace ombrix {

class Transaction {
public:
    static void begin();
    static void commit();
    static void setDisableActions(bool disable);
    static bool disableActions();
    static void setAnimationDuration(double seconds);
    static double animationDuration(); // 0.25 unless set in the open transaction
    static void setCompletionBlock(std::function<void()> completion);

    // The bookkeeping of one transaction; layers tell it when their animations start and stop.
    class Group {
    public:
        void animationAdded() { ++pending_; }
        void animationStopped();

    private:
        friend class Transaction;
        void committed();
        void finish();
        int pending_ = 0;
        bool committed_ = false;
        bool done_ = false;
        std::function<void()> completion_;
    };
    // Every transaction open now, outermost first.
    static std::vector<std::shared_ptr<Group>> openGroups();
};

} // namespace ombrix
