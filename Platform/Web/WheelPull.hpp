#pragma once
// WheelPull: decides when a person scrolling up past a page's top pulls its refresh control. The
// web view hands it every scroll the window host reports (before the engine has it) and the
// engine's word on each scroll that nothing in the page took: no scroller or frame moved and no
// listener prevented it, so the engine handed it back. It knows no engine and no page.
//
//   WheelPull pull([&] { refresh->pull(); });
//   pull.scrolled(7, {.deltaY = -1});   // a notch up, as the host reports it
//   pull.notTaken(7);                    // the engine handed it back
//   ...                                  // three such notches, then the wheel rests: pulled
//
// The rules:
//   - A scroll counts when it is mainly vertical and upwards (|deltaY| > |deltaX|, deltaY < 0),
//     made with no modifier key held (Ctrl zooms, Shift turns the wheel sideways, Alt and the
//     others mean something else) and while no script dialog shows, and the word that nothing took
//     it comes within kAnswerSeconds: a word that comes after the scroll's moment has passed (the
//     page was held, by a dialog or a long script) counts for nothing. The deadline is longer
//     than the pull's second because a loaded machine's engine answers late.
//   - The count starts again at a plain downward scroll, and when the page took a counting scroll
//     (the engine answers in order: a later scroll handed back first means the page used the
//     earlier one), and at reset() (a reload key, a new document).
//   - Sideways scrolls, scrolls with a modifier held and scrolls during a dialog neither count nor
//     start the count again.
//   - kPullNotches counted within kPullSeconds make a pull, which takes effect once no scroll has
//     come for the rest time (every further scroll waits again, a plain scroll down lets it go),
//     as a person lets go of a pull.
//
// Time is the platform clock's; the rest is a main-loop timer. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace ombrix {

class WheelPull {
public:
    static constexpr double kPullNotches = 3;
    static constexpr double kPullSeconds = 1.0;
    static constexpr double kPullRestSeconds = 0.3;
    static constexpr double kAnswerSeconds = 3.0;

    struct Scroll {
        double deltaX = 0; // wheel notches, as the widget scrolls (negative deltaY upwards)
        double deltaY = 0;
        bool modified = false;     // a modifier key was held
        bool dialogShown = false;  // a script dialog showed over the page
    };

    // `pulled` runs when a pull takes effect, `restSeconds` after the last scroll.
    explicit WheelPull(std::function<void()> pulled, double restSeconds = kPullRestSeconds);
    ~WheelPull();
    WheelPull(const WheelPull&) = delete;
    WheelPull& operator=(const WheelPull&) = delete;

    // A person's scroll, numbered by its reporter.
    void scrolled(std::uint64_t id, const Scroll& scroll);
    // The engine handed scroll `id` back: nothing in the page took it.
    void notTaken(std::uint64_t id);
    // Forgets every scroll and lets a waiting pull go.
    void reset();
    // A counted pull waits for the wheel to rest.
    bool isWaitingForRest() const { return waiting_; }

private:
    struct Step {
        std::uint64_t id;
        double at;
        double notches;
    };
    void count(const Step& step);
    void wait();
    void letGo();

    std::function<void()> pulled_;
    double restSeconds_;
    std::vector<Step> asked_;   // counting scrolls awaiting the engine's word, oldest first
    std::vector<Step> counted_; // scrolls the page left, within the last kPullSeconds
    bool waiting_ = false;
    std::uint64_t restToken_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace ombrix
