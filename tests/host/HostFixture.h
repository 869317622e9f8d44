#pragma once

#include "Vst3Host.h"

#include <gtest/gtest.h>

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

    static inline VST3::Hosting::Module::Ptr module;
};
