/*
 * Tests the view and layer tree: colour parsing, subview and sublayer order, geometry conversion,
 * hit testing, label text sizing, button state fallbacks and taps, and named image lookup in a
 * bundle. Most tests build a small tree with makeView, change it step by step, and compare view
 * tags after each step, since the tags are what identify the views. The helpers tags and layerTags
 * read one parent in two ways, so a test can check that the subview list and the layer's sublayer
 * list stay in the same order. ViewTree keeps process-wide state (a generation counter and
 * observers), so a test that registers an observer removes it before it returns.
 */
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Graphics/Image.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/Color.hpp"
#include "Platform/UI/ImageView.hpp"
#include "Platform/UI/Label.hpp"
#include "Platform/UI/View.hpp"
#include "Platform/UI/ViewTree.hpp"
#include "Platform/UI/Window.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace ombrix;

namespace {

// Builds a view with no superview from the given frame and tag.
std::shared_ptr<View> makeView(double x, double y, double w, double h, int tag = 0)
{
    auto v = std::make_shared<View>(Rect::make(x, y, w, h));
    v->setTag(tag);
    return v;
}

// Gives subview tags in subview order, back to front: the last entry is the topmost view, the one
// that wins a hit test.
std::vector<int> tags(const View& v)
{
    std::vector<int> out;
    for (auto& s : v.subviews())
        out.push_back(s->tag());
    return out;
}

// Tags of the views whose layers are the parent's sublayers, in layer order (0 for plain layers).
std::vector<int> layerTags(const View& v)
{
    std::vector<int> out;
    for (auto& l : v.layer()->sublayers())
        out.push_back(l->owningView() ? l->owningView()->tag() : 0);
    return out;
}

} // namespace

// The leading # is optional. Three or four digits are doubled digit by digit, so "#F80" becomes
// 255, 136, 0. A fourth digit or fourth pair is alpha over 255, so 0x80 gives 128/255. Five or
// nine digits, an empty string and non-hex digits all give nullopt.
TEST(ColorValues, FromHexAcceptsTheUsualFormsOnly)
{
    struct Case {
        const char* text;
        std::optional<Color> expected;
    };
    const Case cases[] = {
        {"#0A233D", Color::fromRGB255(10, 35, 61)},
        {"ff8030", Color::fromRGB255(255, 128, 48)},
        {"#F80", Color::fromRGB255(255, 136, 0)},
        {"#00000080", Color(0, 0, 0, 128.0 / 255)},
        {"#FFF8", Color(1, 1, 1, 136.0 / 255)},
        {"", std::nullopt},
        {"#12345", std::nullopt},
        {"#GG0000", std::nullopt},
        {"#123456789", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Color::fromHex(c.text), c.expected) << c.text;
}

TEST(ColorValues, ComponentsAreClampedIntoTheUnitRange)
{
    // Each channel is clamped on its own: 1.5 and 2 become 1, -0.2 becomes 0, and NaN becomes 0.
    const Color c(1.5, -0.2, std::nan(""), 2);
    EXPECT_EQ(c, Color(1, 0, 0, 1));
}

TEST(ViewTreeOrder, SubviewsAndTheirLayersKeepOneOrder)
{
    struct Step {
        const char* name;
        std::function<void(View&, std::vector<std::shared_ptr<View>>&)> run;
        std::vector<int> expected;
    };
    // The steps share one root and one set of views and run in order, so each expected list
    // depends on every step before it. "add three" gives 1,2,3. Adding view 1 again moves it to
    // the end: 2,3,1. Inserting view 3 at index 99 clamps to the end and turns 3,2,1 into 2,1,3.
    // If you insert or reorder a step, recompute every expectation after it.
    const std::vector<Step> steps = {
        {"add three", [](View& root, auto& v) { for (auto& x : v) root.addSubview(x); }, {1, 2, 3}},
        {"adding again moves to the top", [](View& root, auto& v) { root.addSubview(v[0]); }, {2, 3, 1}},
        {"insert at 0", [](View& root, auto& v) { root.insertSubview(v[2], 0); }, {3, 2, 1}},
        {"insert beyond the end clamps", [](View& root, auto& v) { root.insertSubview(v[2], 99); }, {2, 1, 3}},
        {"bring to front", [](View& root, auto& v) { root.bringSubviewToFront(v[1]); }, {1, 3, 2}},
        {"send to back", [](View& root, auto& v) { root.sendSubviewToBack(v[1]); }, {2, 1, 3}},
        {"insert below a sibling", [](View& root, auto& v) { root.insertSubviewBelow(v[2], v[1]); }, {3, 2, 1}},
        {"insert above a sibling", [](View& root, auto& v) { root.insertSubviewAbove(v[2], v[0]); }, {2, 1, 3}},
        {"remove from superview", [](View&, auto& v) { v[0]->removeFromSuperview(); }, {2, 3}},
        {"removing twice is harmless", [](View&, auto& v) { v[0]->removeFromSuperview(); }, {2, 3}},
        {"an ancestor is refused", [](View& root, auto& v) { v[1]->addSubview(root.shared_from_this()); v[1]->addSubview(v[1]); }, {2, 3}},
    };
    auto root = makeView(0, 0, 100, 100);
    std::vector<std::shared_ptr<View>> views = {makeView(0, 0, 1, 1, 1), makeView(0, 0, 1, 1, 2), makeView(0, 0, 1, 1, 3)};
    for (const auto& step : steps) {
        // After each step both orders are checked, and every subview must point back at root. A
        // move that updates one list but not the other therefore fails at the step that caused it.
        step.run(*root, views);
        EXPECT_EQ(tags(*root), step.expected) << step.name;
        EXPECT_EQ(layerTags(*root), step.expected) << step.name;
        for (auto& s : root->subviews())
            EXPECT_EQ(s->superview(), root) << step.name;
    }
    // View 1 was removed twice and never added again, and the refused-ancestor step changed
    // nothing, so its superview link and its layer's superlayer link must both be cleared.
    EXPECT_EQ(views[0]->superview(), nullptr);
    EXPECT_EQ(views[0]->layer()->superlayer(), nullptr);
}

TEST(ViewTreeOrder, MovingToAnotherSuperviewLeavesTheFirst)
{
    auto a = makeView(0, 0, 10, 10);
    auto b = makeView(0, 0, 10, 10);
    auto child = makeView(0, 0, 1, 1, 7);
    a->addSubview(child);
    // The child is added to b without first being removed from a, so the move itself must detach
    // it from a, as a subview and as a sublayer.
    b->addSubview(child);
    EXPECT_TRUE(a->subviews().empty());
    EXPECT_TRUE(a->layer()->sublayers().empty());
    EXPECT_EQ(child->superview(), b);
    EXPECT_EQ(child->layer()->superlayer(), b->layer());
}

TEST(ViewTreeOrder, PlainSublayersMixWithSubviewLayers)
{
    auto root = makeView(0, 0, 100, 100);
    auto first = makeView(0, 0, 1, 1, 1);
    root->addSubview(first);
    auto plain = std::make_shared<Layer>();
    root->layer()->addSublayer(plain);
    auto second = makeView(0, 0, 1, 1, 2);
    root->addSubview(second);
    // The plain layer sits between the two view layers because addSubview appends the view's layer
    // after every existing sublayer, plain ones included.
    EXPECT_EQ(layerTags(*root), (std::vector<int>{1, 0, 2}));
    // Inserting a view below a sibling puts its layer right below the sibling's, above the plain one.
    auto third = makeView(0, 0, 1, 1, 3);
    root->insertSubviewBelow(third, second);
    EXPECT_EQ(layerTags(*root), (std::vector<int>{1, 0, 3, 2}));
    // Removing a view's layer removes the view.
    second->layer()->removeFromSuperlayer();
    // Removing at the layer level also takes the owning view out of subviews, so the two lists
    // cannot drift apart.
    EXPECT_EQ(tags(*root), (std::vector<int>{1, 3}));
    plain->removeFromSuperlayer();
    EXPECT_EQ(layerTags(*root), (std::vector<int>{1, 3}));
}

TEST(ViewTreeOrder, SublayersAddedAgainMoveToTheTop)
{
    auto root = std::make_shared<Layer>();
    auto a = std::make_shared<Layer>();
    auto b = std::make_shared<Layer>();
    root->addSublayer(a);
    root->addSublayer(b);
    // Adding a again, while it is already a sublayer, moves it to the end instead of duplicating
    // it, which leaves b, a.
    root->addSublayer(a);
    ASSERT_EQ(root->sublayers().size(), 2u);
    EXPECT_EQ(root->sublayers()[0], b);
    EXPECT_EQ(root->sublayers()[1], a);
    a->addSublayer(root); // a cycle: refused
    EXPECT_TRUE(a->sublayers().empty());
}

TEST(ViewTreeOrder, EveryChangeMovesTheTreeGeneration)
{
    auto v = makeView(0, 0, 10, 10);
    int told = 0;
    // The observer captures told by reference, and ViewTree's observer list is static, so it must
    // be removed before told goes out of scope at the end of the test.
    const auto id = ViewTree::addObserver([&] { ++told; });
    const std::vector<std::function<void()>> changes = {
        [&] { v->setFrame(Rect::make(1, 1, 5, 5)); },
        [&] { v->setBackgroundColor(Color::redColor()); },
        [&] { v->setHidden(true); },
        [&] { v->setAlpha(0.5); },
        [&] { v->addSubview(makeView(0, 0, 1, 1)); },
        [&] { v->subviews().front()->removeFromSuperview(); },
        [&] { v->layer()->setCornerRadius(3); },
    };
    // Each change is compared with its own before-values, so a change that fails to bump the
    // generation or to notify is reported by its index. The removal step takes the subview that
    // the step before it added, so those two must stay in that order.
    for (size_t i = 0; i < changes.size(); ++i) {
        const auto before = ViewTree::generation();
        const int toldBefore = told;
        changes[i]();
        EXPECT_GT(ViewTree::generation(), before) << "change " << i;
        EXPECT_GT(told, toldBefore) << "change " << i;
    }
    ViewTree::removeObserver(id);
}

TEST(ViewGeometry, FrameCentreAndBoundsFollowTheAnchorPoint)
{
    // The anchor point defaults to the centre. Frame (10,20,100,50) gives centre (10+50, 20+25) =
    // (60,45), and the bounds keep the size with a zero origin.
    auto v = makeView(10, 20, 100, 50);
    EXPECT_EQ(v->center(), (Point{60, 45}));
    EXPECT_EQ(v->bounds(), Rect::make(0, 0, 100, 50));
    // Moving the centre to (100,100) puts the origin at (100-50, 100-25) = (50,75).
    v->setCenter({100, 100});
    EXPECT_EQ(v->frame(), Rect::make(50, 75, 100, 50));
    // With anchor (0,0), the same point (100,100) now marks the top-left corner, so the frame
    // moves even though the centre was not set again.
    v->layer()->setAnchorPoint({0, 0});
    EXPECT_EQ(v->frame(), Rect::make(100, 100, 100, 50));
}

TEST(ViewGeometry, PointsConvertBetweenViewsOfOneTree)
{
    auto root = makeView(0, 0, 375, 812);
    auto card = makeView(16, 244, 343, 194);
    auto button = makeView(171.5, 138, 171.5, 56);
    auto other = makeView(100, 100, 10, 10);
    root->addSubview(card);
    card->addSubview(button);
    root->addSubview(other);
    // The button's origin in the top view's coordinates is the card origin plus the button origin:
    // (16+171.5, 244+138) = (187.5, 382).
    EXPECT_EQ(button->convertPointToView({0, 0}, nullptr), (Point{187.5, 382}));
    // In other's coordinates this is (1+187.5-100, 2+382-100) = (88.5, 284). The From-direction
    // call on the next line must give the same point.
    EXPECT_EQ(button->convertPointToView({1, 2}, other.get()), (Point{88.5, 284}));
    EXPECT_EQ(other->convertPointFromView({1, 2}, button.get()), (Point{88.5, 284}));
    EXPECT_EQ(card->convertRectFromView(Rect::make(0, 0, 5, 5), button.get()), Rect::make(171.5, 138, 5, 5));
    // A scrolled superview (bounds origin moved) shifts what lies inside it.
    card->setBounds(Rect::make(0, 10, 343, 194));
    // A bounds origin of y 10 on the card moves everything inside it up by 10: 382 - 10 = 372.
    EXPECT_EQ(button->convertPointToView({0, 0}, nullptr), (Point{187.5, 372}));
}

TEST(ViewHitTest, FindsTheTopmostViewThatTakesThePoint)
{
    // Tags 1 to 4 are the answers hitTest should give, and a case expecting 0 means hitTest
    // returned null.
    auto root = makeView(0, 0, 300, 300, 1);
    auto back = makeView(0, 0, 200, 200, 2);
    auto front = makeView(100, 100, 100, 100, 3);
    auto inner = makeView(10, 10, 20, 20, 4);
    root->addSubview(back);
    root->addSubview(front);
    front->addSubview(inner);

    struct Case {
        const char* name;
        std::function<void()> setup;
        Point point;
        int expectedTag; // 0: nothing
    };
    // In "a subview outside its parent's bounds", inner moves to x 120 inside front, which is only
    // 100 wide. In root coordinates inner now covers x 220..240, y 100..120. The point (225,105)
    // lies on inner but outside front, so hit testing does not descend into front and root takes
    // the point. In the label case, the label covers (105,105) but is skipped, so front itself is
    // returned.
    const std::vector<Case> cases = {
        {"front covers back", [] {}, {150, 150}, 3},
        {"back where front is not", [] {}, {50, 50}, 2},
        {"inner view of front", [] {}, {115, 115}, 4},
        {"root outside its subviews", [] {}, {250, 20}, 1},
        {"outside the root", [] {}, {301, 10}, 0},
        {"hidden front lets back take it", [&] { front->setHidden(true); }, {150, 150}, 2},
        {"transparent front lets back take it", [&] { front->setAlpha(0.005); }, {150, 150}, 2},
        {"front without interaction lets back take it", [&] { front->setUserInteractionEnabled(false); }, {150, 150}, 2},
        {"a subview outside its parent's bounds is not reached", [&] { inner->setFrame(Rect::make(120, 0, 20, 20)); }, {225, 105}, 1},
        {"a label takes no taps", [&] { auto l = std::make_shared<Label>(Rect::make(0, 0, 50, 50)); l->setTag(9); front->addSubview(l); }, {105, 105}, 3},
    };
    for (const auto& c : cases) {
        // Front's flags and inner's frame are reset before every setup, so each case starts from
        // the same tree. The label added in the last case stays, but no case follows it.
        front->setHidden(false);
        front->setAlpha(1);
        front->setUserInteractionEnabled(true);
        inner->setFrame(Rect::make(10, 10, 20, 20));
        c.setup();
        auto hit = root->hitTest(c.point);
        EXPECT_EQ(hit ? hit->tag() : 0, c.expectedTag) << c.name;
    }
}

TEST(LabelText, EstimateWrapsAndLimitsLines)
{
    const Font f = Font::systemFontOfSize(20);
    // Four wide characters: 80 points, one line of 24.
    EXPECT_EQ(Label::estimateText("眨眨眼睛", f, 1e9, 1), (Size{80, 24}));
    // Wrapped within 50 points: two per line.
    EXPECT_EQ(Label::estimateText("眨眨眼睛", f, 50, 0), (Size{40, 48}));
    // A line limit of 1 cuts the wrapped text to one 24-point line. The limit 0 in the check above
    // allowed both lines.
    EXPECT_EQ(Label::estimateText("眨眨眼睛", f, 50, 1), (Size{40, 24}));
    EXPECT_EQ(Label::estimateText("ab\ncd", f, 1e9, 0), (Size{22, 48}));
}

TEST(LabelText, ShrinksToFitItsWidthNoFurtherThanTheMinimumScale)
{
    auto label = std::make_shared<Label>(Rect::make(0, 0, 100, 30));
    label->setFont(Font::systemFontOfSize(20));
    label->setText("眨眨眼睛眨眨眼睛"); // 160 points at 20
    // fittedFont returns the font unchanged until setAdjustsFontSizeToFitWidth is turned on.
    EXPECT_EQ(label->fittedFont().pointSize(), 20) << "no shrinking unless asked";
    label->setAdjustsFontSizeToFitWidth(true);
    // 160 points of text in a 100-point width scales by 100/160 = 0.625, and 20 × 0.625 = 12.5.
    EXPECT_DOUBLE_EQ(label->fittedFont().pointSize(), 12.5);
    label->setMinimumScaleFactor(0.8);
    // A minimum scale of 0.8 stops shrinking at 20 × 0.8 = 16, above the 12.5 the width alone
    // would give.
    EXPECT_DOUBLE_EQ(label->fittedFont().pointSize(), 16);
    label->setMinimumScaleFactor(18); // out of range: taken as 1, no shrinking
    EXPECT_DOUBLE_EQ(label->fittedFont().pointSize(), 20);
}

TEST(LabelText, MeasurerHookReplacesTheEstimate)
{
    // The measurer is static and shared by every Label, so it is reset to nullptr in this same
    // test. The fake returns the byte count as width, so "abc" gives {3, 7}.
    Label::setTextMeasurer([](const std::string& text, const Font&, double, int) { return Size{double(text.size()), 7}; });
    auto label = std::make_shared<Label>();
    label->setText("abc");
    label->sizeToFit();
    EXPECT_EQ(label->frame().size, (Size{3, 7}));
    Label::setTextMeasurer(nullptr);
    // With no text, sizeToFit shrinks the frame to zero, even with the built-in estimate back in
    // place.
    label->setText(std::nullopt);
    label->sizeToFit();
    EXPECT_EQ(label->frame().size, (Size{0, 0}));
}

namespace {

ImageRef solidImage(int w, int h)
{
    // Every byte is 255, with 4 bytes per pixel and no row padding: bytes per row is w × 4 and the
    // buffer holds w × h × 4 bytes.
    return Image::make(w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255), size_t(w) * 4);
}

} // namespace

TEST(ButtonState, PerStateValuesFallBackToNormal)
{
    auto button = std::make_shared<Button>(Rect::make(0, 0, 44, 44));
    auto normal = solidImage(2, 2);
    auto selected = solidImage(3, 3);
    // Only Normal and Selected carry titles and images, and Disabled carries only a title colour,
    // so every other lookup below goes through the fallback.
    button->setTitle("Go", ControlState::Normal);
    button->setTitle("Stop", ControlState::Selected);
    button->setImage(normal, ControlState::Normal);
    button->setImage(selected, ControlState::Selected);
    button->setTitleColor(Color::redColor(), ControlState::Disabled);

    EXPECT_EQ(button->currentTitle(), "Go");
    EXPECT_EQ(button->titleLabel()->text(), "Go");
    button->setSelected(true);
    EXPECT_EQ(button->currentTitle(), "Stop");
    EXPECT_EQ(button->currentImage(), selected);
    EXPECT_EQ(button->imageView()->image(), selected);
    button->setHighlighted(true); // selected | highlighted: no own value, the selected one
    EXPECT_EQ(button->currentTitle(), "Stop");
    button->setSelected(false);
    EXPECT_EQ(button->currentTitle(), "Go") << "highlighted alone falls back to normal";
    button->setHighlighted(false);
    button->setEnabled(false);
    EXPECT_EQ(button->currentTitleColor(), Color::redColor());
    EXPECT_EQ(button->currentImage(), normal);
    // Asking for a state with no title of its own returns Normal's title rather than nothing.
    EXPECT_EQ(button->titleForState(ControlState::Highlighted), "Go");
}

TEST(ButtonState, ImageAndTitleSitInTheContentRectangle)
{
    auto button = std::make_shared<Button>(Rect::make(0, 0, 44, 44));
    button->setImage(solidImage(20, 10), ControlState::Normal);
    // The image is centred in the 44 by 44 button: (44-20)/2 = 12 and (44-10)/2 = 17.
    EXPECT_EQ(button->imageView()->frame(), Rect::make(12, 17, 20, 10));
    button->setContentHorizontalAlignment(ContentHorizontalAlignment::Left);
    button->setImageEdgeInsets(EdgeInsets{0, -1.5, 0, 0});
    // Left alignment puts the image at x 0, and the left inset of -1.5 moves it 1.5 points further
    // left. y stays centred at 17.
    EXPECT_EQ(button->imageView()->frame(), Rect::make(-1.5, 17, 20, 10));
    // With no title set, the title label is hidden.
    EXPECT_TRUE(button->titleLabel()->isHidden());
}

TEST(ButtonTap, RunsActionsOnlyWhenEnabledVisibleAndInteractive)
{
    auto root = makeView(0, 0, 100, 100);
    auto button = std::make_shared<Button>(Rect::make(10, 10, 44, 44));
    root->addSubview(button);
    int taps = 0;
    button->addAction(ControlEvent::TouchUpInside, [&] { ++taps; });
    // This ValueChanged action must never fire on a tap: it adds 100, so any case where it ran
    // would show a count of 101.
    const auto otherId = button->addAction(ControlEvent::ValueChanged, [&] { taps += 100; });

    struct Case {
        const char* name;
        std::function<void()> setup;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"plain", [] {}, true},
        {"disabled", [&] { button->setEnabled(false); }, false},
        {"hidden", [&] { button->setHidden(true); }, false},
        {"superview hidden", [&] { root->setHidden(true); }, false},
        {"transparent", [&] { button->setAlpha(0); }, false},
        {"superview not interactive", [&] { root->setUserInteractionEnabled(false); }, false},
        {"selected still taps", [&] { button->setSelected(true); }, true},
    };
    // Every flag is reset before each case, and taps is zeroed after setup so that only the tap is
    // counted. tap() returns whether the actions ran, and the count must agree with it.
    for (const auto& c : cases) {
        button->setEnabled(true);
        button->setHidden(false);
        button->setAlpha(1);
        button->setSelected(false);
        root->setHidden(false);
        root->setUserInteractionEnabled(true);
        c.setup();
        taps = 0;
        EXPECT_EQ(button->tap(), c.runs) << c.name;
        EXPECT_EQ(taps, c.runs ? 1 : 0) << c.name;
    }
    // The last case left taps at 1. With the ValueChanged action removed, sending that event must
    // leave it at 1.
    button->removeAction(otherId);
    button->sendActionsForControlEvents(ControlEvent::ValueChanged);
    EXPECT_EQ(taps, 1);
}

TEST(ButtonTap, WindowTapOnTheTitleReachesTheButton)
{
    auto window = std::make_shared<Window>(Rect::make(0, 0, 375, 667));
    auto button = std::make_shared<Button>(Rect::make(16, 32, 44, 44));
    button->setTitle("X", ControlState::Normal);
    window->addSubview(button);
    int taps = 0;
    button->addAction(ControlEvent::TouchUpInside, [&] { ++taps; });
    // The title label lies inside the button, so this is where a touch on the title lands in
    // window coordinates.
    const Point onTitle = button->titleLabel()->convertPointToView({1, 1}, window.get());
    // hitTest returns the button, not its title label, because labels take no taps. That is how
    // sendTap reaches the button's action.
    EXPECT_EQ(window->hitTest(onTitle), button);
    EXPECT_TRUE(window->sendTap(onTitle));
    // sendTap returns false where no control is hit, and that tap adds nothing to taps.
    EXPECT_FALSE(window->sendTap({200, 300})) << "no control there";
    EXPECT_EQ(taps, 1);
}

TEST(ImageViews, NamedLookupsRefusePathsAndFindPlainNames)
{
    // The process id in the folder name keeps concurrent test runs from writing into each other's
    // folder.
    const auto dir = std::filesystem::temp_directory_path() / ("ombrix_ui_images_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    auto png = ImageIO::encodePNG(*solidImage(4, 4));
    ASSERT_TRUE(png);
    // The same 4 by 4 PNG is written at the bundle's top level and in a subfolder. The refusals
    // below therefore come from the name itself, not from a missing file.
    for (auto path : {dir / "icon.png", dir / "sub" / "deep.png"}) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    }
    auto bundle = Bundle::bundleWithPath(dir.string());
    ASSERT_TRUE(bundle);
    // A name is found both with and without its .png extension.
    EXPECT_TRUE(Image::named("icon", bundle));
    EXPECT_TRUE(Image::named("icon.png", bundle));
    // Names with a slash, a backslash, a parent reference or an absolute path are refused,
    // including sub/deep, which does exist on disk.
    for (const char* refused : {"sub/deep", "../icon", "..", "sub\\deep", "/etc/passwd"})
        EXPECT_FALSE(Image::named(refused, bundle)) << refused;
    // A null bundle finds nothing.
    EXPECT_FALSE(Image::named("icon", nullptr));

    auto view = std::make_shared<ImageView>(Image::named("icon", bundle));
    // The image view takes the image's size, 4 by 4, and puts the image into its layer's contents.
    EXPECT_EQ(view->frame(), Rect::make(0, 0, 4, 4));
    EXPECT_EQ(view->layer()->contents(), view->image());
    view->setContentMode(ContentMode::ScaleAspectFill);
    // The content mode is mirrored as the layer's contents gravity.
    EXPECT_EQ(view->layer()->contentsGravity(), ContentMode::ScaleAspectFill);
    std::filesystem::remove_all(dir);
}
