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

// Presses and releases `button` `times` times at (x, y) of `widget`'s window, in its pixels,
// with the modifier key `modifier` ("shift", "ctrl") held down meanwhile when one is given.
// Synchronous: the X server queues the events and the caller's main loop delivers them afterwards.
inline bool xButton(GtkWidget* widget, double x, double y, int button, int times = 1, const std::string& modifier = {})
{
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
    std::vector<std::string> args;
    if (!modifier.empty())
        args = {"keydown", modifier};
    for (const std::string& a : {std::string("mousemove"), std::to_string(ox + static_cast<int>(x)),
                                 std::to_string(oy + static_cast<int>(y)), std::string("click"), std::string("--repeat"),
                                 std::to_string(times), std::string("--delay"), std::string("40"), std::to_string(button)})
        args.push_back(a);
    if (!modifier.empty()) {
        args.push_back("keyup");
        args.push_back(modifier);
    }
    return xdotool(args);
}

inline bool xClick(GtkWidget* widget, double x, double y) { return xButton(widget, x, y, 1); }

// Moves the X pointer to (x, y) of `widget`'s window, pressing nothing. Without a window manager
// the X server gives the keyboard to the window under the pointer.
inline bool xMove(GtkWidget* widget, double x, double y)
{
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
    return xdotool({"mousemove", std::to_string(ox + static_cast<int>(x)), std::to_string(oy + static_cast<int>(y))});
}

// Wheel notches at (x, y): negative upwards (button 4), positive downwards (button 5), with
// `modifier` held when given (Shift with the wheel scrolls sideways). A tilt wheel's notches are
// buttons 6 (left) and 7 (right): xButton.
inline bool xWheel(GtkWidget* widget, double x, double y, int notches, const std::string& modifier = {})
{
    return notches == 0 || xButton(widget, x, y, notches < 0 ? 4 : 5, notches < 0 ? -notches : notches, modifier);
}

// Types a key combination ("F5", "ctrl+r") to the window that has the X input focus.
inline bool xKey(const std::string& keys) { return xdotool({"key", keys}); }

// Types text, key by key, to the window that has the X input focus.
inline bool xType(const std::string& text) { return xdotool({"type", "--delay", "30", text}); }

} // namespace ombrix::test
