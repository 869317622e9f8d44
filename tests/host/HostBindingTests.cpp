/*
 * Loads the built bundle through the VST 3 hosting API, as a host does, and checks what it reports
 * and how it processes. The factory tests pin the class list and its order. The instance tests
 * build a tovo::host::Instance from the shared module, then query buses, parameters and units, or
 * start it and push audio through process. The last test runs two instances side by side to
 * compare a refused stereo-in, mono-out layout against a plain mono one.
 */
#include "HostFixture.h"

#include "pluginterfaces/base/iplugincompatibility.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <cmath>
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/common/memorystream.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{
    // Non-COM formatting gives the bare hex digits that the expected class IDs below are written
    // in.
    std::string hex (const VST3::UID& uid)
    {
        return uid.toString (false);
    }

    std::string toUtf8 (const String128 text)
    {
        std::string result;
        // Stops at the terminating zero or at the field's 128-unit end, so a name that fills the
        // field without a terminator is still read within bounds.
        for (int i = 0; i < 128 && text[i] != 0; ++i)
            result.push_back ((char) text[i]); // names are plain ASCII
        return result;
    }
}

using HostBinding = HostFixture;

TEST_F (HostBinding, FactoryDescribesThreeClassesInOrder)
{
    const auto info = factory().info();
    EXPECT_EQ (info.vendor(), "pellacorvine");
    EXPECT_EQ (info.url(), "");
    EXPECT_EQ (info.email(), "");
    EXPECT_EQ (info.flags(), 16);

    struct Expected { const char* category; const char* subCategories; const char* cid; };
    const Expected expected[] {
        { "Audio Module Class",         "Fx", "ABCDEF019182FAEB506C6376546F766F" },
        { "Component Controller Class", "Fx", "ABCDEF011234ABCD506C6376546F766F" },
        { "Plugin Compatibility Class", "",   "ABCDEF01C0DEF00D506C6376546F766F" },
    };

    const auto classes = factory().classInfos();
    // ASSERT rather than EXPECT: the loop indexes expected by the same i, so a count mismatch must
    // stop the test before it reads past that array.
    ASSERT_EQ (classes.size(), std::size (expected));
    EXPECT_EQ (factory().classCount(), 3u);

    for (size_t i = 0; i < classes.size(); ++i)
    {
        // Tags each failure with the class index, since all three classes share the name, vendor
        // and version expectations.
        SCOPED_TRACE (i);
        const auto& c = classes[i];
        EXPECT_EQ (c.category(), expected[i].category);
        EXPECT_EQ (c.subCategoriesString(), expected[i].subCategories);
        EXPECT_EQ (hex (c.ID()), expected[i].cid);
        EXPECT_EQ (c.name(), "tovo");
        EXPECT_EQ (c.vendor(), "pellacorvine");
        EXPECT_EQ (c.version(), "0.1.0");
        EXPECT_EQ (c.sdkVersion(), "VST 3.7.12");
        EXPECT_EQ (c.classFlags(), 0u);
        EXPECT_EQ (c.cardinality(), 0x7fffffff);
    }
}

TEST_F (HostBinding, ComponentNamesItsControllerClass)
{
    tovo::host::Instance instance (*module);
    ASSERT_TRUE (instance.isValid());

    TUID controllerId {};
    ASSERT_EQ (instance.getComponent().getControllerClassId (controllerId), kResultOk);
    // The component must name the second factory class, the controller's.
    EXPECT_EQ (hex (VST3::UID::fromTUID (controllerId)), "ABCDEF011234ABCD506C6376546F766F");
}

TEST_F (HostBinding, CompatibilityClassDeclaresNothingReplaced)
{
    // Index 2 relies on the class order pinned by FactoryDescribesThreeClassesInOrder.
    const auto compatibilityClass = factory().classInfos()[2];
    auto compatibility = factory().createInstance<IPluginCompatibility> (compatibilityClass.ID());
    ASSERT_NE (compatibility, nullptr);

    // owned takes over the new stream's initial reference, so it is released when the test ends.
    auto stream = owned (new MemoryStream());
    ASSERT_EQ (compatibility->getCompatibilityJSON (stream), kResultOk);
    EXPECT_EQ (std::string (stream->getData(), (size_t) stream->getSize()), "[]");
}

TEST_F (HostBinding, BusesSampleSizesTailAndLatency)
{
    tovo::host::Instance instance (*module);
    ASSERT_TRUE (instance.isValid());
    auto& component = instance.getComponent();
    auto& processor = instance.getProcessor();

    EXPECT_EQ (component.getBusCount (kEvent, kInput), 0);
    EXPECT_EQ (component.getBusCount (kEvent, kOutput), 0);
    ASSERT_EQ (component.getBusCount (kAudio, kInput), 1);
    ASSERT_EQ (component.getBusCount (kAudio, kOutput), 1);

    BusInfo bus {};
    component.getBusInfo (kAudio, kInput, 0, bus);
    EXPECT_EQ (toUtf8 (bus.name), "Input");
    EXPECT_EQ (bus.channelCount, 2);
    component.getBusInfo (kAudio, kOutput, 0, bus);
    EXPECT_EQ (toUtf8 (bus.name), "Output");

    EXPECT_EQ (processor.canProcessSampleSize (kSample32), kResultTrue);
    // Only 32-bit float processing is offered.
    EXPECT_EQ (processor.canProcessSampleSize (kSample64), kResultFalse);
    EXPECT_EQ (processor.getTailSamples(), 0u);
    EXPECT_EQ (processor.getLatencySamples(), 0u);

    struct Case { SpeakerArrangement in, out; bool accepted; const char* what; };
    const Case cases[] {
        { SpeakerArr::kMono, SpeakerArr::kMono, true, "mono" },
        { SpeakerArr::kStereo, SpeakerArr::kStereo, true, "stereo" },
        { SpeakerArr::kMono, SpeakerArr::kStereo, false, "mono to stereo" },
        { SpeakerArr::kStereo, SpeakerArr::kMono, false, "stereo to mono" },
        { SpeakerArr::k51, SpeakerArr::k51, false, "5.1" },
    };

    // Each case is copied because setBusArrangements takes non-const pointers; only matching mono
    // or stereo pairs are accepted, and 5.1 is refused although its in and out match.
    for (auto c : cases)
        EXPECT_EQ (processor.setBusArrangements (&c.in, 1, &c.out, 1) == kResultTrue, c.accepted) << c.what;
}

TEST_F (HostBinding, ParametersCarryHashedIdsAndBypassComesLast)
{
    tovo::host::Instance instance (*module);
    ASSERT_TRUE (instance.isValid());
    auto& controller = instance.getController();

    const char* titles[] { "Trigger", "Attack Delay", "Signal", "Octave", "Sub Octave", "Square Wave",
                           "Resonance", "Start Freq", "Stop Freq", "Rate", "Output" };

    // Twelve: the eleven table parameters in table order, then bypass.
    ASSERT_EQ (controller.getParameterCount(), 12);

    for (int32 i = 0; i < 11; ++i)
    {
        ParameterInfo info {};
        ASSERT_EQ (controller.getParameterInfo (i, info), kResultOk);
        EXPECT_EQ (info.id, tovo::host::hashParameterID (parameterTable[i].id)) << parameterTable[i].id;
        EXPECT_EQ (toUtf8 (info.title), titles[i]);
        EXPECT_EQ (toUtf8 (info.units), "");
        EXPECT_TRUE (info.flags & ParameterInfo::kCanAutomate);
        EXPECT_FALSE (info.flags & (ParameterInfo::kIsBypass | ParameterInfo::kIsProgramChange));
    }

    // Pins one output of the hash itself, so a change to hashParameterID fails here even though
    // the loop above, which compares the function with itself, would still pass.
    EXPECT_EQ (tovo::host::hashParameterID ("out"), 110414u);

    ParameterInfo bypass {};
    ASSERT_EQ (controller.getParameterInfo (11, bypass), kResultOk);
    EXPECT_EQ (bypass.id, 0x62797073u);
    EXPECT_EQ (toUtf8 (bypass.title), "Bypass");
    EXPECT_EQ (bypass.defaultNormalizedValue, 0.0);
    EXPECT_TRUE (bypass.flags & ParameterInfo::kIsBypass);
    EXPECT_TRUE (bypass.flags & ParameterInfo::kCanAutomate);

    // The single program adds no program-change parameter.
    for (int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        ParameterInfo info {};
        controller.getParameterInfo (i, info);
        EXPECT_NE (toUtf8 (info.title), "Program");
    }

    // IUnitInfo is queried from the controller itself; one unit and one program list go with the
    // single program checked above.
    FUnknownPtr<IUnitInfo> units (&controller);
    ASSERT_NE (units, nullptr);
    EXPECT_EQ (units->getUnitCount(), 1);
    EXPECT_EQ (units->getProgramListCount(), 1);
}

TEST_F (HostBinding, ProcessesAudioInMonoAndStereo)
{
    for (const int channels : { 1, 2 })
    {
        tovo::host::Instance instance (*module);
        ASSERT_TRUE (instance.isValid());
        ASSERT_TRUE (instance.start (48000.0, 256, channels));

        // Sums squared output over every channel and block; any nonzero total shows the instance
        // produced sound.
        double energy = 0.0;

        for (int block = 0; block < 20; ++block)
        {
            std::vector<std::vector<float>> audio ((size_t) channels, std::vector<float> (256));
            // The phase runs on block * 256 + i, so the sine continues across blocks instead of
            // restarting each one.
            for (auto& ch : audio)
                for (size_t i = 0; i < ch.size(); ++i)
                    ch[i] = 0.3f * (float) std::sin (0.05 * (double) (block * 256 + (int) i));

            ASSERT_TRUE (instance.process (audio, 256));

            for (auto& ch : audio)
                for (auto s : ch)
                {
                    ASSERT_TRUE (std::isfinite (s));
                    energy += (double) s * s;
                }
        }

        EXPECT_GT (energy, 0.0) << channels << " channel(s)";
    }
}

// Ardour 7.3 on a mono track with strict I/O feeds the mono input to both
// inputs and connects one output: it asks for stereo in / mono out, goes on
// when that is refused, and keeps passing two channels on each bus.
TEST_F (HostBinding, MonoTrackOfAHostThatIgnoresTheRefusalStillSounds)
{
    constexpr int blockSize = 256;

    tovo::host::Instance ardour (*module);
    tovo::host::Instance mono (*module);
    ASSERT_TRUE (ardour.isValid() && mono.isValid());

    bool accepted = true;
    // accepted starts true, so the EXPECT below proves the call itself reported the refusal.
    ASSERT_TRUE (ardour.startIgnoringRefusal (48000.0, blockSize, SpeakerArr::kStereo, SpeakerArr::kMono, 2, accepted));
    EXPECT_FALSE (accepted);
    ASSERT_TRUE (mono.start (48000.0, blockSize, 1));

    double energy = 0.0;

    for (int block = 0; block < 40; ++block)
    {
        // Bursts, so that the sweep triggers and the voices run.
        std::vector<float> input (blockSize);
        for (size_t i = 0; i < input.size(); ++i)
        {
            const auto t = block * blockSize + (int) i;
            // On for 2400 samples, off for the next 2400: t = 2500 gives 2500 / 2400 = 1, an odd
            // period, so the sample is 0.0f.
            input[i] = (t / 2400) % 2 == 0 ? 0.4f * (float) std::sin (0.03 * t) : 0.0f;
        }

        std::vector<std::vector<float>> both { input, input };
        std::vector<std::vector<float>> single { input };
        ASSERT_TRUE (ardour.process (both, blockSize));
        ASSERT_TRUE (mono.process (single, blockSize));

        for (size_t i = 0; i < input.size(); ++i)
        {
            // Exact equality: the first output channel must match, sample for sample, what a plain
            // mono instance makes of the same input.
            ASSERT_EQ (both[0][i], single[0][i]) << "block " << block << ", sample " << i;
            ASSERT_EQ (both[1][i], 0.0f) << "block " << block << ", sample " << i;
            energy += (double) single[0][i] * single[0][i];
        }
    }

    // A threshold of 1.0 rather than zero requires the voices to have actually sounded.
    EXPECT_GT (energy, 1.0);
}
