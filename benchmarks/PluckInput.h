#pragma once

#include "BusLayouts.h"
#include "PluckSignal.h"
#include "PluginProcessor.h"

// All three voices in the mix, so that every part of the engine does its work.
inline void mixInEveryVoice (TovoAudioProcessor& proc)
{
    for (const auto& [id, value] : { std::pair { "oct", 0.4f }, { "sub", 0.6f }, { "sqr", 0.3f } })
        if (auto* p = proc.apvts.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (value));
}
