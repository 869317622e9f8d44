/*
 * Opens its own X connection, interns the window-manager atoms on it and holds the connection
 * until destruction; with no display the constructor returns early and the destructor closes
 * nothing.
 */
#include "WindowManagerAtoms.h"

#include <X11/Xlib.h>

#include <initializer_list>

WindowManagerAtoms::WindowManagerAtoms()
    : display (XOpenDisplay (nullptr))
{
    auto* d = static_cast<Display*> (display);

    if (d == nullptr)
        return;

    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                              "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                              "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_SKIP_TASKBAR" })
        XInternAtom (d, name, False);

    // XSync waits until the server has created every atom before the constructor returns.
    XSync (d, False);
}

WindowManagerAtoms::~WindowManagerAtoms()
{
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));
}
