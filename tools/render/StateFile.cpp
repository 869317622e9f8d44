/*
 * Checks a candidate state file for tovo-render without reading outside the given bytes.
 * checkState chooses the path from the first four bytes: a "VST3" start goes through checkPreset,
 * which walks the preset's chunk list and passes each "Comp" chunk to checkBlob, and anything else
 * goes straight to checkBlob. checkBlob tests the header, the terminating zero, any wrapper
 * trailer, UTF-8, the XML and finally the parameter IDs. blobLength reads the same header to
 * measure the blob without its trailer.
 */
#include "StateFile.h"

#include "ParameterTable.h"
#include "StrictUtf8.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>

namespace tovo::render
{
namespace
{
    struct Bytes
    {
        const unsigned char* data;
        size_t size;

        // Written as a subtraction so offset + length cannot overflow; with size 10, (8, 2) passes
        // while (8, 3) and any offset above 10 fail.
        bool has (size_t offset, size_t length) const { return offset <= size && length <= size - offset; }

        // These reads do no bounds check of their own, so callers test has() first.
        juce::uint32 uint32At (size_t offset) const { return juce::ByteOrder::littleEndianInt (data + offset); }
        juce::uint64 uint64At (size_t offset) const { return juce::ByteOrder::littleEndianInt64 (data + offset); }
        bool textAt (size_t offset, const char* text) const
        {
            const auto length = std::strlen (text);
            return has (offset, length) && std::memcmp (data + offset, text, length) == 0;
        }
    };

    constexpr juce::uint32 blobMagic = 0x21324356; // "VC2!"
    constexpr const char* trailerIdentifier = "JUCEPrivateData";

    /** The framework wrapper appends: int64 0, its private data, that data's
        size as int64, then its identifier. */
    bool isWrapperTrailer (Bytes b, size_t offset)
    {
        const auto idLength = std::strlen (trailerIdentifier);
        const auto remaining = b.size - offset;

        // The trailer needs two 8-byte integers plus the identifier, so fewer than 16 + idLength
        // bytes after the blob cannot be one.
        if (remaining < 16 + idLength || ! b.textAt (b.size - idLength, trailerIdentifier))
            return false;

        const auto privateSize = b.uint64At (b.size - idLength - 8);
        // With 10 bytes of private data the trailer spans 8 + 10 + 8 + idLength bytes, so the size
        // field must read exactly 10 and the first 8 bytes must be zero.
        return b.uint64At (offset) == 0 && privateSize == remaining - 16 - idLength;
    }

    std::string checkBlob (Bytes b)
    {
        if (b.size < 9 || b.uint32At (0) != blobMagic)
            return "not a state of tovo (no state header)";

        // The layout is magic at 0, text length at 4, text from 8, then one zero byte, so a whole
        // blob is 9 + textLength bytes.
        const auto textLength = (size_t) b.uint32At (4);

        if (! b.has (8, textLength) || ! b.has (8 + textLength, 1))
            return "the state is cut short (its header promises " + std::to_string (textLength)
                 + " bytes of text, the file holds " + std::to_string (b.size > 9 ? b.size - 9 : 0) + ")";

        if (b.data[8 + textLength] != 0)
            return "the state's text is not terminated where its header says";

        const auto end = 9 + textLength;
        // Anything after the terminator is accepted only as a complete wrapper trailer.
        if (end != b.size && ! isWrapperTrailer (b, end))
            return "unexpected bytes after the state";

        if (! tovo::isStrictUtf8 (b.data + 8, (int) textLength))
            return "the state's text is not UTF-8";

        // Only the blob itself, without any trailer, is handed to the reader, and only after the
        // UTF-8 test.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (b.data, (int) end);

        if (xml == nullptr)
            return "the state's XML cannot be read";

        // One recognised ID is enough; unknown PARAM children beside it do not fail the check.
        for (const auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            if (tovo::findParameter (child->getStringAttribute ("id").toStdString()) != nullptr)
                return {};

        return "the state names none of tovo's parameters";
    }

    // A .vstpreset: "VST3", version, the class ID as 32 characters, the
    // offset of the chunk list; the list is "List", a count, then per chunk
    // its ID, offset and size.
    constexpr size_t presetHeaderSize = 4 + 4 + 32 + 8;
    constexpr size_t listEntrySize = 4 + 8 + 8;

    std::string checkPreset (Bytes b, const std::string& classId)
    {
        if (! b.has (0, presetHeaderSize))
            return "the preset is cut short";

        const std::string presetClass (reinterpret_cast<const char*> (b.data + 8), 32);

        if (! juce::String (presetClass).equalsIgnoreCase (juce::String (classId)))
            return "a preset of another plug-in (class " + presetClass + ")";

        const auto listOffset = b.uint64At (40);

        if (listOffset > b.size || ! b.has ((size_t) listOffset, 8) || ! b.textAt ((size_t) listOffset, "List"))
            return "the preset's chunk list is missing or damaged";

        const auto count = (size_t) b.uint32At ((size_t) listOffset + 4);
        const auto entries = (size_t) listOffset + 8;

        // Dividing rather than multiplying keeps a huge count from overflowing; 40 bytes after the
        // list header allow at most 2 entries.
        if (count > (b.size - entries) / listEntrySize)
            return "the preset's chunk list is cut short";

        std::string result = "the preset holds no state of the plug-in";

        for (size_t i = 0; i < count; ++i)
        {
            const auto entry = entries + i * listEntrySize;
            // Each entry is a 4-byte ID, an 8-byte offset and an 8-byte size, and every chunk's
            // range is tested, not only "Comp" chunks.
            const auto offset = b.uint64At (entry + 4), size = b.uint64At (entry + 12);

            if (offset > b.size || size > b.size - offset)
                return "a chunk of the preset lies outside the file";

            if (b.textAt (entry, "Comp"))
            {
                const auto problem = checkBlob ({ b.data + offset, (size_t) size });
                if (! problem.empty())
                    return "the preset's plug-in state: " + problem;

                // The first failing "Comp" chunk ends the check; the "no state" message survives
                // only when the list has no "Comp" chunk.
                result.clear();
            }
        }

        return result;
    }
}

size_t blobLength (const void* data, size_t size)
{
    const Bytes b { static_cast<const unsigned char*> (data), data == nullptr ? 0 : size };

    // Falls back to the whole size when the magic is absent or the text and terminator do not fit:
    // size 40 with textLength 21 gives 30, with textLength 32 gives 40.
    if (b.size >= 9 && b.uint32At (0) == blobMagic)
        if (const auto textLength = (size_t) b.uint32At (4); textLength <= b.size - 9)
            return textLength + 9;

    return b.size;
}

StateCheck checkState (const void* data, size_t size, const std::string& classId)
{
    const Bytes bytes { static_cast<const unsigned char*> (data), data == nullptr ? 0 : size };

    // Keeps sizes within the int range that the UTF-8 check and getXmlFromBinary take.
    if (size > (size_t) std::numeric_limits<int>::max())
        return { StateKind::blob, "too large for a state of tovo" };

    // Only the first four bytes decide the kind, so every other input is reported as a blob.
    if (bytes.textAt (0, "VST3"))
        return { StateKind::preset, checkPreset (bytes, classId) };

    return { StateKind::blob, checkBlob (bytes) };
}
}
