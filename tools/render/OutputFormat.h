#pragma once

// What an output file becomes: its format from its name (or --type), its
// encoding from the input's where that format holds it.

#include <cstdint>
#include <string>

namespace tovo::render
{
    /** A kind of file tovo-render writes, named as its extension is. */
    struct OutputType
    {
        const char* name;       // "wav", "flac", ...
        int major;              // libsndfile's SF_FORMAT_* container
        int lossyEncoding;      // the codec of a lossy format; 0 for lossless ones
        const char* title;      // as --help lists it
    };

    /** The type an extension or --type names (any case), or nullptr. */
    const OutputType* findOutputType (const std::string& name);

    /** The type of a file by its name's extension, or --type's when given;
        throws a UsageError naming the unknown one and listing the known ones. */
    const OutputType& outputTypeOf (const std::string& path, const std::string& type);

    /** ".wav, .wave, .rf64, ..." */
    std::string knownExtensions();

    /** "WAV (.wav, .wave), ...": the formats and their extensions, for --help. */
    std::string formatSummary();

    /** The lowercase extension of a path's file name, without the dot; empty if none. */
    std::string extensionOf (const std::string& path);

    /** What the input is, as far as the output's choice goes. */
    struct InputDescription
    {
        int format = 0;         // libsndfile's SF_INFO::format
        int channels = 0;
        int64_t frames = 0;
    };

    /** libsndfile's format for the output: the container from the type; the
        input's encoding where the container holds it, else 24-bit integer; or
        what --bits (0: none) and --float ask, which throws a Failure naming
        what the container holds when it cannot. A WAV input keeps its kind of
        WAV (plain, WAVE_FORMAT_EXTENSIBLE or RF64); any WAV becomes RF64 when
        its data would pass what a WAV header can count. */
    int chooseOutputFormat (const InputDescription& input, const OutputType& type, int bits, bool writeFloat);

    /** "WAV", "FLAC", ... and "PCM 24", "Vorbis", ... as libsndfile names them. */
    std::string majorName (int format);
    std::string encodingName (int format);

    /** Bits of an integer PCM encoding, else 0. */
    int pcmBits (int format);

    /** libsndfile's compression level for lossy outputs, from 0 (the best
        quality) to 1 (the smallest file), with a variable bit rate. */
    inline constexpr double lossyCompressionLevel = 0.4;
}
