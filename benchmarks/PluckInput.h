#pragma once

#include "BusLayouts.h"
#include "PluckSignal.h"
#include "PluginProcessor.h"

inline void mixInEveryVoice (TovoAudioProcessor& proc)
{
    for (const auto& [id, value] : everyVoice)
        if (auto* p = proc.apvts.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (value));
}
