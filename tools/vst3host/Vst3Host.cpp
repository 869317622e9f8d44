/*
 * Loads a VST3 bundle through the SDK hosting library and drives one plug-in instance as a DAW
 * would. hostContext installs a single HostApplication as plug-in context before loadModule
 * creates a module, and Instance takes the module's first audio-effect class and initialises it
 * with PlugProvider. After start or startIgnoringRefusal, process runs planar float blocks with
 * parameter changes and, once playTransport is called, a transport context advanced per block;
 * stop and the destructor undo the activation. State moves through memory streams as raw component
 * bytes or as .vstpreset files.
 */
#include "Vst3Host.h"

#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"
#include "public.sdk/source/vst/vstpresetfile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace tovo::host
{

std::string defaultBundlePath()
{
    // The environment variable wins over the build-time path; with neither the result is empty.
    if (const auto* fromEnvironment = std::getenv ("TOVO_VST3_BUNDLE"))
        return fromEnvironment;

   #ifdef TOVO_DEFAULT_BUNDLE
    return TOVO_DEFAULT_BUNDLE;
   #else
    return {};
   #endif
}

FUnknown* hostContext()
{
    // One host application for the life of the process, as in a real host.
    static IPtr<HostApplication> application = [] {
        auto app = owned (new HostApplication());
        PluginContextFactory::instance().setPluginContext (app);
        return app;
    }();

    return application;
}

VST3::Hosting::Module::Ptr loadModule (const std::string& bundlePath, std::string& error)
{
    // Creates the context before the module is created, so it is in place before any plug-in code
    // runs.
    hostContext();
    auto module = VST3::Hosting::Module::create (bundlePath, error);

    if (module != nullptr)
        module->getFactory().setHostContext (hostContext());

    return module;
}

ParamID hashParameterID (const std::string& id)
{
    uint32 hash = 0;

    for (const auto c : id)
        hash = hash * 31u + (uint32) (unsigned char) c;

    // Multiplies by 31 per character and keeps the low 31 bits; "a" gives 97 and "ab" gives 97 *
    // 31 + 98 = 3105.
    return hash & 0x7fffffffu;
}

//==============================================================================
Instance::Instance (const VST3::Hosting::Module& module)
{
    for (const auto& info : module.getFactory().classInfos())
    {
        // Only the first audio-effect class is used; the break below ends the search.
        if (info.category() != kVstAudioEffectClass)
            continue;

        provider = owned (new PlugProvider (module.getFactory(), info, true));
        classID = info.ID();

        if (! provider->initialize())
        {
            // A failed initialise leaves component and controller null, so isValid() reports
            // false.
            provider = nullptr;
            return;
        }

        component = provider->getComponentPtr();
        controller = provider->getControllerPtr();
        processor = FUnknownPtr<IAudioProcessor> (component);
        break;
    }
}

Instance::~Instance()
{
    stop();
    processData.unprepare();
}

bool Instance::start (double sampleRate, int maxBlockSize, int numChannels)
{
    if (! isValid() || processor == nullptr)
        return false;

    // Any count other than 1 asks for stereo.
    SpeakerArrangement arrangement = numChannels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;

    if (processor->setBusArrangements (&arrangement, 1, &arrangement, 1) != kResultTrue)
        return false;

    // Here the arrangement is set before the buses are activated; startIgnoringRefusal does the
    // reverse.
    component->activateBus (kAudio, kInput, 0, true);
    component->activateBus (kAudio, kOutput, 0, true);
    return activate (sampleRate, maxBlockSize, numChannels);
}

bool Instance::startIgnoringRefusal (double sampleRate, int maxBlockSize, SpeakerArrangement in,
                                     SpeakerArrangement out, int hostChannels, bool& accepted)
{
    if (! isValid() || processor == nullptr)
        return false;

    component->activateBus (kAudio, kInput, 0, true);
    component->activateBus (kAudio, kOutput, 0, true);
    accepted = processor->setBusArrangements (&in, 1, &out, 1) == kResultTrue;
    // Activates even when the arrangement was refused, so a caller can see how the plug-in copes.
    return activate (sampleRate, maxBlockSize, hostChannels);
}

bool Instance::activate (double sampleRate, int maxBlockSize, int hostChannels)
{
    // Always 32-bit realtime processing; the rate is kept for the transport context.
    ProcessSetup setup { kRealtime, kSample32, maxBlockSize, sampleRate };
    processSampleRate = sampleRate;

    if (processor->setupProcessing (setup) != kResultOk)
        return false;

    if (component->setActive (true) != kResultOk)
        return false;

    active = true;
    processor->setProcessing (true);

    // Prepared only after activation, from the component's buses, which sets numInputs and
    // numOutputs that process() checks.
    processData.prepare (*component, 0, kSample32);
    // No context reaches the plug-in until playTransport and advanceTransport set it.
    processData.processContext = nullptr;
    channelCount = hostChannels;
    return true;
}

void Instance::playTransport (double tempo, int numerator, int denominator)
{
    transport = {};
    transport.state = ProcessContext::kPlaying | ProcessContext::kContTimeValid | ProcessContext::kSystemTimeValid
                    | ProcessContext::kSmpteValid | ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid
                    | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid | ProcessContext::kClockValid;
    transport.sampleRate = processSampleRate;
    transport.tempo = tempo;
    transport.timeSigNumerator = numerator;
    transport.timeSigDenominator = denominator;
    transport.frameRate.framesPerSecond = 30;
    transportPlays = true;
}

void Instance::advanceTransport (int numSamples)
{
    // Where this block starts, as the host tells it; then on by the block.
    const auto quarters = (double) transport.projectTimeSamples / transport.sampleRate * transport.tempo / 60.0;
    // At 48 kHz and 120 bpm, projectTimeSamples 96000 gives 2 s, so 4 quarters; in 4/4 a bar is 4
    // quarters, so the bar starts at 4 and systemTime is 2e9 ns.
    const auto quartersPerBar = transport.timeSigNumerator * 4.0 / transport.timeSigDenominator;
    transport.projectTimeMusic = quarters;
    transport.barPositionMusic = std::floor (quarters / quartersPerBar) * quartersPerBar;
    transport.systemTime = (TSamples) ((double) transport.projectTimeSamples / transport.sampleRate * 1.0e9);
    processData.processContext = &transport;

    // Advanced after the fields are set, so the context describes the start of the current block.
    transport.projectTimeSamples += numSamples;
    transport.continousTimeSamples += numSamples;
}

void Instance::stop()
{
    if (! active)
        return;

    processor->setProcessing (false);
    component->setActive (false);
    active = false;
}

bool Instance::process (std::vector<std::vector<float>>& channels, int numSamples,
                        const std::vector<std::pair<ParamID, double>>& changes)
{
    // channels.size() must match the count given at activation.
    if (! active || (int) channels.size() != channelCount || processData.numInputs < 1 || processData.numOutputs < 1)
        return false;

    // Output goes to separate buffers; channels is replaced only on success and stays untouched on
    // failure.
    std::vector<std::vector<float>> outputs (channels.size(), std::vector<float> ((size_t) numSamples));
    std::vector<float*> inputPointers, outputPointers;

    for (size_t c = 0; c < channels.size(); ++c)
    {
        inputPointers.push_back (channels[c].data());
        outputPointers.push_back (outputs[c].data());
    }

    // Our own channel pointers for this call; the prepared ones go back after it.
    auto& inputBus = processData.inputs[0];
    auto& outputBus = processData.outputs[0];
    // The prepared bus structs are copied so they can be restored after the call, leaving
    // processData as prepare set it for later calls and unprepare.
    const auto preparedInput = inputBus;
    const auto preparedOutput = outputBus;
    inputBus.channelBuffers32 = inputPointers.data();
    outputBus.channelBuffers32 = outputPointers.data();
    inputBus.numChannels = outputBus.numChannels = channelCount;
    processData.numSamples = numSamples;

    ParameterChanges inputChanges ((int32) changes.size());

    for (const auto& [id, value] : changes)
    {
        int32 queueIndex = 0;

        if (auto* queue = inputChanges.addParameterData (id, queueIndex))
        {
            int32 pointIndex = 0;
            // Every change is a single point at sample offset 0 of this block.
            queue->addPoint (0, value, pointIndex);
        }
    }

    processData.inputParameterChanges = &inputChanges;

    if (transportPlays)
        advanceTransport (numSamples);

    const auto result = processor->process (processData);
    // Cleared because inputChanges is destroyed when this call returns.
    processData.inputParameterChanges = nullptr;
    inputBus = preparedInput;
    outputBus = preparedOutput;

    if (result != kResultOk)
        return false;

    channels = std::move (outputs);
    return true;
}

namespace
{
    std::vector<char> bytesOf (MemoryStream& stream)
    {
        const auto size = (size_t) stream.getSize();
        std::vector<char> bytes (size);

        // Skips the copy for an empty stream.
        if (size > 0)
            std::memcpy (bytes.data(), stream.getData(), size);

        return bytes;
    }

    IPtr<MemoryStream> streamOf (const std::vector<char>& bytes)
    {
        auto stream = owned (new MemoryStream());
        int32 written = 0;

        if (! bytes.empty())
            stream->write (const_cast<char*> (bytes.data()), (int32) bytes.size(), &written);

        // Rewinds so the reader starts at the first byte.
        stream->seek (0, IBStream::kIBSeekSet, nullptr);
        return stream;
    }
}

std::vector<char> Instance::getComponentState() const
{
    auto stream = owned (new MemoryStream());

    if (component->getState (stream) != kResultOk)
        return {};

    return bytesOf (*stream);
}

tresult Instance::setComponentState (const std::vector<char>& bytes) const
{
    auto stream = streamOf (bytes);
    const auto result = component->setState (stream);

    if (result == kResultOk)
    {
        // As hosts do: hand the same state to the controller.
        stream->seek (0, IBStream::kIBSeekSet, nullptr);
        // The component's read moved the stream position, hence the rewind; the controller's
        // result is ignored and only the component's is returned.
        controller->setComponentState (stream);
    }

    return result;
}

std::vector<char> Instance::getPreset() const
{
    auto stream = owned (new MemoryStream());

    // The stored class ID is written into the preset and checked again by setPreset when loading.
    if (! PresetFile::savePreset (stream, FUID::fromTUID (classID.data()), component, controller))
        return {};

    return bytesOf (*stream);
}

bool Instance::setPreset (const std::vector<char>& bytes) const
{
    auto stream = streamOf (bytes);
    return PresetFile::loadPreset (stream, FUID::fromTUID (classID.data()), component, controller);
}

double Instance::getParamNormalized (ParamID id) const
{
    // Asks the controller, not the processor, so it reflects state passed to the controller.
    return controller->getParamNormalized (id);
}

}
