/*
 * Reads the web view's state afresh on each call through a weak reference, so nothing here has to
 * be updated as engine events arrive.
 */
#include "Classes/OBShownDocument.hpp"

std::optional<OBShownDocument::Document> OBShownDocument::alive() const
{
    auto web = web_.lock();
    if (!web || !web->committedURL() || web->isWebContentProcessTerminated())
        return std::nullopt;
    return Document{*web->committedURL(), web->navigationGeneration()};
}

bool OBShownDocument::navigationAwayUnderWay() const
{
    auto web = web_.lock();
    return web && web->isMainFrameNavigationUnderWay();
}
