#pragma once
// Input as a person's arrives: xdotool moves the X pointer, presses and releases its buttons (the
// first for a click, 4 and 5 for the wheel's notches up and down) or types keys, and the X server
// hands the events to the window under the pointer. Only the suites that run a GTK window include
// this, so the support library itself stays free of GTK.

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace ombrix::test {

// Runs xdotool with `args`; true when it ran and succeeded.
inline bool xdotool(const std::vector<std::string>& args)
{
    std::vector<gchar*> argv{const_cast<gchar*>("xdotool")};
    for (const auto& a : args)
        argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    gint status = -1;
    const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                      nullptr, &status, &error);
    if (error)
        g_error_free(error);
    return ran && status == 0;
}

// Presses and releases `button` `times` times at (x, y) of `widget`'s window, in its pixels.
// Synchronous: the X server queues the events and the caller's main loop delivers them afterwards.
inline bool xButton(GtkWidget* widget, double x, double y, int button, int times = 1)
{
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
    return xdotool({"mousemove", std::to_string(ox + static_cast<int>(x)), std::to_string(oy + static_cast<int>(y)),
                    "click", "--repeat", std::to_string(times), "--delay", "40", std::to_string(button)});
}

inline bool xClick(GtkWidget* widget, double x, double y) { return xButton(widget, x, y, 1); }

// Wheel notches at (x, y): negative upwards (button 4), positive downwards (button 5).
inline bool xWheel(GtkWidget* widget, double x, double y, int notches)
{
    return notches == 0 || xButton(widget, x, y, notches < 0 ? 4 : 5, notches < 0 ? -notches : notches);
}

// Types a key combination ("F5", "ctrl+r") to the window that has the X input focus.
inline bool xKey(const std::string& keys) { return xdotool({"key", keys}); }

} // namespace ombrix::test
