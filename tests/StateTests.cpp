/*
 * Tests the processor's saved-state format and how setStateInformation handles valid, partial,
 * damaged and foreign blocks, plus framework readers that format relies on. A block is a four-byte
 * "VC2!" tag, a little-endian byte count, UTF-8 XML text and a closing zero byte. blobForBytes
 * forges such blocks with any length field, textOf extracts the text, and save and restore wrap
 * the processor's get and set calls. Most tests first move every parameter away from its default,
 * so any value a restore wrongly changes shows up when valuesOf snapshots are compared exactly.
 */
#include "TestUtilities.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace
{
    // Built once, in parameter-table order, from each spec's id.
    const auto allIds = []
    {
        std::vector<const char*> ids;
        for (const auto& spec : tovo::parameterTable)
            ids.push_back (spec.id);
        return ids;
    }();

    juce::MemoryBlock save (TovoAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    juce::String textOf (const juce::MemoryBlock& block)
    {
        // Skips the 8-byte header (tag and length) and drops the closing zero byte, hence size -
        // 9.
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    }

    juce::MemoryBlock blobForBytes (const std::string& bytes, std::optional<int> lengthOverride = {})
    {
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        // The length field normally counts the text bytes; lengthOverride lets a test write a
        // wrong one.
        out.writeInt (lengthOverride.value_or ((int) bytes.size()));
        out.write (bytes.data(), bytes.size());
        // The closing zero byte follows the text and is not counted in the length field.
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock blobFor (const juce::String& xmlText, std::optional<int> lengthOverride = {})
    {
        return blobForBytes (xmlText.toStdString(), lengthOverride);
    }

    void restore (TovoAudioProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    juce::String document (const juce::String& children, const juce::String& root = "params")
    {
        // Produces the same single-line shape a fresh save has: one space between the declaration
        // and the root element, and no other whitespace.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + ">" + children + "</" + root + ">";
    }

    juce::String param (const juce::String& id, const juce::String& value)
    {
        return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
    }

    /** Moves every parameter well away from its default. */
    void setAwayFromDefaults (TovoAudioProcessor& p)
    {
        // Every value differs from its default, so a value reset by a restore is easy to spot.
        const std::pair<const char*, float> values[] {
            { "trigger", 0.2f }, { "attack", 700.0f }, { "dry", 0.3f }, { "oct", 0.6f }, { "sub", 0.9f },
            { "sqr", 0.1f }, { "res", 7.5f }, { "start", 1500.0f }, { "stop", 90.0f }, { "rate", 2500.0f },
            { "out", -7.3f },
        };
        for (const auto& [id, v] : values)
            setParameter (p, id, v);
    }

    std::map<juce::String, float> valuesOf (TovoAudioProcessor& p)
    {
        std::map<juce::String, float> values;
        // Keys are ids; the maps are compared with exact float equality in the tests below.
        for (const auto* id : allIds)
            values[id] = parameterValue (p, id);
        return values;
    }
}

//==============================================================================
TEST (SavedState, FreshSaveHasTheDocumentedLayout)
{
    TovoAudioProcessor proc;
    const auto block = save (proc);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    // At least one text byte must follow the 9 bytes of framing.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    // The length field counts exactly the text bytes between the header and the closing zero.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = textOf (block);
    // Children are sorted by id, so attack comes first in the saved text.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <params><PARAM id=\"attack\" value=\"")) << text;
    EXPECT_TRUE (text.endsWith ("/></params>")) << text;
    // The text is a single line with no line breaks or tabs, and no space before any PARAM
    // element.
    EXPECT_FALSE (text.containsAnyOf ("\r\n\t"));
    EXPECT_FALSE (text.contains ("> <PARAM"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // The 11 ids in sorted order; the loop checks each child's tag, attribute order and id against
    // this list.
    const char* sortedIds[] { "attack", "dry", "oct", "out", "rate", "res", "sqr", "start", "stop", "sub", "trigger" };
    ASSERT_EQ (xml->getNumChildElements(), 11);

    int i = 0;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getAttributeName (0), "id");
        EXPECT_EQ (child->getAttributeName (1), "value");
        EXPECT_EQ (child->getStringAttribute ("id"), sortedIds[i]);
        const auto* p = dynamic_cast<juce::RangedAudioParameter*> (proc.apvts.getParameter (sortedIds[i]));
        // A fresh save stores each parameter's default, converted from the normalised 0..1 range
        // to its real range.
        EXPECT_NEAR (child->getDoubleAttribute ("value"), p->convertFrom0to1 (p->getDefaultValue()), 1.0e-4);
        ++i;
    }
}

TEST (SavedState, RestoreBringsBackEveryValueAndSavesTheSameText)
{
    TovoAudioProcessor proc;
    // The state is saved away from the defaults, then every parameter is set to 0.5 so the restore
    // has something to undo.
    setAwayFromDefaults (proc);
    const auto saved = save (proc);
    const auto values = valuesOf (proc);

    for (const auto* id : allIds)
        proc.apvts.getParameter (id)->setValueNotifyingHost (0.5f);

    restore (proc, saved);
    EXPECT_EQ (valuesOf (proc), values);
    // The restored processor must save text identical to the original save.
    EXPECT_EQ (textOf (save (proc)), textOf (saved));

    // A fresh processor restoring the same block must reach the same values and the same text.
    TovoAudioProcessor other;
    restore (other, saved);
    EXPECT_EQ (valuesOf (other), values);
    EXPECT_EQ (textOf (save (other)), textOf (saved));
}

TEST (SavedState, NoValueIsLostAcrossPartialRestores)
{
    // fromDocument lists only the values a document should change; every other parameter must keep
    // its prior value.
    struct Case { juce::String document; std::map<juce::String, float> fromDocument; };
    // The third case has a PARAM with no value attribute; the test expects start to become 200.
    const Case cases[] {
        { document (param ("dry", "0.25") + param ("trigger", "0.1")), { { "dry", 0.25f }, { "trigger", 0.1f } } },
        { document (""), {} },
        { document ("<PARAM id=\"start\"/>" + param ("oct", "0.5")), { { "start", 200.0f }, { "oct", 0.5f } } },
    };

    for (const auto& c : cases)
    {
        TovoAudioProcessor proc;
        setAwayFromDefaults (proc);
        // The expected values are the starting snapshot, overwritten by the values the document
        // supplies.
        auto expected = valuesOf (proc);
        for (const auto& [id, v] : c.fromDocument)
            expected[id] = v;

        restore (proc, blobFor (c.document));

        // The tolerance scales with the value, so a zero expectation must match exactly.
        for (const auto& [id, v] : expected)
            EXPECT_NEAR (parameterValue (proc, id), v, std::abs (v) * 1.0e-5f) << c.document << ": " << id;

        const auto resaved = save (proc);
        const auto xml = juce::parseXML (textOf (resaved));
        ASSERT_NE (xml, nullptr);
        // After any partial restore the save still holds all 11 parameters, each with a value
        // attribute.
        EXPECT_EQ (xml->getNumChildElements(), 11);
        for (auto* child : xml->getChildIterator())
            EXPECT_TRUE (child->hasAttribute ("value")) << textOf (resaved);

        // Reloading the re-saved block into a fresh processor must give the same values.
        TovoAudioProcessor reloaded;
        restore (reloaded, resaved);
        EXPECT_EQ (valuesOf (reloaded), valuesOf (proc)) << c.document;
    }
}

TEST (SavedState, UnacceptableBlocksChangeNothing)
{
    // A valid block that would change start; each case below damages it or replaces it.
    const auto valid = blobFor (document (param ("start", "1000")));

    // Changes only the first tag byte, leaving length and text intact.
    auto wrongMagic = valid;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    // Each case must be refused entirely: empty or header-only blocks, a wrong tag, zero or
    // negative lengths, empty or declaration-only text, unterminated or non-XML text, and bytes
    // that are not valid UTF-8.
    const std::pair<const char*, juce::MemoryBlock> cases[] {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (valid.getData(), 8) },
        { "wrong magic", wrongMagic },
        { "length zero", blobFor (document (param ("start", "1000")), 0) },
        { "negative length", blobFor (document (param ("start", "1000")), -5) },
        { "empty text", blobFor ("") },
        { "declaration only", blobFor ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ") },
        { "unterminated", blobFor ("<params><PARAM id=\"start\" value=\"1000") },
        { "not XML", blobFor ("start=1000") },
        { "invalid UTF-8", blobForBytes ("<params><PARAM id=\"start\" value=\"1000\"/><PA\xff\xff\xff\xff\xff\xffM id=\"dry\"/></params>") },
    };

    // A refused block must leave both the values and the saved text exactly as they were.
    for (const auto& [what, block] : cases)
    {
        TovoAudioProcessor proc;
        setAwayFromDefaults (proc);
        const auto before = textOf (save (proc));
        const auto values = valuesOf (proc);

        restore (proc, block);
        EXPECT_EQ (valuesOf (proc), values) << what;
        EXPECT_EQ (textOf (save (proc)), before) << what;
    }

    // A length field past the end is cut to the bytes that are there.
    TovoAudioProcessor proc;
    // A length field of 100000 with far fewer bytes present is still accepted, and start becomes
    // 1000.
    restore (proc, blobFor (document (param ("start", "1000")), 100000));
    EXPECT_NEAR (parameterValue (proc, "start"), 1000.0f, 0.01f);
}

TEST (SavedState, AcceptedDocumentsFollowTheRestoreRules)
{
    struct Case
    {
        const char* what;
        juce::String children;
        const char* id;
        // Expected values assume setAwayFromDefaults ran first, so a value that stays at 90 shows
        // the restore left it alone.
        float expected;     // value of `id` after the restore; start values are setAwayFromDefaults'
    };

    // res 50 is expected to clamp to 12 and out 3.33 to snap to 3.3. Duplicate PARAMs keep the
    // last value, but a repeated value attribute keeps the first. NaN gives a fixed value and
    // infinities or huge exponents clamp to the range ends. Non-numeric text behaves as 0.
    const Case cases[] {
        { "missing stop keeps it",     param ("start", "300"),                        "stop",  90.0f },
        { "others still set",          param ("start", "300"),                        "start", 300.0f },
        { "start without value",       "<PARAM id=\"start\"/>",                       "start", 200.0f },
        { "res clamped",               param ("res", "50"),                           "res",   12.0f },
        { "out on its grid",           param ("out", "3.33"),                         "out",   3.3f },
        { "duplicates keep the last",  param ("rate", "100") + param ("rate", "900"), "rate",  900.0f },
        { "nan takes the default",     param ("attack", "nan"),                       "attack", 5.0f },
        { "NaN takes the default",     param ("sub", "NaN"),                          "sub",   0.0f },
        { "inf clamps high",           param ("stop", "inf"),                         "stop",  8000.0f },
        { "-inf clamps low",           param ("start", "-inf"),                       "start", 60.0f },
        { "1e999 clamps high",         param ("rate", "1e999"),                       "rate",  4000.0f },
        { "a huge exponent clamps",    param ("start", "199.9999e9701976776"),        "start", 8000.0f },
        { "a huge negative exponent",  param ("stop", "1e-999999999999"),             "stop",  60.0f },
        { "text reads as 0",           param ("start", "abc"),                        "start", 60.0f },
        { "unknown ids are harmless",  param ("bogus", "1") + param ("dry", "0.5"),   "dry",   0.5f },
        { "instruction among text",    "<?x?>text" + param ("start", "300"),         "start", 300.0f },
        { "a repeated attribute",      "<PARAM id=\"dry\" value=\"0.25\" value=\"0.75\"/>", "dry", 0.25f },
    };

    for (const auto& c : cases)
    {
        TovoAudioProcessor proc;
        setAwayFromDefaults (proc);
        restore (proc, blobFor (document (c.children)));
        // The absolute 1e-5 added to the tolerance lets zero expectations, such as sub's, pass
        // within rounding.
        EXPECT_NEAR (parameterValue (proc, c.id), c.expected, std::abs (c.expected) * 1.0e-5f + 1.0e-5f) << c.what;

        // No restore may leave any parameter NaN or infinite.
        for (const auto* id : allIds)
            EXPECT_TRUE (std::isfinite (parameterValue (proc, id))) << c.what << ": " << id;

        const auto saved = save (proc);
        const auto text = textOf (saved);
        // The saved text may not contain "nan" in any letter case.
        EXPECT_FALSE (text.containsIgnoreCase ("nan")) << c.what << ": " << text;

        // What is saved restores to the same values and saves the same text.
        const auto values = valuesOf (proc);
        restore (proc, saved);
        EXPECT_EQ (valuesOf (proc), values) << c.what;
        EXPECT_EQ (textOf (save (proc)), text) << c.what;
    }
}

// A root other than params is accepted, and start is still read from it.
TEST (SavedState, ForeignRootsAndUnknownChildrenTravelAlong)
{
    TovoAudioProcessor proc;
    // The saved text keeps the foreign root name and the unknown child with its value.
    restore (proc, blobFor (document (param ("bogus", "7") + param ("start", "440"), "settings")));
    EXPECT_NEAR (parameterValue (proc, "start"), 440.0f, 0.01f);

    const auto text = textOf (save (proc));
    EXPECT_TRUE (text.contains ("<settings>")) << text;
    EXPECT_TRUE (text.contains ("<PARAM id=\"bogus\" value=\"7\"/>")) << text;

    // Document order is kept; parameters the document lacked follow in ID order.
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    juce::StringArray order;
    for (auto* child : xml->getChildIterator())
        order.add (child->getStringAttribute ("id"));
    // Document order comes first (bogus, start); the parameters the document lacked follow in id
    // order.
    EXPECT_EQ (order.joinIntoString (","), "bogus,start,attack,dry,oct,out,rate,res,sqr,stop,sub,trigger");
}

// Saved values go through the framework's number reader, so whatever a damaged
// project holds must read without undefined behaviour (the sanitizer run
// checks that) and to the nearest sensible value.
TEST (SavedState, NumberReaderSaturatesLongExponentsAndDigitRuns)
{
    // The reader must saturate: overflow gives infinity of the right sign, and underflow gives 0.
    const auto inf = std::numeric_limits<double>::infinity();
    const auto zeros = [] (int n) { return juce::String::repeatedString ("0", n); };

    struct Case { juce::String text; double expected; };
    // The digit-run cases check that the total exponent is used. 1 followed by 1100 zeros is about
    // 1e1100, beyond double's largest value near 1.8e308, so it gives infinity. Adding e-1100
    // brings it back to exactly 1.
    const Case cases[] {
        { "2.5e3",                                  2500.0 },
        { "1e999999999999",                         inf },
        { "-1e999999999999",                        -inf },
        { "1e-999999999999",                        0.0 },
        { "199.9999e9701976776",                    inf },
        { "1e" + juce::String::repeatedString ("9", 5000), inf },
        { "1" + zeros (400) + "e-400",              1.0 },   // extra digits and exponent cancel
        { "1" + zeros (1100),                       inf },   // more digits than a double's range
        { "-1" + zeros (1100),                      -inf },
        { "1" + zeros (1100) + "e-1100",            1.0 },
    };

    // Only the first 40 characters are printed, since some case strings run to thousands.
    for (const auto& c : cases)
        EXPECT_EQ (c.text.getDoubleValue(), c.expected) << c.text.substring (0, 40);
}

// The framework's binary ValueTree reader takes the VST3 wrapper's private
// state at the end of every component state a host hands over. Damaged counts
// must end at the end of the data, not loop or reserve by the billion.
TEST (SavedState, BinaryValueReadersStopAtDamagedData)
{
    // The largest 32-bit int, used as a damaged count or size.
    constexpr int huge = 0x7fffffff;

    struct Case { const char* what; std::function<void (juce::MemoryOutputStream&)> write; int properties; int children; };
    // Each case writes a tree named T by hand with one count or size set to huge. The expected
    // values are how many properties and children must survive.
    const Case cases[] {
        { "property count",  [] (auto& o) { o.writeString ("T"); o.writeCompressedInt (huge); }, 0, 0 },
        { "child count",     [] (auto& o) { o.writeString ("T"); o.writeCompressedInt (0); o.writeCompressedInt (huge); }, 0, 0 },
        { "array length",    [] (auto& o) { o.writeString ("T"); o.writeCompressedInt (1); o.writeString ("p");
                                            // The property's data size is given as 6, then the
                                            // array type byte, then an element count of huge with
                                            // no elements following.
                                            o.writeCompressedInt (6); o.writeByte (7 /* array */); o.writeCompressedInt (huge); }, 1, 0 },
        { "binary size",     [] (auto& o) { o.writeString ("T"); o.writeCompressedInt (1); o.writeString ("p");
                                            // The property's data size is given as huge, but only
                                            // the binary type byte and three bytes follow.
                                            o.writeCompressedInt (huge); o.writeByte (8 /* binary */); o.write ("abc", 3); }, 1, 0 },
    };

    for (const auto& c : cases)
    {
        juce::MemoryOutputStream out;
        c.write (out);
        // Reads the hand-written bytes straight into a ValueTree, with no processor involved.
        const auto tree = juce::ValueTree::readFromData (out.getData(), out.getDataSize());

        // Damaged counts must still give a valid tree whose counts are limited by the data
        // present.
        ASSERT_TRUE (tree.isValid()) << c.what;
        EXPECT_EQ (tree.getNumProperties(), c.properties) << c.what;
        EXPECT_EQ (tree.getNumChildren(), c.children) << c.what;

        if (tree.hasProperty ("p"))
        {
            const auto& p = tree["p"];
            // Only 3 bytes follow, so the property read holds at most 3 array elements or 3 bytes
            // of binary data.
            EXPECT_LE (p.isArray() ? p.getArray()->size() : (int) p.getBinaryData()->getSize(), 3) << c.what;
        }
    }
}

// A character reference cut off by the end of the text once made the
// framework's XML reader step over the terminator and read past the buffer;
// the sanitizer run sees it. Padding moves the end across the allocation's
// rounding, so that one of the cases ends exactly at the buffer's end.
TEST (SavedState, ACharacterReferenceAtTheEndOfTheTextIsHarmless)
{
    // Paddings 0 to 3 shift where the text ends, so one case ends exactly at the end of the
    // buffer.
    for (int padding = 0; padding < 4; ++padding)
    {
        TovoAudioProcessor proc;
        setParameter (proc, "start", 440.0f);
        // The root is never closed and the text ends inside the character reference "&#x9".
        restore (proc, blobFor ("<params" + juce::String::repeatedString (" ", padding) + "><PARAM id=\"start\" value=\"300\"/>&#x9"));
        // The document is refused, so start keeps the 440 set before the restore.
        EXPECT_NEAR (parameterValue (proc, "start"), 440.0f, 0.01f) << padding;
    }
}
