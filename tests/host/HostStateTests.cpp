/*
 * Checks that a component state stream taken from one plug-in instance restores every parameter in
 * a new instance. It also checks the stream's layout: a processor blob, then a trailer made of a
 * zero int64, the private data, its size and a marker. Damaged streams must either leave an
 * instance's state byte for byte as it was or still restore the blob's values. Expected values
 * come from automatedValue (base, i), and normalisedValues reads values back in parameterTable
 * order so that index i matches it.
 */
#include "HostFixture.h"

#include <cmath>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{
    // Reads one normalised value per parameterTable entry. It hashes each spec id to the ParamID
    // the host uses, so element i lines up with automatedValue (base, i) and parameterTable[i].id.
    std::vector<double> normalisedValues (const tovo::host::Instance& instance)
    {
        std::vector<double> values;
        for (const auto& spec : parameterTable)
            values.push_back (instance.getParamNormalized (tovo::host::hashParameterID (spec.id)));
        return values;
    }

    // The bytes a stream ends with. The tests locate the trailer's size field relative to them,
    // and they end each hand-built trailer with them.
    std::vector<char> marker() { return { 'J', 'U', 'C', 'E', 'P', 'r', 'i', 'v', 'a', 't', 'e', 'D', 'a', 't', 'a' }; }

    // Writes v as eight bytes, least significant first, which is the layout the tests read the
    // trailer's int64 fields in; for example, 27 becomes 0x1b followed by seven zero bytes.
    void appendInt64 (std::vector<char>& bytes, uint64 v)
    {
        for (int i = 0; i < 8; ++i)
            bytes.push_back ((char) ((v >> (8 * i)) & 0xff));
    }
}

class HostState : public HostFixture
{
protected:
    /** A new instance given the state must come back with the values
        automatedInstance (base) had. */
    static void expectRestoresAutomatedValues (const std::vector<char>& state, double base)
    {
        tovo::host::Instance instance (*module);
        ASSERT_TRUE (instance.isValid());
        // The return value is ignored here because damaged streams are passed in; only the values
        // read back afterwards are checked.
        instance.setComponentState (state);
        const auto restored = normalisedValues (instance);

        // Each restored value must lie within 0.002 of the automated one, and a failure prints the
        // parameter's id.
        for (size_t i = 0; i < std::size (parameterTable); ++i)
            EXPECT_NEAR (restored[i], automatedValue (base, i), 0.002) << parameterTable[i].id;
    }
};

TEST_F (HostState, ComponentStateRestoresEveryParameterInANewInstance)
{
    const auto first = automatedInstance (0.31);
    ASSERT_NE (first, nullptr);

    const auto state = first->getComponentState();
    ASSERT_FALSE (state.empty());

    tovo::host::Instance second (*module);
    ASSERT_TRUE (second.isValid());
    const auto before = normalisedValues (second);
    // The state must be accepted as a whole, not merely survive being read.
    EXPECT_EQ (second.setComponentState (state), kResultOk);

    const auto restored = normalisedValues (second);
    for (size_t i = 0; i < std::size (parameterTable); ++i)
    {
        EXPECT_NEAR (restored[i], automatedValue (0.31, i), 0.002) << parameterTable[i].id;
        // Comparing with the values before the load shows that each value came from the stream and
        // was not already the new instance's default.
        EXPECT_NE (restored[i], before[i]) << parameterTable[i].id;
    }

    // Saving right after loading must reproduce the loaded bytes exactly.
    EXPECT_EQ (second.getComponentState(), state);
}

TEST_F (HostState, StreamIsTheProcessorBlobFollowedByTheFrameworkTrailer)
{
    tovo::host::Instance instance (*module);
    ASSERT_TRUE (instance.isValid());
    const auto state = instance.getComponentState();
    ASSERT_GT (state.size(), 40u);

    ASSERT_EQ (std::string (state.data(), 4), "VC2!");
    uint32 textLength = 0;
    std::memcpy (&textLength, state.data() + 4, 4);
    // The blob is a 4-byte tag, a 4-byte length, the text and one terminating zero, so its size is
    // textLength + 9; for a 100-byte text, blobSize is 109 and state[108] must be 0.
    const auto blobSize = (size_t) textLength + 9;
    ASSERT_LT (blobSize, state.size());
    EXPECT_EQ (state[blobSize - 1], 0);
    EXPECT_EQ (std::string (state.data() + 8, 7), "<?xml v");

    // Zero int64, the private data (with the Bypass state), its size, the marker.
    const auto m = marker();
    // After the blob there must be room for at least the leading int64, the size int64 and the
    // marker.
    ASSERT_GE (state.size(), blobSize + 16 + m.size());
    EXPECT_TRUE (std::equal (m.begin(), m.end(), state.end() - (long) m.size()));

    uint64 leading = 1, privateSize = 0;
    std::memcpy (&leading, state.data() + blobSize, 8);
    // The size field is the eight bytes just before the marker, counted back from the end of the
    // stream.
    std::memcpy (&privateSize, state.data() + state.size() - m.size() - 8, 8);
    EXPECT_EQ (leading, 0u);
    // The parts must account for every byte: blob, 8, private data, 8, marker.
    EXPECT_EQ (blobSize + 8 + privateSize + 8 + m.size(), state.size());

    const std::string privateData (state.data() + blobSize + 8, (size_t) privateSize);
    EXPECT_NE (privateData.find ("Bypass"), std::string::npos);
}

TEST_F (HostState, DamagedStreamsNeverCrashAndChangeNothing)
{
    // Automated at 0.55 so that a restore from the blob can be told apart from the 0.13 state that
    // the damaged cases start from.
    const auto reference = automatedInstance (0.55);
    ASSERT_NE (reference, nullptr);
    const auto valid = reference->getComponentState();

    std::vector<std::pair<std::string, std::vector<char>>> cases;
    cases.emplace_back ("empty", std::vector<char>());
    cases.emplace_back ("truncated blob", std::vector<char> (valid.begin(), valid.begin() + 20));
    cases.emplace_back ("garbage", std::vector<char> (300, '\x5a'));

    // Ends in the marker but claims more private data than the stream holds.
    for (const uint64 claimed : { (uint64) 1000, (uint64) 27, ~(uint64) 0, (uint64) 1 << 40 })
    {
        // Only 27 bytes precede the size field, and the leading int64 needs 8 of them, so every
        // claimed size here is too large; ~0 and 2^40 are sizes that overflow when added to an
        // offset.
        std::vector<char> stream (27, 'x');
        appendInt64 (stream, claimed);
        const auto m = marker();
        stream.insert (stream.end(), m.begin(), m.end());
        cases.emplace_back ("oversized trailer " + std::to_string (claimed), stream);
    }

    for (const auto& [what, bytes] : cases)
    {
        // Each case gets a fresh instance automated at 0.13, so one case's effect cannot mask
        // another's.
        const auto instance = automatedInstance (0.13);
        ASSERT_NE (instance, nullptr);
        const auto before = instance->getComponentState();

        instance->setComponentState (bytes);
        // The state read back must equal the state before, byte for byte, for every damaged case.
        EXPECT_EQ (instance->getComponentState(), before) << what;
    }

    // Damage to the trailer alone leaves the processor's blob readable.
    auto damagedTrailer = valid;
    // Fills the trailer's size field with 0x7f bytes, a huge positive count, while the blob stays
    // intact.
    std::memset (damagedTrailer.data() + damagedTrailer.size() - marker().size() - 8, 0x7f, 8);
    expectRestoresAutomatedValues (damagedTrailer, 0.55);
}

// The wrapper reads its private state (the Bypass flag) with the framework's
// binary ValueTree reader. A damaged count there once kept a host busy for
// minutes; the processor's own state must still come back.
TEST_F (HostState, DamagedPrivateStateCountsEndWithTheData)
{
    const auto reference = automatedInstance (0.55);
    ASSERT_NE (reference, nullptr);
    const auto valid = reference->getComponentState();
    uint32 textLength = 0;
    std::memcpy (&textLength, valid.data() + 4, 4);

    // The blob, then a trailer whose private data claims 2^31 - 1 properties.
    std::vector<char> stream (valid.begin(), valid.begin() + (long) textLength + 9);
    const std::vector<char> privateData { 'T', 0, 4, '\xff', '\xff', '\xff', '\x7f' };
    appendInt64 (stream, 0);
    stream.insert (stream.end(), privateData.begin(), privateData.end());
    // The size field gives the true length, 7, so the trailer frames correctly and only the
    // private data's contents are damaged.
    appendInt64 (stream, privateData.size());
    const auto m = marker();
    stream.insert (stream.end(), m.begin(), m.end());

    // The processor's values from the blob must come back even though the private data cannot be
    // read as claimed.
    expectRestoresAutomatedValues (stream, 0.55);
}
