#pragma once

// The plug-in's parameters as the command line names them: IDs, ranges and
// values in their own units, all through the plug-in's own parameter objects
// (its text conversions), so the tool copies none of their ranges.

#include "CommandLine.h"
#include "Vst3Host.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovo::render
{
    using ParameterChanges = std::vector<std::pair<Steinberg::Vst::ParamID, double>>;

    /** Text and value conversions through the plug-in's controller. */
    class PluginParameters
    {
    public:
        explicit PluginParameters (Steinberg::Vst::IEditController& c) : controller (c) {}

        struct Range { double minimum, maximum; };

        std::optional<Steinberg::Vst::ParamID> find (const std::string& id) const;

        /** The parameter's display name. */
        juce::String name (Steinberg::Vst::ParamID id) const;

        /** The plain value the plug-in shows for a normalised one. */
        double plainValue (Steinberg::Vst::ParamID id, double normalised) const;

        Range range (Steinberg::Vst::ParamID id) const { return { plainValue (id, 0.0), plainValue (id, 1.0) }; }

        /** The normalised value for a plain one, by the plug-in's own text parsing. Throws a Failure. */
        double normalised (Steinberg::Vst::ParamID id, double plain) const;

    private:
        Steinberg::Vst::IEditController& controller;
    };

    /** A number as --list and the messages show it: no trailing zeros. */
    std::string formatNumber (double value);

    /** --list: each parameter's ID, name and range, a line each. */
    std::string parameterList (const PluginParameters& parameters);

    /** The --set values as host parameter changes, checked against the plug-in's ranges. Throws a Failure. */
    ParameterChanges parameterChanges (const Options& options, const PluginParameters& parameters);
}
