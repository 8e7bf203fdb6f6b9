#pragma once
// A click as a person's arrives: xdotool moves the X pointer and presses and releases its first
// button, and the X server hands the events to the window under it. Only the suites that run a
// GTK window include this, so the support library itself stays free of GTK.

#include <gtk/gtk.h>

#include <string>

namespace ombrix::test {

// Clicks at (x, y) of `widget`'s window, in its pixels. Synchronous: the X server queues the
// events and the caller's main loop delivers them afterwards.
inline bool xClick(GtkWidget* widget, double x, double y)
{
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
    const std::string mx = std::to_string(ox + static_cast<int>(x)), my = std::to_string(oy + static_cast<int>(y));
    gchar* argv[] = {const_cast<gchar*>("xdotool"), const_cast<gchar*>("mousemove"), const_cast<gchar*>(mx.c_str()),
                     const_cast<gchar*>(my.c_str()), const_cast<gchar*>("click"), const_cast<gchar*>("1"), nullptr};
    GError* error = nullptr;
    gint status = -1;
    const gboolean ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                                      &status, &error);
    if (error)
        g_error_free(error);
    return ran && status == 0;
}

} // namespace ombrix::test
