#pragma once

#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using tovo::parameterTable;

// Loads the bundle once for the whole test binary, as a host keeps a module loaded.
class HostFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (module == nullptr)
        {
            std::string error;
            module = tovo::host::loadModule (tovo::host::defaultBundlePath(), error);
            ASSERT_NE (module, nullptr) << "cannot load " << tovo::host::defaultBundlePath() << ": " << error;
        }
    }

    static const VST3::Hosting::PluginFactory& factory() { return module->getFactory(); }

    /** The normalised value automateEverything gives parameter i. */
    static double automatedValue (double base, size_t i) { return std::fmod (base + 0.07 * (double) i, 1.0); }

    /** A started instance whose parameters have all been moved through the
        audio path, as host automation does. */
    static std::unique_ptr<tovo::host::Instance> automatedInstance (double base)
    {
        auto instance = std::make_unique<tovo::host::Instance> (*module);

        if (! instance->isValid() || ! instance->start (48000.0, 64, 2))
            return {};

        std::vector<std::pair<Steinberg::Vst::ParamID, double>> changes;
        for (size_t i = 0; i < std::size (parameterTable); ++i)
            changes.emplace_back (tovo::host::hashParameterID (parameterTable[i].id), automatedValue (base, i));

        std::vector<std::vector<float>> audio (2, std::vector<float> (64, 0.0f));
        return instance->process (audio, 64, changes) ? std::move (instance) : nullptr;
    }

    static inline VST3::Hosting::Module::Ptr module;
};
