#pragma once

#include <X11/Xlib.h>

/** Xvfb runs without a window manager, so the ICCCM and EWMH atoms that a
    window manager creates on every desktop do not exist yet. The framework only
    looks them up and would then set window properties named by atom 0, which
    the server rejects. This creates them, as a window manager would, and keeps
    the connection open so that the server does not reset and drop them. */
class WindowManagerAtoms
{
public:
    WindowManagerAtoms()
    {
        if (display == nullptr)
            return;

        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                                  "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                                  "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_SKIP_TASKBAR" })
            XInternAtom (display, name, False);

        XSync (display, False);
    }

    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

private:
    Display* display = XOpenDisplay (nullptr);

    WindowManagerAtoms (const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator= (const WindowManagerAtoms&) = delete;
};
