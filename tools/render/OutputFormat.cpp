/*
 * Turns an output name into a libsndfile container and codec through one table, then picks the
 * full format word for that output. findOutputType and extensionOf feed outputTypeOf, which
 * prefers --type over the file's extension and throws a UsageError naming the known extensions.
 * chooseOutputFormat takes the type's container and, by asking libsndfile with holds what it can
 * write, settles the sample encoding, the byte order and a switch to RF64 for very large WAV data.
 * The name helpers turn format words into libsndfile's own names for messages.
 */
#include "OutputFormat.h"

#include "CommandLine.h"
#include "OutputFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <vector>

namespace tovo::render
{
namespace
{
    // Entries that share a title must stay next to each other, because formatSummary groups
    // consecutive rows by title; lossless rows carry 0 as lossyEncoding, which is how
    // chooseOutputFormat tells the two kinds apart.
    const OutputType outputTypes[] {
        { "wav",  SF_FORMAT_WAV,  0, "WAV" },
        { "wave", SF_FORMAT_WAV,  0, "WAV" },
        { "rf64", SF_FORMAT_RF64, 0, "RF64" },
        { "w64",  SF_FORMAT_W64,  0, "Wave64" },
        { "aif",  SF_FORMAT_AIFF, 0, "AIFF" },
        { "aiff", SF_FORMAT_AIFF, 0, "AIFF" },
        { "aifc", SF_FORMAT_AIFF, 0, "AIFF" },
        { "caf",  SF_FORMAT_CAF,  0, "CAF" },
        { "au",   SF_FORMAT_AU,   0, "Sun AU" },
        { "snd",  SF_FORMAT_AU,   0, "Sun AU" },
        { "flac", SF_FORMAT_FLAC, 0, "FLAC" },
        { "ogg",  SF_FORMAT_OGG,  SF_FORMAT_VORBIS, "Ogg Vorbis" },
        { "oga",  SF_FORMAT_OGG,  SF_FORMAT_VORBIS, "Ogg Vorbis" },
        { "opus", SF_FORMAT_OGG,  SF_FORMAT_OPUS, "Ogg Opus" },
        { "mp3",  SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, "MP3" },
    };

    std::string lowercase (std::string s)
    {
        // The cast to unsigned char keeps std::tolower defined for bytes above 127.
        std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return s;
    }

    bool isWave (int major) { return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64; }

    // The sample rate is fixed, so only the format word and the channel count decide whether
    // libsndfile accepts the combination.
    bool holds (int format, const InputDescription& input)
    {
        SF_INFO info {};
        info.format = format;
        info.channels = input.channels;
        info.samplerate = 48000;
        return sf_format_check (&info) == SF_TRUE;
    }

    std::string formatInfoName (int format)
    {
        SF_FORMAT_INFO info {};
        info.format = format;

        // Falls back to "format N" when libsndfile has no entry for the value or gives no name.
        if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) != 0 || info.name == nullptr)
            return "format " + std::to_string (format);

        // "WAV (Microsoft)" -> "WAV"
        std::string name (info.name);
        return name.substr (0, name.find (" ("));
    }

    /** "8, 16 and 24-bit integer, 32-bit float": what --bits and --float may ask of a container. */
    std::string encodingsHeldBy (int major, const InputDescription& input)
    {
        std::vector<std::string> held;

        // 8-bit counts as held when the container takes either signed or unsigned 8-bit samples,
        // since integerEncoding picks whichever of the two it holds.
        for (const auto& [encoding, text] : { std::pair { SF_FORMAT_PCM_S8, "8" }, std::pair { SF_FORMAT_PCM_16, "16" },
                                             std::pair { SF_FORMAT_PCM_24, "24" }, std::pair { SF_FORMAT_PCM_32, "32" } })
            if (holds (major | encoding, input) || (encoding == SF_FORMAT_PCM_S8 && holds (major | SF_FORMAT_PCM_U8, input)))
                held.push_back (text);

        std::string text;
        // Joins with commas and a final "and": held {8, 16, 24} gives "8, 16 and 24".
        for (size_t i = 0; i < held.size(); ++i)
            text += (i == 0 ? "" : i + 1 == held.size() ? " and " : ", ") + held[i];

        if (! text.empty())
            text += "-bit integer";

        if (holds (major | SF_FORMAT_FLOAT, input))
            text += (text.empty() ? "" : ", ") + std::string ("32-bit float");

        return text.empty() ? "only its own codec" : text;
    }

    // For 8 bits, signed is preferred and unsigned is the fallback; any bits other than 8, 16 or
    // 24 map to 32-bit integer.
    int integerEncoding (int bits, int major, const InputDescription& input)
    {
        switch (bits)
        {
            case 8:  return holds (major | SF_FORMAT_PCM_S8, input) ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_U8;
            case 16: return SF_FORMAT_PCM_16;
            case 24: return SF_FORMAT_PCM_24;
            default: return SF_FORMAT_PCM_32;
        }
    }

    bool isPlainSampleEncoding (int encoding)
    {
        return pcmBits (encoding) > 0 || encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE;
    }
}

// The match ignores case, so "WAV" finds the "wav" row; the pointer is into the static table and
// stays valid for the whole run.
const OutputType* findOutputType (const std::string& name)
{
    const auto wanted = lowercase (name);

    for (const auto& type : outputTypes)
        if (wanted == type.name)
            return &type;

    return nullptr;
}

std::string extensionOf (const std::string& path)
{
    const auto name = fileNameOf (path);
    const auto dot = name.find_last_of ('.');
    // A leading dot is not an extension: ".wav" yields an empty string, while "Song.WAV" yields
    // "wav".
    return dot == std::string::npos || dot == 0 ? std::string() : lowercase (name.substr (dot + 1));
}

std::string knownExtensions()
{
    std::string list;
    for (const auto& type : outputTypes)
        list += (list.empty() ? "." : ", .") + std::string (type.name);
    return list;
}

std::string formatSummary()
{
    std::string text;

    // The outer loop does not advance type itself; the inner loop consumes every consecutive row
    // with the same title, giving for example "WAV (.wav, .wave), RF64 (.rf64)".
    for (auto type = std::begin (outputTypes); type != std::end (outputTypes);)
    {
        const auto title = type->title;
        std::string extensions;

        for (; type != std::end (outputTypes) && std::string (type->title) == title; ++type)
            extensions += (extensions.empty() ? "." : ", .") + std::string (type->name);

        text += (text.empty() ? "" : ", ") + std::string (title) + " (" + extensions + ")";
    }

    return text;
}

const OutputType& outputTypeOf (const std::string& path, const std::string& type)
{
    if (! type.empty())
    {
        if (const auto* known = findOutputType (type))
            return *known;

        throw UsageError ("unknown --type \"" + type + "\"; tovo-render writes " + knownExtensions());
    }

    // The wording of the error tells a name with no extension apart from one whose extension is
    // unknown.
    const auto extension = extensionOf (path);

    if (const auto* known = findOutputType (extension))
        return *known;

    throw UsageError ((extension.empty() ? "the output " + inQuotes (path) + " has no extension"
                                         : "unknown output extension \"." + extension + "\" in " + inQuotes (path))
                      + "; name it with one of " + knownExtensions() + " (or give --type)");
}

int chooseOutputFormat (const InputDescription& input, const OutputType& type, int bits, bool writeFloat)
{
    const auto inputMajor = input.format & SF_FORMAT_TYPEMASK;
    const auto inputEncoding = input.format & SF_FORMAT_SUBMASK;

    // A WAV stays the kind of WAV it was; from elsewhere it is a plain one.
    auto major = type.major;
    if (major == SF_FORMAT_WAV && isWave (inputMajor))
        major = inputMajor;

    // Any two WAV kinds count as one container, so the input's byte order and encoding may carry
    // over between plain WAV, WAVE_FORMAT_EXTENSIBLE and RF64.
    const auto sameContainer = major == inputMajor || (isWave (major) && isWave (inputMajor));
    const auto fullName = std::string (type.title) + " (." + type.name + ")";

    if (type.lossyEncoding != 0)
    {
        if (bits != 0 || writeFloat)
            throw Failure (fullName + " is a lossy format: --bits and --float do not apply to it");

        // An Ogg input keeps its codec in an Ogg output named for either.
        const auto encoding = sameContainer && holds (major | inputEncoding, input) ? inputEncoding : type.lossyEncoding;
        return major | encoding;
    }

    int encoding = 0;

    if (writeFloat || bits != 0)
    {
        // An explicit request must be held exactly; it is never swapped for something nearby, and
        // the error lists what the container does hold.
        encoding = writeFloat ? SF_FORMAT_FLOAT : integerEncoding (bits, major, input);

        if (! holds (major | encoding, input))
            throw Failure ("cannot write " + (writeFloat ? std::string ("32-bit float") : std::to_string (bits) + "-bit integer")
                           + " samples to " + fullName + "; it holds " + encodingsHeldBy (major, input));
    }
    else if ((isPlainSampleEncoding (inputEncoding) || sameContainer) && holds (major | inputEncoding, input))
    {
        // The input's encoding is kept only when it is plain PCM or float, or when the container
        // is the same, and libsndfile accepts it in the new container.
        encoding = inputEncoding;

        // 8-bit samples are signed in some containers and unsigned in others.
        if (pcmBits (encoding) == 8)
            encoding = integerEncoding (8, major, input);
    }
    else
    {
        encoding = SF_FORMAT_PCM_24; // a lossless home for lossy, compressed or deeper samples
    }

    // Byte order carries over only within the same container; from elsewhere the container's
    // default is used.
    const auto endianness = sameContainer ? input.format & SF_FORMAT_ENDMASK : 0;

    if (isWave (major))
    {
        const auto depth = pcmBits (encoding);
        // Float and non-PCM encodings are counted as 4 bytes, double as 8.
        const auto bytesPerSample = depth > 0 ? depth / 8 : encoding == SF_FORMAT_DOUBLE ? 8 : 4;
        const auto dataBytes = (uint64_t) input.frames * (uint64_t) input.channels * (uint64_t) bytesPerSample;

        // Switches to RF64 when the data is within 0x100000 bytes of the 32-bit maximum; for
        // example, 4 hours of 48 kHz stereo 32-bit float is 691.2M frames × 8 bytes ≈ 5.5 GB,
        // which becomes RF64.
        if (dataBytes > 0xffffffffull - 0x100000ull)
            major = SF_FORMAT_RF64;
    }

    // If the kept byte order is refused in the final container, it is dropped rather than failing.
    return holds (major | encoding | endianness, input) ? major | encoding | endianness : major | encoding;
}

std::string majorName (int format)    { return formatInfoName (format & SF_FORMAT_TYPEMASK); }
std::string encodingName (int format) { return formatInfoName (format & SF_FORMAT_SUBMASK); }

int pcmBits (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        default: return 0;
    }
}
}
