/*
 * Maps the command line's parameter IDs onto the plug-in's VST3 parameters and converts values
 * through the controller's own text functions. find checks an ID against tovo::parameterTable and
 * hashes it to a ParamID. A range is read by turning normalised 0 and 1 into display text and
 * parsing it back. parameterChanges parses each --set value, checks it against that range and asks
 * the controller to normalise it.
 */
#include "PluginParameters.h"

#include <cmath>
#include <cstdlib>

namespace tovo::render
{
namespace
{
    juce::String fromVst (const Steinberg::Vst::TChar* text)
    {
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }

    void toVst (const juce::String& text, Steinberg::Vst::String128 out)
    {
        const auto utf16 = text.toUTF16();
        int i = 0;
        // Copies at most 127 UTF-16 units so that the terminator still fits in the 128-unit
        // String128.
        for (auto p = utf16; ! p.isEmpty() && i < 127; ++p)
            out[i++] = (Steinberg::Vst::TChar) *p;
        out[i] = 0;
    }

    std::string knownIds()
    {
        std::string ids;
        for (const auto& known : tovo::parameterTable)
            ids += (ids.empty() ? "" : ", ") + std::string (known.id);
        return ids;
    }

    /** A --set value in the parameter's units; "1e999" reads as infinity, a
        number out of any range. Throws a Failure. */
    double settingValue (const std::string& id, const std::string& text)
    {
        char* end = nullptr;
        const auto value = std::strtod (text.c_str(), &end);

        // The whole text must parse: "3k" and "12 " are rejected. Empty text needs its own test
        // because strtod would stop at its end and yield 0. "nan" parses but is refused.
        if (text.empty() || end == nullptr || *end != '\0' || std::isnan (value))
            throw Failure ("--set " + id + "=" + text + ": not a number");

        return value;
    }
}

std::optional<Steinberg::Vst::ParamID> PluginParameters::find (const std::string& id) const
{
    if (tovo::findParameter (id) == nullptr)
        return {};

    return tovo::host::hashParameterID (id);
}

juce::String PluginParameters::name (Steinberg::Vst::ParamID id) const
{
    Steinberg::Vst::ParameterInfo info {};

    // Searches the controller's parameters linearly; an ID it does not list gives an empty name.
    for (Steinberg::int32 i = 0; i < controller.getParameterCount(); ++i)
        if (controller.getParameterInfo (i, info) == Steinberg::kResultOk && info.id == id)
            return fromVst (info.title);

    return {};
}

double PluginParameters::plainValue (Steinberg::Vst::ParamID id, double normalised) const
{
    Steinberg::Vst::String128 text {};
    // The value comes from the plug-in's display text, so units and rounding are the plug-in's.
    controller.getParamStringByValue (id, normalised, text);
    return fromVst (text).getDoubleValue();
}

double PluginParameters::normalised (Steinberg::Vst::ParamID id, double plain) const
{
    Steinberg::Vst::String128 text {};
    // Nine decimals are passed so that the plug-in's parser sees the value with little rounding.
    toVst (juce::String (plain, 9), text);
    Steinberg::Vst::ParamValue result = 0.0;

    if (controller.getParamValueByString (id, text, result) != Steinberg::kResultOk)
        throw Failure ("the plug-in rejected a value for " + name (id).toStdString());

    return result;
}

//==============================================================================
std::string formatNumber (double value)
{
    auto text = juce::String (value, 6);
    // Only text with a point is trimmed, so 0.500000 becomes "0.5" and 20.000000 becomes "20",
    // while 100 keeps its zeros.
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text.toStdString();
}

std::string parameterList (const PluginParameters& parameters)
{
    std::string text;

    for (const auto& spec : tovo::parameterTable)
    {
        const auto* id = spec.id;
        const auto pid = *parameters.find (id);
        const auto range = parameters.range (pid);
        // The ID and name are padded to 9 and 14 columns so the ranges line up.
        text += juce::String (id).paddedRight (' ', 9).toStdString()
              + parameters.name (pid).paddedRight (' ', 14).toStdString()
              + formatNumber (range.minimum) + " to " + formatNumber (range.maximum) + "\n";
    }

    return text;
}

ParameterChanges parameterChanges (const Options& options, const PluginParameters& parameters)
{
    ParameterChanges changes;

    for (const auto& [id, text] : options.settings)
    {
        const auto pid = parameters.find (id);

        if (! pid)
            throw Failure ("unknown parameter \"" + id + "\"; tovo's parameters are " + knownIds());

        const auto value = settingValue (id, text);
        const auto range = parameters.range (*pid);

        // Written as a negated test so that any value failing either bound is refused; "1e999"
        // reads as infinity and exceeds every maximum.
        if (! (value >= range.minimum && value <= range.maximum))
            throw Failure ("--set " + id + "=" + text + " is out of range: " + parameters.name (*pid).toStdString()
                           + " (" + id + ") takes " + formatNumber (range.minimum) + " to " + formatNumber (range.maximum));

        // The changes keep the order of options.settings.
        changes.emplace_back (*pid, parameters.normalised (*pid, value));
    }

    return changes;
}
}
