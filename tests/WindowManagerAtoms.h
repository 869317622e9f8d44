#pragma once

/** Xvfb runs without a window manager, so the ICCCM and EWMH atoms that a
    window manager creates on every desktop do not exist yet. The framework only
    looks them up and would then set window properties named by atom 0, which
    the server rejects. This creates them, as a window manager would, and keeps
    its connection open so that the server does not reset and drop them. */
class WindowManagerAtoms
{
public:
    WindowManagerAtoms();
    ~WindowManagerAtoms();

private:
    void* display = nullptr;

    WindowManagerAtoms (const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator= (const WindowManagerAtoms&) = delete;
};
