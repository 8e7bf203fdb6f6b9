/*
 * Tests view controller loading and appearance callbacks, modal presentation and dismissal,
 * navigation and tab containment, alerts, windows and two small controls, all driven by a manual
 * clock and the main run loop. Each test starts from the Controllers fixture: it installs a
 * ManualClock as the shared clock, shows a window whose root is a Recorder, and clears the shared
 * log, so a test's log holds only what that test causes. Recorder appends "name event" strings to
 * the log, and tests compare the log with expected sequences to fix the order of callbacks and
 * completions. Timed work runs only when a test drains the run loop and advances the clock,
 * usually through settle, so animated transitions end exactly when the test chooses.
 */
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/UI/AlertController.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/NavigationController.hpp"
#include "Platform/UI/ProgressView.hpp"
#include "Platform/UI/RefreshControl.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/UI/TabBarController.hpp"
#include "Platform/UI/ViewController.hpp"
#include "Platform/UI/Window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace ombrix;

namespace {

using Events = std::vector<std::string>;

// A controller that writes its life into a shared log.
class Recorder : public ViewController {
public:
    // Takes its own copy of the name and shares the log with the fixture and every other recorder,
    // so events from several controllers interleave in one sequence.
    Recorder(std::string name, std::shared_ptr<Events> log)
        : name_(std::move(name))
        , log_(std::move(log))
    {
    }
    // Each hook only appends the name and event; the animated flag is ignored, so one expected log
    // serves both animated and immediate transitions.
    void viewDidLoad() override { log_->push_back(name_ + " load"); }
    void viewWillAppear(bool) override { log_->push_back(name_ + " willAppear"); }
    void viewDidAppear(bool) override { log_->push_back(name_ + " didAppear"); }
    void viewWillDisappear(bool) override { log_->push_back(name_ + " willDisappear"); }
    void viewDidDisappear(bool) override { log_->push_back(name_ + " didDisappear"); }

private:
    std::string name_;
    // Shared ownership keeps the log alive for as long as any recorder can still write to it,
    // including a presented controller released late in a test.
    std::shared_ptr<Events> log_;
};

// The in-class initialisers run when the fixture is constructed, before SetUp, so clock and log
// already exist when SetUp uses them.
class Controllers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before any window or controller work, so every timer scheduled during the test
        // follows this clock and only moves when the test advances it.
        Clock::setShared(clock);
        window = std::make_shared<Window>();
        root = make("root");
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // Showing the root has already logged its load and appearance; clearing here means each
        // test's log starts empty.
        log->clear();
    }
    void TearDown() override
    {
        // Gives transitions still under way a simulated second to finish before the window is
        // hidden, so their work does not spill into the next test.
        settle(1);
        window->resignKeyAndHide();
        // Drains what hiding the window queued while this test's clock is still installed.
        RunLoop::main().runUntilIdle();
        // Clearing the shared clock keeps this fixture's clock out of later tests.
        Clock::setShared(nullptr);
    }

    // Every recorder made here writes to the same log as the root.
    std::shared_ptr<Recorder> make(const std::string& name) { return std::make_shared<Recorder>(name, log); }
    // Builds a completion that records its text, so a test can place completions among lifecycle
    // events in one log.
    std::function<void()> note(const std::string& text)
    {
        // The lambda holds its own reference to the log, so it stays valid whenever the completion
        // runs.
        return [log = log, text] { log->push_back(text); };
    }
    // Moves the platform clock and runs what became due.
    void settle(double seconds)
    {
        // The first drain lets queued work run and set its timers at the current time; advancing
        // then makes timers up to the given seconds due, and the second drain runs them.
        RunLoop::main().runUntilIdle();
        clock->advance(seconds);
        RunLoop::main().runUntilIdle();
    }

    // Tests also advance it directly when they need steps finer than settle, such as 0.29 s.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Events> log = std::make_shared<Events>();
    std::shared_ptr<Window> window;
    std::shared_ptr<Recorder> root;
};

} // namespace

// The view is made on the first view() call only; a second call returns the same object and the
// load hook is logged once.
TEST_F(Controllers, ViewLoadsOnceOnFirstUse)
{
    auto a = make("a");
    EXPECT_FALSE(a->isViewLoaded());
    const auto view = a->view();
    EXPECT_EQ(a->view(), view);
    EXPECT_EQ(view->owningViewController(), a);
    // A freshly loaded view fills the main screen's bounds.
    EXPECT_EQ(view->frame(), Screen::mainScreen().bounds());
    EXPECT_EQ(*log, (Events{"a load"}));
}

// Each case uses a fresh log and controller and ends with an immediate dismissal, so root presents
// nothing when the next case starts.
TEST_F(Controllers, PresentationEndsAfterItsTimeWithCallbacksThenCompletion)
{
    struct Case {
        bool animated;
        ModalPresentationStyle style;
        Events expected;
    };
    // Full screen presentations also make root disappear, its hooks interleaved after the
    // presented controller's; over full screen ones leave root on screen, so root logs nothing.
    // The completion is last in every case.
    const Case cases[] = {
        {true, ModalPresentationStyle::FullScreen,
         {"a load", "a willAppear", "root willDisappear", "a didAppear", "root didDisappear", "presented"}},
        {false, ModalPresentationStyle::FullScreen,
         {"a load", "a willAppear", "root willDisappear", "a didAppear", "root didDisappear", "presented"}},
        {true, ModalPresentationStyle::OverFullScreen, {"a load", "a willAppear", "a didAppear", "presented"}},
    };
    for (const auto& c : cases) {
        log->clear();
        auto a = make("a");
        a->setModalPresentationStyle(c.style);
        root->presentViewController(a, c.animated, note("presented"));
        EXPECT_EQ(root->presentedViewController(), a);
        EXPECT_EQ(a->presentingViewController(), root);
        EXPECT_TRUE(a->isBeingPresented());
        // The presented view is added to the window itself as its topmost subview.
        EXPECT_EQ(a->view()->superview(), window) << "laid over the key window";
        EXPECT_EQ(window->subviews().back(), a->view());
        EXPECT_EQ(a->view()->frame(), Screen::mainScreen().bounds());
        // Even without animation, the completion never runs inside presentViewController.
        EXPECT_EQ(std::count(log->begin(), log->end(), "presented"), 0) << "never inside the call";
        // For an immediate presentation this single drain is enough to finish it.
        RunLoop::main().runUntilIdle();
        // 0.29 s is not enough and the further 0.01 s ends it, which pins the animated duration at
        // 0.3 s.
        if (c.animated) {
            EXPECT_EQ(std::count(log->begin(), log->end(), "presented"), 0) << "waits for 0.3 s";
            clock->advance(0.29);
            RunLoop::main().runUntilIdle();
            EXPECT_EQ(std::count(log->begin(), log->end(), "presented"), 0);
            settle(0.01);
        }
        EXPECT_EQ(*log, c.expected);
        EXPECT_FALSE(a->isBeingPresented());
        // Immediate dismissal plus settle(0) returns root to presenting nothing.
        a->dismissViewControllerAnimated(false);
        settle(0);
    }
}

// The controller lives in an inner scope, so once it closes only the presentation holds it; the
// weak pointer shows when that reference goes.
TEST_F(Controllers, DismissalRemovesTheViewAndReleasesThePresentedController)
{
    std::weak_ptr<ViewController> weak;
    {
        auto a = make("a");
        weak = a;
        root->presentViewController(a, true);
        settle(0.3);
        log->clear();
        root->dismissViewControllerAnimated(true, note("dismissed"));
        EXPECT_TRUE(a->isBeingDismissed());
        // While the dismissal runs, root still reports the leaving controller.
        EXPECT_EQ(root->presentedViewController(), a) << "held until the dismissal ends";
    }
    settle(0.3);
    // Dismissal mirrors presentation: the leaving controller's hooks interleave with root's, and
    // the completion follows both did hooks.
    EXPECT_EQ(*log, (Events{"a willDisappear", "root willAppear", "a didDisappear", "root didAppear", "dismissed"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_TRUE(weak.expired()) << "the presentation held the last reference";
    // Only root's view remains in the window.
    EXPECT_EQ(window->subviews().size(), 1u);
}

// Builds root presenting a presenting b in each round, then checks what a dismissal from each
// asker removes.
TEST_F(Controllers, DismissalTargetsFollowThePresentationChain)
{
    struct Case {
        const char* name;
        // Indexes the asked array built below.
        int askedOf; // 0 root, 1 a, 2 b
        int presentedLeftOnRoot; // 0 none, 1 a
        bool withEverythingAbove = false;
    };
    // dismissViewControllerAnimated removes what the receiver presents, or the receiver when it
    // presents nothing; dismissWithEverythingAbove removes the receiver together with what stands
    // above it. b ends detached in every case.
    const Case cases[] = {
        {"root dismisses the whole chain", 0, 0},
        {"a dismisses what it presents", 1, 1},
        {"b presents nothing: its presenter dismisses it", 2, 1},
        {"a leaves with everything above it", 1, 0, true},
        {"b leaves with everything above it", 2, 1, true},
    };
    for (const auto& c : cases) {
        auto a = make("a");
        auto b = make("b");
        root->presentViewController(a, false);
        a->presentViewController(b, false);
        settle(0);
        ASSERT_EQ(a->presentedViewController(), b) << c.name;
        std::shared_ptr<ViewController> asked[] = {root, a, b};
        bool done = false;
        if (c.withEverythingAbove)
            asked[c.askedOf]->dismissWithEverythingAbove(true, [&] { done = true; });
        else
            asked[c.askedOf]->dismissViewControllerAnimated(true, [&] { done = true; });
        // One 0.3 s step suffices even when a and b both leave, so they go in a single transition.
        settle(0.3);
        EXPECT_TRUE(done) << c.name;
        EXPECT_EQ(root->presentedViewController(), c.presentedLeftOnRoot ? a : nullptr) << c.name;
        EXPECT_EQ(a->presentedViewController(), nullptr) << c.name;
        EXPECT_EQ(b->presentingViewController(), nullptr) << c.name;
        EXPECT_EQ(b->view()->superview(), nullptr) << c.name;
        // Removes whatever is left so the next case builds its chain from a bare root.
        root->dismissViewControllerAnimated(false);
        settle(0);
    }
}

TEST_F(Controllers, RequestsDuringATransitionRunInOrderAndKeepTheirCompletions)
{
    auto a = make("a");
    std::weak_ptr<ViewController> weak = a;
    root->presentViewController(a, true, note("presented"));
    // Asked while the presentation runs: the close button's dismissal, then the relay's own
    // dismissal of the same controller once its cancel event arrives.
    a->dismissViewControllerAnimated(true, note("dismissed by close"));
    a->dismissViewControllerAnimated(true, note("dismissed by relay"));
    // An animated presentation counts as in progress right after the call, before any run loop
    // turn.
    EXPECT_TRUE(ViewController::isTransitionInProgress());
    // Dropping the test's reference lets the weak pointer show at the end that nothing still holds
    // a.
    a.reset();
    // Two 0.3 s steps cover the presentation and a dismissal; the last drain gives the remaining
    // request its turn, and its completion still runs.
    settle(0.3);
    settle(0.3);
    settle(0);
    const Events expectedTail = {"presented", "dismissed by close", "dismissed by relay"};
    Events completions;
    // Keeps only completion entries so lifecycle events do not affect the comparison; rfind at
    // position 0 tests for a prefix.
    for (auto& e : *log)
        if (e.rfind("presented", 0) == 0 || e.rfind("dismissed", 0) == 0)
            completions.push_back(e);
    EXPECT_EQ(completions, expectedTail);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(ViewController::isTransitionInProgress());
}

// A controller that neither presents nor is presented: both dismissal forms still call their
// completion, but only on a later run loop turn, and leave no transition in progress.
TEST_F(Controllers, NothingToDismissStillRunsTheCompletionLater)
{
    auto loose = make("loose");
    int done = 0;
    loose->dismissViewControllerAnimated(true, [&] { ++done; });
    loose->dismissWithEverythingAbove(true, [&] { ++done; });
    EXPECT_EQ(done, 0);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(done, 2);
    EXPECT_FALSE(ViewController::isTransitionInProgress());
}

TEST_F(Controllers, RefusedPresentationsChangeNothingAndRunNoCompletion)
{
    auto a = make("a");
    auto b = make("b");
    root->presentViewController(a, false);
    settle(0);
    int ran = 0;
    int refusals = 0;
    auto refused = [&] { ++refusals; };
    root->presentViewController(b, false, [&] { ++ran; }, refused);   // root already presents a
    root->presentViewController(a, false, [&] { ++ran; }, refused);   // a is already presented
    a->presentViewController(nullptr, false, [&] { ++ran; }, refused); // nothing to present
    auto child = make("child");
    b->addChildViewController(child);
    a->presentViewController(child, false, [&] { ++ran; }, refused); // a child of another
    // The chooser returns no presenter, so there is nothing to present from.
    ViewController::presentFromChosenPresenter([] { return nullptr; }, b, false, [&] { ++ran; }, refused); // no presenter
    // Refusal callbacks are deferred like completions, so none has run yet.
    EXPECT_EQ(refusals, 0) << "the caller hears of a refusal after its call has returned";
    settle(0);
    EXPECT_EQ(ran, 0);
    // Five requests made, five refusals, no completion, and the root presenting a stays as it was.
    EXPECT_EQ(refusals, 5);
    EXPECT_EQ(root->presentedViewController(), a);
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_FALSE(ViewController::isTransitionInProgress()) << "refusals do not block the line";
}

TEST_F(Controllers, PresentingFromAControllerThatLeftTheWindowIsRefused)
{
    // How the presenter stands when its presentation comes up.
    enum class Presenter { BeingDismissed, Popped, ReplacedAsRoot, NeverShown };
    struct Case {
        const char* name;
        Presenter presenter;
        bool refused;
    };
    const Case cases[] = {
        {"asked while the presenter is being dismissed", Presenter::BeingDismissed, true},
        {"popped from its navigation controller", Presenter::Popped, true},
        {"replaced as the window's root", Presenter::ReplacedAsRoot, true},
        {"never shown: laid over the key window as before", Presenter::NeverShown, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures log output for this case so the refusal message can be checked.
        ombrix::Log::Capture captured;
        std::shared_ptr<ViewController> presenter = make("presenter");
        std::shared_ptr<NavigationController> navigation;
        switch (c.presenter) {
        case Presenter::BeingDismissed:
            root->presentViewController(presenter, false);
            settle(0);
            presenter->dismissViewControllerAnimated(true);
            ASSERT_TRUE(presenter->isBeingDismissed());
            break;
        case Presenter::Popped:
            navigation = std::make_shared<NavigationController>(make("first"));
            root->presentViewController(navigation, false);
            settle(0);
            navigation->pushViewController(presenter, false);
            settle(0);
            ASSERT_TRUE(presenter->view()->window());
            navigation->popViewControllerAnimated(false);
            settle(0);
            break;
        case Presenter::ReplacedAsRoot:
            // Making the presenter root and then restoring root leaves the presenter's view out of
            // the window.
            window->setRootViewController(presenter);
            window->setRootViewController(root);
            break;
        // A controller that was never shown is not refused; its presentation is laid over the key
        // window.
        case Presenter::NeverShown:
            break;
        }
        auto screen = make("screen");
        int completions = 0;
        int refusals = 0;
        presenter->presentViewController(screen, true, [&] { ++completions; }, [&] { ++refusals; });
        // Two 0.3 s steps leave time for a dismissal already under way plus the requested
        // presentation.
        settle(0.3);
        settle(0.3);
        EXPECT_FALSE(ViewController::isTransitionInProgress()) << "a refusal does not block the line";
        // Checking isViewLoaded first avoids loading the view just to ask for its window.
        const bool inWindow = screen->isViewLoaded() && screen->view()->window();
        EXPECT_EQ(refusals, c.refused ? 1 : 0);
        if (c.refused) {
            EXPECT_EQ(completions, 0);
            EXPECT_FALSE(inWindow) << "no view is left in the window without a controller";
            EXPECT_EQ(screen->presentingViewController(), nullptr);
            // The logged text must give the reason for the refusal.
            EXPECT_NE(captured.text().find("being dismissed or whose view is not in the window hierarchy"), std::string::npos);
            // The screen itself is fine: presented from the controller really on top, it shows.
            auto top = navigation ? std::static_pointer_cast<ViewController>(navigation) : root;
            top->presentViewController(screen, false);
            settle(0);
            EXPECT_EQ(top->presentedViewController(), screen);
            EXPECT_EQ(screen->view()->window(), window);
        } else {
            EXPECT_EQ(completions, 1);
            EXPECT_EQ(screen->view()->window(), window);
            screen->dismissViewControllerAnimated(false);
        }
        // Immediate cleanup so the next case starts with root presenting nothing.
        root->dismissViewControllerAnimated(false);
        settle(0);
        EXPECT_EQ(window->subviews().size(), 1u) << "only the root's view is left";
    }
}

TEST_F(Controllers, AfterTransitionsSeesTheStateTheyLeave)
{
    bool ran = false;
    // With no transition under way the block runs synchronously.
    ViewController::afterTransitions([&] { ran = true; });
    EXPECT_TRUE(ran) << "nothing under way: at once";

    auto leaving = make("leaving");
    root->presentViewController(leaving, false);
    settle(0);
    leaving->dismissViewControllerAnimated(true, note("left"));
    auto next = make("next");
    // The optional tells "not run yet" apart from "ran and saw nothing presented".
    std::optional<std::shared_ptr<ViewController>> onTopWhenRun;
    ViewController::afterTransitions([&] {
        onTopWhenRun = root->presentedViewController();
        log->push_back("block");
        root->presentViewController(next, true, note("next presented"));
    });
    EXPECT_FALSE(onTopWhenRun) << "waits for the dismissal under way";
    leaving.reset();
    // One step ends the dismissal; its completion runs, then the waiting block, which starts the
    // next presentation.
    settle(0.3);
    ASSERT_TRUE(onTopWhenRun);
    EXPECT_EQ(*onTopWhenRun, nullptr) << "the leaving screen is gone when the block runs";
    // A further 0.3 s completes the animated presentation the block started.
    settle(0.3);
    EXPECT_EQ(root->presentedViewController(), next);
    Events order;
    for (const auto& e : *log)
        if (e == "left" || e == "block" || e == "next presented")
            order.push_back(e);
    EXPECT_EQ(order, (Events{"left", "block", "next presented"}));
}

TEST_F(Controllers, ChosenPresenterIsTheTopWhenThePresentationStarts)
{
    // Two screens asked for in one turn while a third is leaving: each goes over the screen on
    // top when its own presentation starts, so both show, one over the other.
    auto top = [this] {
        // Follows presentedViewController links from root to the last one, the screen on top.
        std::shared_ptr<ViewController> c = root;
        while (auto presented = c->presentedViewController())
            c = presented;
        return c;
    };
    auto leaving = make("leaving");
    root->presentViewController(leaving, false);
    settle(0);
    leaving->dismissViewControllerAnimated(true);
    auto first = make("first");
    auto second = make("second");
    int refusals = 0;
    // Both requests are made in one turn while leaving is still being dismissed; the chooser is
    // called again when each one starts.
    for (const auto& screen : {first, second})
        ViewController::presentFromChosenPresenter(top, screen, true, note(screen == first ? "first shown" : "second shown"),
                                                   [&] { ++refusals; });
    leaving.reset();
    // Four 0.3 s steps cover the dismissal and both presentations with room to spare.
    for (int i = 0; i < 4; ++i)
        settle(0.3);
    EXPECT_EQ(refusals, 0);
    EXPECT_EQ(root->presentedViewController(), first);
    EXPECT_EQ(first->presentedViewController(), second);
    EXPECT_EQ(second->view()->window(), window);
    // The completion of second ran exactly once.
    EXPECT_EQ(std::count(log->begin(), log->end(), "second shown"), 1);

    // The first leaves with what stands above it.
    first->dismissWithEverythingAbove(false);
    // first and second both go in one immediate dismissal, leaving root's view alone in the
    // window.
    settle(0);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(window->subviews().size(), 1u);
}

TEST_F(Controllers, ChildrenPresentThroughTheirOutermostAncestor)
{
    auto page = make("page");
    auto navigation = std::make_shared<NavigationController>(page);
    root->presentViewController(navigation, false);
    settle(0);
    auto kit = make("kit");
    page->presentViewController(kit, false);
    settle(0);
    // A child's presentation goes through its navigation controller: that controller is the
    // recorded presenter, and the child also reports kit as presented.
    EXPECT_EQ(navigation->presentedViewController(), kit);
    EXPECT_EQ(page->presentedViewController(), kit);
    EXPECT_EQ(kit->presentingViewController(), navigation);
    // The visible controller is the presented one, not the stack's top.
    EXPECT_EQ(navigation->visibleViewController(), kit);
    EXPECT_EQ(page->presentingViewController(), root) << "a child answers its ancestor's presenter";

    // The page asks to close: it presents something, so that one goes first.
    page->dismissViewControllerAnimated(false);
    // The page presents kit, so kit is what goes, and root still presents the navigation
    // controller.
    settle(0);
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
    EXPECT_EQ(root->presentedViewController(), navigation);
    // Asked again, it presents nothing: the navigation controller that holds it is dismissed.
    page->dismissViewControllerAnimated(false);
    settle(0);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(Controllers, ChildContainmentCallsTheMoveHooks)
{
    // Local types: Child records its move hooks into a vector the test owns.
    struct Parent : ViewController {};
    struct Child : ViewController {
        std::vector<std::string>* events;
        void willMoveToParentViewController(const std::shared_ptr<ViewController>& p) override
        {
            events->push_back(p ? "will move in" : "will move out");
        }
        void didMoveToParentViewController(const std::shared_ptr<ViewController>& p) override
        {
            events->push_back(p ? "did move in" : "did move out");
        }
    };
    std::vector<std::string> events;
    auto parent = std::make_shared<Parent>();
    auto child = std::make_shared<Child>();
    // The vector is declared before the controllers, so it outlives them and the raw pointer stays
    // valid.
    child->events = &events;
    // addChildViewController itself sends the will-move hook with the parent, and the caller sends
    // did-move; on removal the caller sends will-move with null and removeFromParentViewController
    // sends did-move, as the expected events show.
    parent->addChildViewController(child);
    parent->view()->addSubview(child->view());
    child->didMoveToParentViewController(parent);
    EXPECT_EQ(child->parentViewController(), parent);
    EXPECT_EQ(parent->childViewControllers().size(), 1u);
    child->willMoveToParentViewController(nullptr);
    child->view()->removeFromSuperview();
    child->removeFromParentViewController();
    EXPECT_EQ(child->parentViewController(), nullptr);
    EXPECT_TRUE(parent->childViewControllers().empty());
    EXPECT_EQ(events, (std::vector<std::string>{"will move in", "did move in", "will move out", "did move out"}));
}

TEST_F(Controllers, NavigationPushAndPopChangeTheStackAtOnceAndAppearAfterTheTransition)
{
    auto first = make("first");
    auto navigation = std::make_shared<NavigationController>(first);
    window->setRootViewController(navigation);
    log->clear();
    auto second = make("second");
    // The stack changes inside the call, but only the will hooks run; the did hooks wait for the
    // 0.3 s transition.
    navigation->pushViewController(second, true);
    EXPECT_EQ(navigation->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{first, second}));
    EXPECT_EQ(navigation->topViewController(), second);
    EXPECT_EQ(second->navigationController(), navigation);
    EXPECT_EQ(second->parentViewController(), navigation);
    EXPECT_EQ(second->view()->superview(), navigation->view());
    // The covered controller's view is detached at once, not after the transition.
    EXPECT_EQ(first->view()->superview(), nullptr);
    // Children sit below a 44-point bar: on the 375 by 812 screen this test assumes, y is 44 and
    // height is 812 − 44 = 768.
    EXPECT_EQ(second->view()->frame(), Rect::make(0, 44, 375, 812 - 44)) << "below the bar";
    EXPECT_EQ(*log, (Events{"first willDisappear", "second load", "second willAppear"}));
    settle(0.3);
    EXPECT_EQ(*log, (Events{"first willDisappear", "second load", "second willAppear", "first didDisappear", "second didAppear"}));

    std::weak_ptr<ViewController> weak = second;
    second.reset();
    // After the reset the stack holds the only reference, which pop hands back.
    EXPECT_EQ(navigation->popViewControllerAnimated(false), weak.lock());
    settle(0);
    EXPECT_TRUE(weak.expired()) << "popped and released";
    // Popping is refused when only the root controller is left.
    EXPECT_EQ(navigation->popViewControllerAnimated(false), nullptr) << "the root stays";

    auto a = make("a");
    auto b = make("b");
    navigation->pushViewController(a, false);
    navigation->pushViewController(b, false);
    navigation->pushViewController(b, false); // already on the stack: refused
    EXPECT_EQ(navigation->viewControllers().size(), 3u);
    // popToRoot returns the removed controllers bottom first.
    EXPECT_EQ(navigation->popToRootViewControllerAnimated(false), (std::vector<std::shared_ptr<ViewController>>{a, b}));
    EXPECT_EQ(navigation->topViewController(), first);
    // Removed controllers are detached from the navigation controller.
    EXPECT_EQ(a->parentViewController(), nullptr);
    settle(0);
}

TEST_F(Controllers, NavigationBarShowsTheTopItem)
{
    auto page = make("page");
    auto navigation = std::make_shared<NavigationController>(page);
    window->setRootViewController(navigation);
    auto back = std::make_shared<Button>(Rect::make(0, 0, 44, 44));
    int taps = 0;
    back->addAction(ControlEvent::TouchUpInside, [&] { ++taps; });
    page->navigationItem()->setLeftBarButtonItem(std::make_shared<BarButtonItem>(back));
    page->setTitle("Title");
    EXPECT_EQ(back->superview(), navigation->navigationBar());
    // The left item sits 8 points in from the bar's leading edge.
    EXPECT_EQ(back->frame(), Rect::make(8, 0, 44, 44));
    EXPECT_EQ(navigation->titleLabel()->text(), "Title");
    // The tap at (20, 20) lands inside the button, which spans x 8 to 52 and y 0 to 44.
    EXPECT_TRUE(window->sendTap({20, 20}));
    EXPECT_EQ(taps, 1);

    navigation->setNavigationBarHidden(true);
    EXPECT_TRUE(navigation->navigationBar()->isHidden());
    EXPECT_EQ(page->view()->frame(), Screen::mainScreen().bounds());
    // With the bar hidden the same tap hits nothing that handles it, and the page fills the
    // screen.
    EXPECT_FALSE(window->sendTap({20, 20}));
}

TEST_F(Controllers, AlertActionDismissesThenRunsItsHandler)
{
    // An empty title with a message; only the message label should be made.
    auto alert = AlertController::alertControllerWithTitle("", "动作超时，再试一次吧", AlertControllerStyle::Alert);
    std::vector<std::string> handled;
    alert->addAction(AlertAction::actionWithTitle("重新认证", AlertActionStyle::Destructive, [&](const AlertAction& a) {
        handled.push_back(*a.title());
        // Checked inside the handler, so it proves the dismissal ended before the handler ran.
        EXPECT_EQ(root->presentedViewController(), nullptr) << "the alert is gone when the handler runs";
    }));
    root->presentViewController(alert, true);
    settle(0.3);
    EXPECT_EQ(alert->title(), "");
    EXPECT_EQ(alert->message(), "动作超时，再试一次吧");
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->style(), AlertActionStyle::Destructive);
    EXPECT_EQ(alert->titleLabel(), nullptr) << "an empty title shows no label";
    ASSERT_TRUE(alert->messageLabel());
    EXPECT_EQ(alert->messageLabel()->text(), "动作超时，再试一次吧");

    // With one action, index 1 does not exist and is refused.
    EXPECT_FALSE(alert->tapAction(1));
    // The user taps the button on screen.
    auto button = alert->actionButtons().at(0);
    // (10, 10) in the button's coordinates converted to window coordinates, so the tap goes
    // through hit testing like a real touch.
    const Point centre = button->convertPointToView({10, 10}, window.get());
    EXPECT_TRUE(window->sendTap(centre));
    // After one choice any further tap is refused, even of the same action.
    EXPECT_FALSE(alert->tapAction(0)) << "one choice per showing";
    EXPECT_TRUE(handled.empty()) << "not before the dismissal has ended";
    // The handler runs only once the 0.3 s dismissal has ended.
    settle(0.3);
    EXPECT_EQ(handled, (std::vector<std::string>{"重新认证"}));
}

TEST_F(Controllers, WindowsTrackTheKeyWindowAndItsRoot)
{
    EXPECT_EQ(Application::sharedApplication().keyWindow(), window);
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(root->view()->superview(), window);
    auto other = std::make_shared<Window>();
    // A newly shown window becomes key; hiding it gives key status back to the previous window.
    other->makeKeyAndVisible();
    EXPECT_EQ(Application::sharedApplication().keyWindow(), other);
    EXPECT_EQ(Application::sharedApplication().windows().size(), 2u);
    other->resignKeyAndHide();
    EXPECT_EQ(Application::sharedApplication().keyWindow(), window);

    auto replacement = make("replacement");
    // Replacing the root detaches the old view; the old root fully disappears before the new one
    // loads and appears, all within the call.
    window->setRootViewController(replacement);
    EXPECT_EQ(root->view()->superview(), nullptr);
    EXPECT_EQ(*log, (Events{"root willDisappear", "root didDisappear", "replacement load", "replacement willAppear",
                         "replacement didAppear"}));
}

TEST_F(Controllers, TabsShowOnlyTheSelectedControllerAndPassItAppearance)
{
    auto home = make("home");
    auto settings = make("settings");
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({home, settings});
    window->setRootViewController(tabs);
    EXPECT_EQ(home->view()->superview(), tabs->view());
    // Only the selected tab's view is loaded and installed.
    EXPECT_FALSE(settings->isViewLoaded());
    log->clear();
    tabs->setSelectedIndex(1);
    tabs->setSelectedIndex(7); // out of range: ignored
    EXPECT_EQ(tabs->selectedViewController(), settings);
    EXPECT_EQ(home->view()->superview(), nullptr);
    // Switching tabs logs the same interleaved order as other transitions, and the out-of-range
    // index left the selection at 1.
    EXPECT_EQ(*log, (Events{"home willDisappear", "settings load", "settings willAppear", "home didDisappear",
                         "settings didAppear"}));
    EXPECT_EQ(settings->parentViewController(), tabs);
}

TEST_F(Controllers, RefreshControlRefreshesOncePerPullUntilEnded)
{
    auto refresh = std::make_shared<RefreshControl>(Rect::make(0, 0, 375, 60));
    root->view()->addSubview(refresh);
    int pulls = 0;
    refresh->addAction(ControlEvent::ValueChanged, [&] { ++pulls; });
    // A pull that starts refreshing returns true and sends ValueChanged once.
    EXPECT_TRUE(refresh->pull());
    EXPECT_TRUE(refresh->isRefreshing());
    EXPECT_FALSE(refresh->pull()) << "already refreshing";
    refresh->endRefreshing();
    refresh->setHidden(true);
    // A hidden control does not start refreshing.
    EXPECT_FALSE(refresh->pull()) << "not on screen";
    refresh->setHidden(false);
    EXPECT_TRUE(refresh->pull());
    EXPECT_EQ(pulls, 2);

    auto bar = std::make_shared<ProgressView>(Rect::make(0, 0, 300, 2));
    // Filled width is progress clamped to 0 to 1 times the 300-point width: 0.4 gives 120, 1.5
    // clamps to 300, −1 to 0, and NaN also yields 0.
    const std::pair<double, double> cases[] = {{0.4, 120}, {1.5, 300}, {-1, 0}, {NAN, 0}};
    for (auto [value, filled] : cases) {
        bar->setProgress(value, true);
        EXPECT_DOUBLE_EQ(bar->filledRect().size.width, filled) << value;
    }
}
