#pragma once

#include <cstdint>
#include <vector>

/** A top-level X11 window of the host, for a plug-in to embed its view in.
    Kept apart from the tests because Xlib's macros collide with GoogleTest. */
class HostWindow
{
public:
    HostWindow (int width, int height);
    ~HostWindow();

    bool isValid() const { return display != nullptr && window != 0; }
    unsigned long getWindow() const { return window; }

    int numChildWindows() const;

    /** Destroys the window now, with whatever the plug-in put inside it, as a
        host that tears down its window before it calls IPlugView::removed(). */
    void destroy();

    /** X errors this process's error handler has seen, on any connection. The
        handler is installed before any plug-in runs, as a GTK host's is; GDK's
        ends the host on an error it did not expect, this one counts it. */
    static int errorsSeen();

    /** The window's pixels as 0xRRGGBB, row by row, as the screen shows them. */
    std::vector<std::uint32_t> grab (int width, int height) const;

private:
    void* display = nullptr;
    unsigned long window = 0;

    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;
};
