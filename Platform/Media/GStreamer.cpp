/*
 * Initialises GStreamer at most once per process and tells whether a named element factory is
 * installed, initialising first so that the element registry is loaded.
 */
#include "Platform/Media/GStreamer.hpp"

#include "Platform/Foundation/Log.hpp"

#include <gst/gst.h>

#include <mutex>

namespace ombrix {

bool GStreamer::initialize()
{
    static std::once_flag once;
    static bool initialized = false;
    // call_once runs gst_init_check once even when several threads call first; a failure is stored
    // as well, so later calls return false without trying again.
    std::call_once(once, [] {
        GError* error = nullptr;
        initialized = gst_init_check(nullptr, nullptr, &error);
        if (!initialized) {
            OB_NSLOG("GStreamer could not be initialised: %s", error ? error->message : "unknown error");
            g_clear_error(&error);
        }
    });
    return initialized;
}

bool GStreamer::hasElement(const std::string& factoryName)
{
    if (!initialize())
        return false;
    GstElementFactory* factory = gst_element_factory_find(factoryName.c_str());
    if (!factory)
        return false;
    // The factory lookup returns a reference; it is dropped at once because only whether the
    // factory exists matters.
    gst_object_unref(factory);
    return true;
}

} // namespace ombrix
