/*
 * Reads an input through libsndfile and writes the rendered output through it, converting between
 * libsndfile's interleaved buffers and the planar float channels used elsewhere in the tool.
 * AudioSource checks the input as it is constructed. It first spools a standard input that is not
 * a regular file into a temporary file. It then compares the frame count a WAV or AIFF header
 * declares with the count libsndfile finds, and keeps a warning when they differ. AudioSink opens
 * the pending output's descriptor with the source's rate and channel count, copies the source's
 * metadata, and quantises integer PCM itself before writing. close finishes the file; the
 * destructors only release what is still open.
 */
#include "AudioFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace tovo::render
{
namespace
{
    // Byte-order readers for chunk headers: RIFF fields are little-endian and AIFF fields
    // big-endian; p must point at four readable bytes (two for le16), which callers make sure of
    // with has.
    uint32_t le32 (const unsigned char* p) { return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24; }
    uint32_t be32 (const unsigned char* p) { return (uint32_t) p[3] | (uint32_t) p[2] << 8 | (uint32_t) p[1] << 16 | (uint32_t) p[0] << 24; }
    uint16_t le16 (const unsigned char* p) { return (uint16_t) (p[0] | p[1] << 8); }

    /** The frame count a WAV or AIFF header claims, where it can be read from
        the start of the file; libsndfile itself counts what is really there. */
    std::optional<uint64_t> declaredFrames (const std::string& path)
    {
        // Only the first 64 KiB are looked at: head shrinks to what was actually read, so a file
        // that cannot be opened leaves it empty and yields nothing, as does a data or COMM chunk
        // lying beyond that window.
        std::ifstream in (path, std::ios::binary);
        std::vector<unsigned char> head (65536);
        in.read (reinterpret_cast<char*> (head.data()), (std::streamsize) head.size());
        head.resize ((size_t) in.gcount());
        // True when n bytes starting at offset lie inside head; it subtracts instead of adding, so
        // a huge offset produced by a corrupt chunk size cannot wrap around.
        const auto has = [&] (size_t offset, size_t n) { return offset <= head.size() && n <= head.size() - offset; };

        if (has (0, 12) && std::memcmp (head.data(), "RIFF", 4) == 0 && std::memcmp (head.data() + 8, "WAVE", 4) == 0)
        {
            // Stays 0 until a fmt chunk has been seen, so a data chunk that comes before fmt gives
            // no count.
            uint16_t blockAlign = 0;

            for (size_t pos = 12; has (pos, 8);)
            {
                const auto size = le32 (head.data() + pos + 4);

                // blockAlign sits 12 bytes into the fmt body, after the format tag, channels,
                // sample rate and byte rate. For 16-bit stereo it is 4, so a data chunk of 48000
                // bytes declares 12000 frames.
                if (std::memcmp (head.data() + pos, "fmt ", 4) == 0 && has (pos + 8, 14))
                    blockAlign = le16 (head.data() + pos + 8 + 12);
                else if (std::memcmp (head.data() + pos, "data", 4) == 0)
                    return blockAlign > 0 ? std::optional<uint64_t> (size / blockAlign) : std::nullopt;

                // Chunks are padded to even length: a chunk of size 7 at pos 12 moves pos to 12 +
                // 8 + 7 + 1 = 28. The loop stops once fewer than 8 bytes remain for the next chunk
                // header.
                pos += 8 + (size_t) size + (size & 1);
            }
        }
        else if (has (0, 12) && std::memcmp (head.data(), "FORM", 4) == 0
                 && (std::memcmp (head.data() + 8, "AIFF", 4) == 0 || std::memcmp (head.data() + 8, "AIFC", 4) == 0))
        {
            for (size_t pos = 12; has (pos, 8);)
            {
                const auto size = be32 (head.data() + pos + 4);

                // The COMM body begins with a 2-byte channel count, so the 4-byte frame count is
                // at pos + 10, which the 6-byte check covers.
                if (std::memcmp (head.data() + pos, "COMM", 4) == 0 && has (pos + 8, 6))
                    return be32 (head.data() + pos + 10);

                pos += 8 + (size_t) size + (size & 1);
            }
        }

        return std::nullopt;
    }

    /** Planar floats from interleaved samples. */
    template <typename Sample, typename Convert>
    void deinterleave (const std::vector<Sample>& frames, std::vector<std::vector<float>>& channels, int numFrames, Convert convert)
    {
        // Sample c of frame i is at i * numChannels + c; each channel is resized to exactly
        // numFrames, so a short last read shortens the channels as well.
        const auto numChannels = channels.size();

        for (size_t c = 0; c < numChannels; ++c)
        {
            channels[c].resize ((size_t) numFrames);
            for (size_t i = 0; i < (size_t) numFrames; ++i)
                channels[c][i] = convert (frames[i * numChannels + c]);
        }
    }

    template <typename Sample, typename Convert>
    void interleave (const std::vector<std::vector<float>>& channels, std::vector<Sample>& frames, int numFrames, Convert convert)
    {
        const auto numChannels = channels.size();
        // The inverse of deinterleave; every channel must hold at least numFrames samples.
        frames.resize ((size_t) numFrames * numChannels);

        for (size_t c = 0; c < numChannels; ++c)
            for (size_t i = 0; i < (size_t) numFrames; ++i)
                frames[i * numChannels + c] = convert (channels[c][i]);
    }

    constexpr double intScale = 2147483648.0; // libsndfile's integer samples are left-justified 32-bit
}

//==============================================================================
AudioSource::AudioSource (const std::string& inputPath) : path (inputPath), shownName (inputPath)
{
    if (inputPath == standardStream)
    {
        // libsndfile reads some formats only from a file it can seek in.
        shownName = "standard input";
        struct stat status {};

        // A regular file on standard input is read in place. A pipe or terminal, or a failed
        // fstat, leads to a full copy into an anonymous file that libsndfile can seek in.
        if (::fstat (STDIN_FILENO, &status) != 0 || ! S_ISREG (status.st_mode))
        {
            spool.fd = openAnonymousFile();

            switch (copyDescriptor (STDIN_FILENO, spool.fd))
            {
                case CopyResult::readFailed:  throw Failure ("cannot read standard input: " + systemReason());
                case CopyResult::writeFailed: throw Failure ("cannot keep standard input in a temporary file: " + systemReason());
                case CopyResult::done:        break;
            }
        }

        // From here on standard input is opened by path like any file, so the checks below apply
        // to it too; the path names standard input itself when no spool was made.
        path = "/proc/self/fd/" + std::to_string (spool.fd >= 0 ? spool.fd : STDIN_FILENO);
    }

    struct stat status {};

    // stat and the directory test run before sf_open so that a missing file or a directory gets
    // its own message.
    if (::stat (path.c_str(), &status) != 0)
        throw Failure ("cannot read " + inQuotes (shownName) + ": " + (errno == ENOENT ? "no such file" : systemReason()));

    if (S_ISDIR (status.st_mode))
        throw Failure ("cannot read " + inQuotes (shownName) + ": it is a directory, not an audio file");

    file = sf_open (path.c_str(), SFM_READ, &info);

    // sf_strerror with a null handle gives the reason for the last failed open.
    if (file == nullptr)
        throw Failure ("cannot read " + inQuotes (shownName) + ": not an audio file libsndfile can read ("
                       + sf_strerror (nullptr) + ")");

    if (info.channels != 1 && info.channels != 2)
        throw Failure ("tovo takes mono or stereo audio; " + inQuotes (shownName) + " has "
                       + std::to_string (info.channels) + " channels");

    if (info.samplerate < 8000 || info.samplerate > 768000)
        throw Failure ("cannot process " + inQuotes (shownName) + ": its sample rate is " + std::to_string (info.samplerate)
                       + " Hz; tovo-render takes 8000 to 768000 Hz");

    // A stream's header cannot know the length; only a file's is checked.
    const auto declared = inputPath == standardStream ? std::nullopt : declaredFrames (path);

    // An input with no frames is refused even if its header claims some; the declared count
    // appears in the message only when it is positive.
    if (info.frames <= 0)
        throw Failure ("cannot read " + inQuotes (shownName) + ": "
                       + (declared && *declared > 0 ? "its header says " + std::to_string (*declared) + " frames, but it holds none"
                                                    : std::string ("it holds no audio")));

    // A mismatch is not fatal: the frames libsndfile counts are rendered, and the caller may show
    // headerWarning.
    if (declared && *declared != (uint64_t) info.frames)
        warning = "the header of " + inQuotes (shownName) + " says " + std::to_string (*declared) + " frames, the file holds "
                + std::to_string (info.frames) + "; rendering those";
}

AudioSource::~AudioSource()
{
    if (file != nullptr)
        sf_close (file);
}

std::string AudioSource::formatName() const   { return majorName (info.format); }
std::string AudioSource::encodingName() const { return tovo::render::encodingName (info.format); }

int AudioSource::read (std::vector<std::vector<float>>& channels, int numFrames)
{
    channels.resize ((size_t) info.channels);
    sf_count_t got = 0;

    // Integer PCM is read as left-justified 32-bit ints and scaled by 2^31 here, so 1073741824
    // becomes 0.5 and -2147483648 becomes -1.0; every other encoding is read as floats directly.
    if (pcmBits (info.format) > 0)
    {
        // The scratch buffers are members so that each block reuses their capacity.
        intFrames.resize ((size_t) numFrames * (size_t) info.channels);
        got = sf_readf_int (file, intFrames.data(), numFrames);
        deinterleave (intFrames, channels, (int) got, [] (int s) { return (float) ((double) s / intScale); });
    }
    else
    {
        floatFrames.resize ((size_t) numFrames * (size_t) info.channels);
        got = sf_readf_float (file, floatFrames.data(), numFrames);
        deinterleave (floatFrames, channels, (int) got, [] (float s) { return s; });
    }

    // A short count on its own means the end of the input: the last partial block returns normally
    // and the next call returns 0. It is an error only when libsndfile also reports one.
    if (got < numFrames && sf_error (file) != SF_ERR_NO_ERROR)
        throw Failure ("cannot read the audio of " + inQuotes (shownName) + ": " + sf_strerror (file));

    return (int) got;
}

void AudioSource::copyMetadataTo (SNDFILE* output) const
{
    // Every string type libsndfile defines is tried; those the input lacks come back null and are
    // skipped.
    for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type)
        if (const auto* text = sf_get_string (file, type))
            sf_set_string (output, type, text);

    SF_BROADCAST_INFO broadcast {};
    // Each chunk is copied only when the input has one; the result of the set call is not checked,
    // so an output format that cannot hold it just goes without.
    if (sf_command (file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof (broadcast)) == SF_TRUE)
        sf_command (output, SFC_SET_BROADCAST_INFO, &broadcast, sizeof (broadcast));

    uint32_t cueCount = 0;
    SF_CUES cues {};
    // The count is asked first so that an input without cues sets none on the output.
    if (sf_command (file, SFC_GET_CUE_COUNT, &cueCount, sizeof (cueCount)) == SF_TRUE && cueCount > 0
        && sf_command (file, SFC_GET_CUE, &cues, sizeof (cues)) == SF_TRUE)
        sf_command (output, SFC_SET_CUE, &cues, sizeof (cues));

    SF_INSTRUMENT instrument {};
    if (sf_command (file, SFC_GET_INSTRUMENT, &instrument, sizeof (instrument)) == SF_TRUE)
        sf_command (output, SFC_SET_INSTRUMENT, &instrument, sizeof (instrument));
}

//==============================================================================
AudioSink::AudioSink (const AudioSource& source, PendingOutput& pendingOutput, int format)
    : output (pendingOutput)
{
    // The output keeps the input's sample rate and channel count; only the encoding comes from
    // format.
    info.samplerate = source.sampleRate();
    info.channels = source.numChannels();
    info.format = format;
    // Nonzero only for integer PCM; write uses it to choose its quantising path.
    bits = pcmBits (format);

    file = sf_open_fd (output.descriptor(), SFM_WRITE, &info, SF_FALSE);

    if (file == nullptr)
        output.fail ("cannot start the " + majorName (format) + " file", sf_strerror (nullptr));

    // With clipping on, libsndfile limits float samples to full scale when converting them to an
    // integer encoding, instead of letting them wrap.
    sf_command (file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_command (file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE); // it carries the time of writing

    switch (format & SF_FORMAT_SUBMASK)
    {
        // The lossy encoders get variable bit rate and lossyCompressionLevel; every other encoding
        // keeps libsndfile's defaults.
        case SF_FORMAT_VORBIS: case SF_FORMAT_OPUS: case SF_FORMAT_MPEG_LAYER_III:
        {
            auto level = lossyCompressionLevel;
            auto mode = (int) SF_BITRATE_MODE_VARIABLE;
            sf_command (file, SFC_SET_BITRATE_MODE, &mode, sizeof (mode));
            sf_command (file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof (level));
            break;
        }
        default:
            break;
    }

    // Metadata is set after the open and before any audio is written.
    source.copyMetadataTo (file);
}

AudioSink::~AudioSink()
{
    if (file != nullptr)
        sf_close (file);
}

void AudioSink::check (sf_count_t written, int numFrames)
{
    // Any short write counts as a failure, reported with libsndfile's reason for this file.
    if (written != numFrames)
        output.fail ("write failed", sf_strerror (file));
}

void AudioSink::write (const std::vector<std::vector<float>>& channels, int numFrames)
{
    if (bits > 0)
    {
        // Rounded to the file's depth here, so that libsndfile's shift down is exact.
        const auto scale = std::ldexp (1.0, bits - 1);
        const auto shift = 32 - bits;
        interleave (channels, intFrames, numFrames, [scale, shift] (float s)
        {
            // scale is 2^(bits-1) and shift moves the rounded value to the top of a 32-bit int.
            // For 16 bits, 0.5 rounds to 16384 and is written as 1073741824, while 1.0 gives
            // 32768, which is clamped to 32767.
            const auto q = std::clamp (std::nearbyint ((double) s * scale), -scale, scale - 1.0);
            // The product is formed in 64 bits and ranges from -2^31 to 2^31 - 2^shift, so it fits
            // an int; for 32 bits shift is 0 and the clamp alone keeps it in range.
            return (int) ((int64_t) q * (int64_t (1) << shift));
        });
        check (sf_writef_int (file, intFrames.data(), numFrames), numFrames);
    }
    else
    {
        interleave (channels, floatFrames, numFrames, [] (float s) { return s; });
        check (sf_writef_float (file, floatFrames.data(), numFrames), numFrames);
    }
}

void AudioSink::close()
{
    // file is cleared before sf_close so the destructor never closes it a second time, even when
    // output.fail leaves by an exception.
    const auto closing = file;
    file = nullptr;

    if (const auto error = sf_close (closing); error != 0)
        output.fail ("cannot complete the file", sf_error_number (error));
}
}
