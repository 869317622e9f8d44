#pragma once

// Audio files through libsndfile: whatever it reads (WAV and WAVE_FORMAT_
// EXTENSIBLE, RF64, W64, AIFF and AIFF-C, FLAC, Ogg Vorbis and Opus, MP3, ...)
// is read block by block, and the output is written in the format its name
// asks for, with the input's metadata.

#include "OutputFile.h"
#include "OutputFormat.h"

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovo::render
{
    /** The input file, open for reading. */
    class AudioSource
    {
    public:
        /** Opens and checks the input ("-": standard input, kept in a private
            temporary file unless it is a file already); throws a Failure that
            says what is wrong. */
        explicit AudioSource (const std::string& path);
        ~AudioSource();

        int numChannels() const    { return info.channels; }
        int sampleRate() const     { return info.samplerate; }
        int64_t length() const     { return info.frames; }
        int format() const         { return info.format; }
        InputDescription description() const { return { info.format, info.channels, info.frames }; }

        /** The path, or "standard input", as messages name it. */
        const std::string& name() const { return shownName; }

        /** "WAV", "FLAC", ... and the encoding, as libsndfile names them. */
        std::string formatName() const;
        std::string encodingName() const;

        /** A warning when the header's frame count disagrees with the data; empty if not. */
        const std::string& headerWarning() const { return warning; }

        /** Title, artist and the other strings, broadcast extension, cue points
            and instrument data, where the output's format holds them. */
        void copyMetadataTo (SNDFILE* output) const;

        /** Reads up to numFrames into planar channels; returns the frames read (0 at the end). */
        int read (std::vector<std::vector<float>>& channels, int numFrames);

    private:
        std::string path, shownName, warning;
        FileDescriptor spool;
        SF_INFO info {};
        SNDFILE* file = nullptr;
        std::vector<int> intFrames;
        std::vector<float> floatFrames;
    };

    /** The output, written into a pending file. */
    class AudioSink
    {
    public:
        /** format: what chooseOutputFormat gave. */
        AudioSink (const AudioSource& source, PendingOutput& output, int format);
        ~AudioSink();

        void write (const std::vector<std::vector<float>>& channels, int numFrames);

        /** Completes the file's header; a failure throws. */
        void close();

    private:
        PendingOutput& output;
        SF_INFO info {};
        SNDFILE* file = nullptr;
        int bits = 0; // integer PCM depth; 0 for float and compressed encodings
        std::vector<int> intFrames;
        std::vector<float> floatFrames;

        void check (sf_count_t written, int numFrames);
    };
}
