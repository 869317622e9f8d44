// The bundle's editor in a real X11 window, driven the way a Linux host drives
// it: IPlugView attached to a host window, the host's run loop serving the
// plug-in's file descriptors, the frame answering resize requests.

#include "HostFixture.h"
#include "HostWindow.h"

#include "pluginterfaces/gui/iplugview.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace Steinberg;

namespace
{
    /** The host side of Linux::IRunLoop: polls the plug-in's descriptors and
        fires its timers on the calling thread, which is the host's UI thread. */
    class RunLoop final : public Linux::IRunLoop
    {
    public:
        tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
        {
            if (handler == nullptr)
                return kInvalidArgument;

            handlers.push_back ({ handler, fd });
            return kResultTrue;
        }

        tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
        {
            handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (const auto& h) { return h.handler == handler; }),
                            handlers.end());
            return kResultTrue;
        }

        tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
        {
            if (handler == nullptr || ms == 0)
                return kInvalidArgument;

            timers.push_back ({ handler, std::chrono::milliseconds (ms), Clock::now() + std::chrono::milliseconds (ms) });
            return kResultTrue;
        }

        tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
        {
            timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const auto& t) { return t.handler == handler; }),
                          timers.end());
            return kResultTrue;
        }

        /** Serves descriptors and timers until the predicate holds or the time is up. */
        template <typename Predicate>
        bool runUntil (std::chrono::milliseconds limit, Predicate&& done)
        {
            const auto deadline = Clock::now() + limit;

            while (! done())
            {
                if (Clock::now() >= deadline)
                    return false;

                serveOnce (std::chrono::milliseconds (5));
            }

            return true;
        }

        void run (std::chrono::milliseconds duration) { runUntil (duration, [] { return false; }); }

        size_t numHandlers() const { return handlers.size(); }

        // Lives as long as the test; the plug-in only borrows it.
        uint32 PLUGIN_API addRef() override  { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
            {
                *obj = static_cast<Linux::IRunLoop*> (this);
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

    private:
        using Clock = std::chrono::steady_clock;

        struct Handler { Linux::IEventHandler* handler; Linux::FileDescriptor fd; };
        struct Timer { Linux::ITimerHandler* handler; std::chrono::milliseconds interval; Clock::time_point due; };

        void serveOnce (std::chrono::milliseconds timeout)
        {
            // Callbacks may register and unregister handlers: work on a copy and
            // check that each entry is still registered before calling it.
            const auto snapshot = handlers;
            std::vector<pollfd> fds;

            for (const auto& h : snapshot)
                fds.push_back ({ h.fd, POLLIN, 0 });

            if (::poll (fds.data(), fds.size(), (int) timeout.count()) > 0)
            {
                for (size_t i = 0; i < fds.size(); ++i)
                    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && isRegistered (snapshot[i]))
                        snapshot[i].handler->onFDIsSet (snapshot[i].fd);
            }

            const auto now = Clock::now();
            const auto dueTimers = timers;

            for (const auto& t : dueTimers)
            {
                if (t.due > now)
                    continue;

                for (auto& live : timers)
                    if (live.handler == t.handler)
                        live.due = now + live.interval;

                t.handler->onTimer();
            }
        }

        bool isRegistered (const Handler& h) const
        {
            return std::any_of (handlers.begin(), handlers.end(),
                                [&] (const auto& x) { return x.handler == h.handler && x.fd == h.fd; });
        }

        std::vector<Handler> handlers;
        std::vector<Timer> timers;
    };

    /** The host window's side of IPlugView: hands out the run loop and grants resizes. */
    class PlugFrame final : public IPlugFrame
    {
    public:
        explicit PlugFrame (RunLoop& loop) : runLoop (loop) {}

        tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
        {
            if (view == nullptr || newSize == nullptr)
                return kInvalidArgument;

            ++resizeRequests;
            return view->onSize (newSize);
        }

        uint32 PLUGIN_API addRef() override  { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
                return runLoop.queryInterface (iid, obj);

            if (FUnknownPrivate::iidEqual (iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
            {
                *obj = static_cast<IPlugFrame*> (this);
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        int resizeRequests = 0;

    private:
        RunLoop& runLoop;
    };

    constexpr int editorWidth = 908, editorHeight = 340;

    uint32 pixelAt (const std::vector<uint32>& pixels, int x, int y) { return pixels[(size_t) (y * editorWidth + x)]; }

    bool separatorsShown (const std::vector<uint32>& pixels)
    {
        if (pixels.size() != (size_t) (editorWidth * editorHeight))
            return false;

        std::vector<int> columns;
        for (int x = 0; x < editorWidth; ++x)
            if (pixelAt (pixels, x, 299) == 0x222222)
                columns.push_back (x);

        return columns == std::vector<int> { 173, 471, 769 };
    }

    size_t openFileDescriptors()
    {
        return (size_t) std::distance (std::filesystem::directory_iterator ("/proc/self/fd"),
                                       std::filesystem::directory_iterator());
    }

    size_t residentKiB()
    {
        std::ifstream status ("/proc/self/status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind ("VmRSS:", 0) == 0)
                return (size_t) std::stoul (line.substr (6));

        return 0;
    }

    /** An editor view attached to a host window, removed and released on scope exit. */
    struct AttachedView
    {
        AttachedView (Vst::IEditController& controller, PlugFrame& frame, unsigned long parent)
            : view (owned (controller.createView (Vst::ViewType::kEditor)))
        {
            if (view == nullptr)
                return;

            view->setFrame (&frame);
            attachResult = view->attached (reinterpret_cast<void*> (parent), kPlatformTypeX11EmbedWindowID);
        }

        ~AttachedView()
        {
            if (view == nullptr)
                return;

            if (attachResult == kResultOk)
                view->removed();

            view->setFrame (nullptr);
        }

        IPtr<IPlugView> view;
        tresult attachResult = kResultFalse;
    };

    class HostEditor : public HostFixture
    {
    protected:
        void SetUp() override
        {
            ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the editor tests need an X display (scripts/test.sh starts Xvfb)";
            instance = std::make_unique<tovo::host::Instance> (*module);
            ASSERT_TRUE (instance->isValid());
            ASSERT_TRUE (window.isValid());
        }

        RunLoop runLoop;
        PlugFrame frame { runLoop };
        HostWindow window { editorWidth + 52, editorHeight + 60 };
        std::unique_ptr<tovo::host::Instance> instance;
    };
}

TEST_F (HostEditor, OpensAtFixedSizeInAHostWindowAndPaints)
{
    auto& controller = instance->getController();

    {
        AttachedView attached (controller, frame, window.getWindow());
        auto& view = attached.view;
        ASSERT_NE (view, nullptr);

        EXPECT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
        EXPECT_EQ (attached.attachResult, kResultOk);

        ViewRect size;
        ASSERT_EQ (view->getSize (&size), kResultOk);
        EXPECT_EQ (size.getWidth(), editorWidth);
        EXPECT_EQ (size.getHeight(), editorHeight);
        EXPECT_EQ (view->canResize(), kResultFalse);

        // A host that asks for another size is held to the fixed one.
        ViewRect bigger (0, 0, 1200, 600);
        view->checkSizeConstraint (&bigger);
        EXPECT_EQ (bigger.getWidth(), editorWidth);
        EXPECT_EQ (bigger.getHeight(), editorHeight);

        std::vector<uint32> pixels;
        const auto painted = runLoop.runUntil (std::chrono::seconds (10), [&]
        {
            pixels = window.grab (editorWidth, editorHeight);
            return separatorsShown (pixels);
        });
        ASSERT_TRUE (painted) << "the editor did not paint its separators into the host window";

        runLoop.run (std::chrono::milliseconds (200)); // let any pending paint land before the picture
        pixels = window.grab (editorWidth, editorHeight);

        EXPECT_EQ (window.numChildWindows(), 1);
        EXPECT_EQ (pixelAt (pixels, 2, 2), 0x000000u);
        EXPECT_EQ (pixelAt (pixels, 877, 200), 0x1a1a1au); // empty meter: no audio yet
        EXPECT_EQ (pixelAt (pixels, 173, 70), 0x222222u);
        EXPECT_EQ (pixelAt (pixels, 173, 69), 0x000000u);

        int titleInk = 0;
        for (int y = 18; y < 48; ++y)
            for (int x = 24; x < 100; ++x)
                titleInk += pixelAt (pixels, x, y) == 0xffffffu ? 1 : 0;
        EXPECT_GT (titleInk, 50) << "no title text";

        // The host's picture of the window, for people and for the pixel comparison in scripts/test.sh.
        char command[512];
        std::snprintf (command, sizeof (command), "import -window 0x%lx -crop %dx%d+0+0 +repage '%s' 2>/dev/null",
                       (unsigned long) window.getWindow(), editorWidth, editorHeight, TOVO_HOST_SCREENSHOT);
        EXPECT_EQ (std::system (command), 0) << "ImageMagick's import could not save " << TOVO_HOST_SCREENSHOT;
    }

    // Removed cleanly: no window left behind, no descriptors left in the host's loop.
    runLoop.run (std::chrono::milliseconds (100));
    EXPECT_EQ (window.numChildWindows(), 0);
    EXPECT_EQ (runLoop.numHandlers(), 0u);
}

// Ardour 7.3, set to destroy plug-in windows on close, destroys its window
// before it calls removed(). The plug-in's requests on the windows that went
// with it then fail on its own X connection; a host must never see those
// errors, because GDK's handler ends the host on them.
TEST_F (HostEditor, AHostThatDestroysItsWindowFirstSeesNoXError)
{
    const auto errorsBefore = HostWindow::errorsSeen();

    {
        AttachedView attached (instance->getController(), frame, window.getWindow());
        ASSERT_EQ (attached.attachResult, kResultOk);
        ASSERT_TRUE (runLoop.runUntil (std::chrono::seconds (10), [&] { return separatorsShown (window.grab (editorWidth, editorHeight)); }));

        window.destroy();
        runLoop.run (std::chrono::milliseconds (200));
    } // removed() only now, into windows that are gone

    runLoop.run (std::chrono::milliseconds (200));
    EXPECT_EQ (HostWindow::errorsSeen(), errorsBefore);
}

TEST_F (HostEditor, OpensAndClosesRepeatedlyWhileAudioRuns)
{
    ASSERT_TRUE (instance->start (48000.0, 256, 2));

    std::atomic<bool> stopAudio { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> audioFailed { false };

    std::thread audio ([&]
    {
        std::vector<std::vector<float>> buffer (2, std::vector<float> (256));
        int n = 0;

        while (! stopAudio.load())
        {
            for (auto& channel : buffer)
                for (size_t i = 0; i < channel.size(); ++i, ++n)
                    channel[i] = 0.6f * std::sin ((float) n * 0.02f) * std::exp (-(float) (n % 24000) / 4000.0f);

            if (! instance->process (buffer, 256))
                audioFailed = true;

            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    // Opens the editor, lets it run, closes it; returns whether the meter showed a level.
    const auto cycle = [&] (std::chrono::milliseconds openFor)
    {
        AttachedView attached (instance->getController(), frame, window.getWindow());
        EXPECT_NE (attached.view, nullptr);
        EXPECT_EQ (attached.attachResult, kResultOk);

        if (attached.view == nullptr || attached.attachResult != kResultOk)
            return false;

        ViewRect size;
        attached.view->getSize (&size);
        EXPECT_EQ (size.getWidth(), editorWidth);
        EXPECT_EQ (size.getHeight(), editorHeight);

        // The bottom of the meter's bar, once a timer tick has passed the level on.
        return runLoop.runUntil (openFor, [&]
        {
            const auto pixels = window.grab (editorWidth, editorHeight);
            return separatorsShown (pixels)
                && (pixelAt (pixels, 877, 262) == 0xffffffu || pixelAt (pixels, 877, 262) == 0xee3333u);
        });
    };

    EXPECT_TRUE (cycle (std::chrono::seconds (5))) << "the meter never showed the running audio";

    // Warm up the caches that live as long as the module (fonts, images).
    for (int i = 0; i < 3; ++i)
        cycle (std::chrono::seconds (5));

    const auto descriptorsBefore = openFileDescriptors();
    const auto residentBefore = residentKiB();

    for (int i = 0; i < 40; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_TRUE (cycle (std::chrono::seconds (5)));
        runLoop.run (std::chrono::milliseconds (10));
        ASSERT_EQ (window.numChildWindows(), 0);
        ASSERT_EQ (runLoop.numHandlers(), 0u);
    }

    stopAudio = true;
    audio.join();

    EXPECT_FALSE (audioFailed.load());
    EXPECT_GT (blocks.load(), 100);
    EXPECT_EQ (openFileDescriptors(), descriptorsBefore);

    // A leaked editor holds its components and its window's 1.2 MB backing image.
    // Under an emulator the process also holds the emulator's translated code,
    // which grows as new paths run: there only the native build's figure counts.
    const auto residentAfter = residentKiB();
    RecordProperty ("resident_growth_kib", std::to_string ((long) residentAfter - (long) residentBefore));

    if (std::getenv ("TOVO_UNDER_EMULATION") == nullptr)
        EXPECT_LT (residentAfter, residentBefore + 1024) << "resident memory grew from " << residentBefore
                                                         << " KiB to " << residentAfter << " KiB";
}
