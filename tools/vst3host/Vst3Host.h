#pragma once

// A small VST3 host built on Steinberg's hosting library: loads a bundle the
// way a DAW does and drives its component and controller.

#include "ParameterTable.h"

#include "public.sdk/source/vst/hosting/module.h"
#include "public.sdk/source/vst/hosting/plugprovider.h"
#include "public.sdk/source/vst/hosting/processdata.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <string>
#include <vector>

namespace tovo::host
{
    /** The bundle under test: $TOVO_VST3_BUNDLE, else the path given at build time. */
    std::string defaultBundlePath();

    /** Installs a host-application context for every plug-in created later. */
    Steinberg::FUnknown* hostContext();

    VST3::Hosting::Module::Ptr loadModule (const std::string& bundlePath, std::string& error);

    /** One plug-in instance: component plus controller, connected and initialised. */
    class Instance
    {
    public:
        explicit Instance (const VST3::Hosting::Module& module);
        ~Instance();

        bool isValid() const { return component != nullptr && controller != nullptr; }

        Steinberg::Vst::IComponent& getComponent() const      { return *component; }
        Steinberg::Vst::IEditController& getController() const { return *controller; }
        Steinberg::Vst::IAudioProcessor& getProcessor() const { return *processor; }

        /** Sets the bus arrangement, prepares and activates for processing. */
        bool start (double sampleRate, int maxBlockSize, int numChannels);

        /** Starts as Ardour 7.3 does: activates the buses, asks for the given
            arrangement and goes on whether or not the plug-in accepts it, then
            passes hostChannels channels on each bus. `accepted` tells what the
            plug-in answered. */
        bool startIgnoringRefusal (double sampleRate, int maxBlockSize,
                                   Steinberg::Vst::SpeakerArrangement in, Steinberg::Vst::SpeakerArrangement out,
                                   int hostChannels, bool& accepted);
        void stop();

        /** From the next process() on, passes a process context as a DAW's
            playing transport does (Ardour's fields): the position in samples
            and in quarter notes, the bar, the tempo and the time signature,
            advancing block by block from the start. */
        void playTransport (double tempo = 120.0, int timeSignatureNumerator = 4, int timeSignatureDenominator = 4);

        /** Processes planar audio in place, with optional parameter changes at sample 0. */
        bool process (std::vector<std::vector<float>>& channels, int numSamples,
                      const std::vector<std::pair<Steinberg::Vst::ParamID, double>>& changes = {});

        std::vector<char> getComponentState() const;
        Steinberg::tresult setComponentState (const std::vector<char>& bytes) const;

        /** The state as a .vstpreset file, the form DAWs export and import. */
        std::vector<char> getPreset() const;

        /** Loads a .vstpreset; false if it is not one, or is for another plug-in. */
        bool setPreset (const std::vector<char>& bytes) const;

        /** The audio processor's class, as presets name it. */
        const VST3::UID& getClassID() const { return classID; }

        /** Normalised value of a parameter as the controller reports it. */
        double getParamNormalized (Steinberg::Vst::ParamID id) const;

    private:
        Steinberg::IPtr<Steinberg::Vst::PlugProvider> provider;
        Steinberg::IPtr<Steinberg::Vst::IComponent> component;
        Steinberg::IPtr<Steinberg::Vst::IEditController> controller;
        Steinberg::FUnknownPtr<Steinberg::Vst::IAudioProcessor> processor;
        VST3::UID classID;
        bool activate (double sampleRate, int maxBlockSize, int hostChannels);

        Steinberg::Vst::HostProcessData processData;
        Steinberg::Vst::ProcessContext transport {};
        bool transportPlays = false;
        double processSampleRate = 44100.0;
        void advanceTransport (int numSamples);
        int channelCount = 0;
        bool active = false;
    };

    /** The host ID the framework derives from a parameter's string ID. */
    Steinberg::Vst::ParamID hashParameterID (const std::string& id);
}
