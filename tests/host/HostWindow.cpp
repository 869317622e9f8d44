/*
 * Gives tests a real X11 top-level window for a plug-in's view: each HostWindow opens its own
 * display connection, then creates and maps a black window on it. Tests can count the window's
 * children, grab its pixels, or destroy it before the object ends. An error handler installed
 * during static initialisation counts X errors from any connection instead of letting the default
 * handler end the process. Both destroy and the destructor check window against 0, so the window
 * is destroyed only once; the destructor also closes the display.
 */
#include "HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

static Display* xDisplay (void* d) { return static_cast<Display*> (d); }

namespace
{
    // One counter for the whole process, incremented by countError for errors on any connection.
    int errorCount = 0;

    int countError (Display*, XErrorEvent*)
    {
        ++errorCount;
        // Returning lets the process carry on after an X error, where Xlib's default handler would
        // exit.
        return 0;
    }

    // Before main, so before the plug-in opens its own connection.
    [[maybe_unused]] const auto hostHandler = XSetErrorHandler (countError);
}

int HostWindow::errorsSeen()
{
    return errorCount;
}

void HostWindow::destroy()
{
    if (window == 0)
        return;

    XDestroyWindow (xDisplay (display), window);
    // The sync makes the server carry out the destruction now, so any errors it causes are counted
    // before destroy returns.
    XSync (xDisplay (display), False);
    // Zero tells the destructor and any later destroy call to skip the window.
    window = 0;
}

HostWindow::HostWindow (int width, int height)
    : display (XOpenDisplay (nullptr))
{
    auto* d = xDisplay (display);

    // With no display, window stays 0 and isValid reports false; the destructor then does nothing.
    if (d == nullptr)
        return;

    const auto screen = DefaultScreen (d);
    window = XCreateSimpleWindow (d, RootWindow (d, screen), 0, 0, (unsigned) width, (unsigned) height,
                                  0, BlackPixel (d, screen), BlackPixel (d, screen));
    XMapWindow (d, window);
    // The sync waits until the server has processed the create and map requests before a plug-in
    // is given the window.
    XSync (d, False);
}

HostWindow::~HostWindow()
{
    auto* d = xDisplay (display);

    if (d == nullptr)
        return;

    if (window != 0)
        XDestroyWindow (d, window);

    XCloseDisplay (d);
}

int HostWindow::numChildWindows() const
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    // A failed query returns -1, so a caller can tell that failure apart from a window with no
    // children.
    if (XQueryTree (xDisplay (display), window, &root, &parent, &children, &count) == 0)
        return -1;

    // Xlib allocates the children array and it must be freed; count stays valid after the free.
    if (children != nullptr)
        XFree (children);

    return (int) count;
}

std::vector<std::uint32_t> HostWindow::grab (int width, int height) const
{
    auto* d = xDisplay (display);
    // The sync flushes pending drawing so the image reflects every request sent so far.
    XSync (d, False);
    std::vector<std::uint32_t> pixels;

    // If XGetImage fails, the result is an empty vector and not width * height pixels.
    if (auto* image = XGetImage (d, window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
    {
        pixels.reserve ((size_t) (width * height));

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back ((std::uint32_t) XGetPixel (image, x, y) & 0xffffffu);

        XDestroyImage (image);
    }

    return pixels;
}
