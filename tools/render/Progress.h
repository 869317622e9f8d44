/*
 * Draws a one-line bar on standard error, redrawn in place after a carriage return, and blanks it
 * at the end; a disabled instance writes nothing. Construct it with the frame total, call update
 * as frames finish, then call finish once.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>

namespace tovo::render
{
    /** A progress bar on standard error when it is a terminal; nothing otherwise. */
    class Progress
    {
    public:
        /* The total is clamped to at least 1, so update never divides by zero. */
        Progress (bool enabled, int64_t totalFrames) : on (enabled), total (std::max<int64_t> (1, totalFrames)) {}

        bool isOn() const { return on; }

        /** note: shown after the percentage, as "3 of 6 files". */
        void update (int64_t done, const std::string& note = {})
        {
            if (! on)
                return;

            const auto percent = (int) std::min<int64_t> (100, 100 * done / total);
            if (percent == lastPercent && note == lastNote)
                return;

            lastPercent = percent;
            lastNote = note;
            constexpr int width = 40;
            /* Example: 3 of 6 frames done gives 50 percent and 20 of the 40 cells filled. */
            const auto filled = width * percent / 100;
            std::cerr << "\rrendering [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.')
                      << "] " << percent << " %" << (note.empty() ? "" : " (" + note + ")") << std::flush;
        }

        void finish()
        {
            if (on)
                std::cerr << "\r" << std::string (80, ' ') << "\r" << std::flush;
        }

    private:
        bool on;
        int64_t total;
        int lastPercent = -1;
        std::string lastNote;
    };
}
