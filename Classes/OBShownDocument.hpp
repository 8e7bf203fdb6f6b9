#pragma once
// OBShownDocument: the life of the document that a container's web view shows, in the one place
// that the page's requests ask. The engine's events keep it (the web view updates what they say
// before the container hears of them):
//   - which document it is: the main-frame URL it was committed with and the count of commits,
//     so that a reload or a second visit of the same URL is another document; none before the
//     first commit;
//   - whether its web process ended: the page is blank until the next commit, and neither speaks
//     nor hears;
//   - whether a main-frame navigation away from it is under way: from the engine's start of it
//     until it commits, fails or is cancelled. A same-document step of the page (pushState,
//     replaceState, a fragment, back and forward between such entries) is none, though it moves
//     the web view's URL; so is a navigation that its policy or the page's beforeunload kept from
//     starting.
//
//   const OBShownDocument& shown = container->shownDocument();
//   if (auto document = shown.alive(); document && !shown.navigationAwayUnderWay()) ...
//
// Main thread only.

#include "Platform/Web/WebView.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class OBShownDocument {
public:
    struct Document {
        std::string url;
        std::uint64_t generation = 0;
        bool operator==(const Document&) const = default;
    };

    OBShownDocument() = default;
    explicit OBShownDocument(std::weak_ptr<ombrix::WebView> web) : web_(std::move(web)) {}

    // The document committed last, while its web process runs; nullopt otherwise.
    std::optional<Document> alive() const;
    bool navigationAwayUnderWay() const;

private:
    std::weak_ptr<ombrix::WebView> web_;
};
