// The plucks workload of tovo_render_10s through another envelope filter,
// for comparing costs: a minimal LV2 (lilv) or LADSPA host. Every audio
// input gets the plucks, every control input its default; callgrind counts
// what the plug-in's run() executes (scripts/peer-cost.sh).
//
//   tovo_peer_10s lv2 URI BLOCK_SIZE
//   tovo_peer_10s ladspa LIBRARY.so LABEL BLOCK_SIZE
//
// Prints the number of audio outputs, so that costs can be given per channel.

#include "PluckSignal.h"

#include <ladspa.h>
#include <lilv/lilv.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
    /** What both plug-in standards come down to here: connect a port, run. */
    struct Peer
    {
        // The one path to the plug-in: connect binds a port index to a buffer, or to nullptr for
        // an optional port of kind other; runWorkload calls shutDown once, after the last block.
        std::function<void (uint32_t port, void* data)> connect;
        std::function<void (uint32_t frames)> run;
        std::function<void()> shutDown;
    };

    // LADSPA ports always map to audio or control, so only LV2 ports that are neither can be
    // other.
    enum class PortKind { audioIn, audioOut, controlIn, controlOut, other };

    struct Port
    {
        PortKind kind;
        // What a control input holds for the whole run: written once into element 0 of its buffer
        // before the first block and never rewritten.
        float defaultValue;
        // Lets a port of kind other be connected to nullptr instead of ending the workload; LADSPA
        // ports always carry false.
        bool optional;
    };

    /** One call of the plug-in's run(): what callgrind collects (with the
        few instructions of the call through std::function). */
    [[gnu::noinline]] void runPeer (const Peer& peer, uint32_t frames)
    {
        peer.run (frames);
    }

    /** The workload, identical for every peer. */
    int runWorkload (const Peer& peer, const std::vector<Port>& ports, int blockSize)
    {
        // One buffer of blockSize floats per port, control ports included (they use element 0).
        // The vector is never resized after this, so the data() pointers connected below stay
        // valid for every block.
        std::vector<std::vector<float>> buffers (ports.size(), std::vector<float> ((size_t) blockSize));
        std::vector<std::vector<float>*> inputs;
        int outputs = 0;

        for (uint32_t p = 0; p < ports.size(); ++p)
        {
            auto& port = ports[p];

            switch (port.kind)
            {
                case PortKind::audioIn:    inputs.push_back (&buffers[p]); break;
                case PortKind::audioOut:   ++outputs; break;
                case PortKind::controlIn:  buffers[p][0] = port.defaultValue; break;
                case PortKind::controlOut: break;
                case PortKind::other:
                    // Returning -1 without running; both callers turn a negative result into exit
                    // status 1.
                    if (! port.optional)
                    {
                        std::fprintf (stderr, "port %u is of a kind this host does not offer\n", p);
                        return -1;
                    }

                    peer.connect (p, nullptr);
                    // Skips the connection to a buffer below, so this port stays connected to
                    // nullptr.
                    continue;
            }

            peer.connect (p, buffers[p].data());
        }

        double checksum = 0.0;

        // The last block is shorter: at block size 512, 937 full blocks cover 479744 frames and a
        // final block of 256 takes the rest.
        for (int start = 0; start < workloadFrames; start += blockSize)
        {
            const auto n = std::min (blockSize, workloadFrames - start);

            // Every audio input gets the same mono plucks, and only the first n samples are
            // refilled; the plug-in is asked for just n frames.
            for (auto* input : inputs)
                for (int i = 0; i < n; ++i)
                    (*input)[(size_t) i] = pluckSample (start + i, workloadRate);

            runPeer (peer, (uint32_t) n);

            // Sums the last sample each audio output wrote in each block, so the checksum depends
            // on the block size as well as on the outputs.
            for (uint32_t p = 0; p < ports.size(); ++p)
                if (ports[p].kind == PortKind::audioOut)
                    checksum += (double) buffers[p][(size_t) n - 1];
        }

        // The count of audio outputs is printed so that scripts can divide costs per channel.
        peer.shutDown();
        std::printf ("audio outputs %d, checksum %.9g\n", outputs, checksum);
        return outputs;
    }

    int runLv2 (const char* uri, int blockSize)
    {
        // The world and every node below are freed by their unique_ptrs on each return; locals are
        // destroyed in reverse order, so the nodes go before the world.
        std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world (lilv_world_new(), lilv_world_free);
        lilv_world_load_all (world.get());

        std::unique_ptr<LilvNode, decltype (&lilv_node_free)> uriNode (lilv_new_uri (world.get(), uri), lilv_node_free);
        const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uriNode.get());

        if (plugin == nullptr)
        {
            std::fprintf (stderr, "no LV2 plug-in %s\n", uri);
            return 1;
        }

        const auto node = [&] (const char* u) { return std::unique_ptr<LilvNode, decltype (&lilv_node_free)> (lilv_new_uri (world.get(), u), lilv_node_free); };
        const auto audio = node (LILV_URI_AUDIO_PORT), control = node (LILV_URI_CONTROL_PORT);
        const auto input = node (LILV_URI_INPUT_PORT), optional = node (LV2_CORE_PREFIX "connectionOptional");

        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> minimum (numPorts), maximum (numPorts), defaults (numPorts);
        // lilv fills NaN where a port gives no minimum, maximum or default; the loop below treats
        // NaN as absent.
        lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());

        std::vector<Port> ports;

        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, p);
            // A port that is neither audio nor control stays other, whatever its direction.
            const auto isInput = lilv_port_is_a (plugin, port, input.get());
            auto kind = PortKind::other;

            if (lilv_port_is_a (plugin, port, audio.get()))
                kind = isInput ? PortKind::audioIn : PortKind::audioOut;
            else if (lilv_port_is_a (plugin, port, control.get()))
                kind = isInput ? PortKind::controlIn : PortKind::controlOut;

            // Default if given, else minimum, else 0: a NaN default with minimum -12 gives -12,
            // and both NaN give 0.
            const auto value = std::isnan (defaults[p]) ? (std::isnan (minimum[p]) ? 0.0f : minimum[p]) : defaults[p];
            ports.push_back ({ kind, value, lilv_port_has_property (plugin, port, optional.get()) });
        }

        // No host features are passed, so a plug-in that requires one fails to instantiate here.
        auto* instance = lilv_plugin_instantiate (plugin, workloadRate, nullptr);

        if (instance == nullptr)
        {
            std::fprintf (stderr, "%s did not instantiate\n", uri);
            return 1;
        }

        const Peer peer {
            [instance] (uint32_t p, void* data) { lilv_instance_connect_port (instance, p, data); },
            [instance] (uint32_t frames) { lilv_instance_run (instance, frames); },
            [instance] { lilv_instance_deactivate (instance); lilv_instance_free (instance); },
        };

        // Activated before the first run; runWorkload connects the ports afterwards, then runs.
        lilv_instance_activate (instance);
        // Maps the -1 of an unconnectable port to exit status 1.
        return runWorkload (peer, ports, blockSize) < 0 ? 1 : 0;
    }

    /** A LADSPA port's default, from its hints as ladspa.h defines them. */
    float ladspaDefault (const LADSPA_PortRangeHint& hint)
    {
        // The first DEFAULT hint in the order below wins; ports without one take the lower bound
        // if bounded below, else 0.
        const auto h = hint.HintDescriptor;
        const auto low = hint.LowerBound, high = hint.UpperBound;
        // Logarithmic interpolation needs both bounds positive, since log of 0 or less is
        // undefined; otherwise it falls back to linear. For DEFAULT_MIDDLE between 20 and 20000:
        // logarithmic gives exp((ln 20 + ln 20000) / 2), about 632.5, linear gives 10010.
        const auto logarithmic = LADSPA_IS_HINT_LOGARITHMIC (h) && low > 0.0f && high > 0.0f;
        const auto between = [&] (float weight)
        {
            return logarithmic ? std::exp (std::log (low) * (1.0f - weight) + std::log (high) * weight)
                               : low * (1.0f - weight) + high * weight;
        };

        float value = 0.0f;

        if (LADSPA_IS_HINT_DEFAULT_MINIMUM (h))      value = low;
        else if (LADSPA_IS_HINT_DEFAULT_LOW (h))     value = between (0.25f);
        else if (LADSPA_IS_HINT_DEFAULT_MIDDLE (h))  value = between (0.5f);
        else if (LADSPA_IS_HINT_DEFAULT_HIGH (h))    value = between (0.75f);
        else if (LADSPA_IS_HINT_DEFAULT_MAXIMUM (h)) value = high;
        else if (LADSPA_IS_HINT_DEFAULT_1 (h))       value = 1.0f;
        else if (LADSPA_IS_HINT_DEFAULT_100 (h))     value = 100.0f;
        else if (LADSPA_IS_HINT_DEFAULT_440 (h))     value = 440.0f;
        else if (LADSPA_IS_HINT_BOUNDED_BELOW (h))   value = low;

        // Under SAMPLE_RATE the bounds are fractions of the sample rate, so the value is scaled by
        // 48000, except for the fixed defaults 1, 100 and 440: DEFAULT_MAXIMUM with an upper bound
        // of 0.5 gives 24000.
        return LADSPA_IS_HINT_SAMPLE_RATE (h) && ! LADSPA_IS_HINT_DEFAULT_1 (h) && ! LADSPA_IS_HINT_DEFAULT_100 (h)
                   && ! LADSPA_IS_HINT_DEFAULT_440 (h)
                 ? value * (float) workloadRate
                 : value;
    }

    int runLadspa (const char* library, const std::string& label, int blockSize)
    {
        auto* handle = dlopen (library, RTLD_NOW);
        // Looked up only if the library loaded, so dlerror reports whichever of the two steps
        // failed.
        const auto descriptorOf = handle != nullptr ? (LADSPA_Descriptor_Function) dlsym (handle, "ladspa_descriptor") : nullptr;

        if (descriptorOf == nullptr)
        {
            std::fprintf (stderr, "%s is not a LADSPA library: %s\n", library, dlerror());
            return 1;
        }

        const LADSPA_Descriptor* descriptor = nullptr;

        // Asks for descriptors from index 0 until the function returns null; the loop leaves
        // descriptor at the matching one, or null when no label matched.
        for (unsigned long i = 0; (descriptor = descriptorOf (i)) != nullptr; ++i)
            if (label == descriptor->Label)
                break;

        if (descriptor == nullptr)
        {
            std::fprintf (stderr, "no plug-in labelled %s in %s\n", label.c_str(), library);
            return 1;
        }

        std::vector<Port> ports;

        for (unsigned long p = 0; p < descriptor->PortCount; ++p)
        {
            const auto d = descriptor->PortDescriptors[p];
            const auto isInput = LADSPA_IS_PORT_INPUT (d);
            const auto kind = LADSPA_IS_PORT_AUDIO (d) ? (isInput ? PortKind::audioIn : PortKind::audioOut)
                                                       : (isInput ? PortKind::controlIn : PortKind::controlOut);
            ports.push_back ({ kind, ladspaDefault (descriptor->PortRangeHints[p]), false });
        }

        auto* instance = descriptor->instantiate (descriptor, (unsigned long) workloadRate);

        if (instance == nullptr)
        {
            std::fprintf (stderr, "%s did not instantiate\n", label.c_str());
            return 1;
        }

        const Peer peer {
            [descriptor, instance] (uint32_t p, void* data) { descriptor->connect_port (instance, p, static_cast<LADSPA_Data*> (data)); },
            [descriptor, instance] (uint32_t frames) { descriptor->run (instance, frames); },
            [descriptor, instance]
            {
                // activate and deactivate are optional in a LADSPA descriptor and called only when
                // present; cleanup is called unconditionally.
                if (descriptor->deactivate != nullptr)
                    descriptor->deactivate (instance);

                descriptor->cleanup (instance);
            },
        };

        if (descriptor->activate != nullptr)
            descriptor->activate (instance);

        return runWorkload (peer, ports, blockSize) < 0 ? 1 : 0;
    }
}

int main (int argc, char** argv)
{
    // Without arguments the standard is empty and matches neither branch below, falling through to
    // the usage message.
    const std::string standard = argc > 1 ? argv[1] : "";

    if (standard == "lv2" && argc == 4)
        return runLv2 (argv[2], std::atoi (argv[3]) > 0 ? std::atoi (argv[3]) : 512);

    if (standard == "ladspa" && argc == 5)
        return runLadspa (argv[2], argv[3], std::atoi (argv[4]) > 0 ? std::atoi (argv[4]) : 512);

    std::fprintf (stderr, "usage: tovo_peer_10s lv2 URI BLOCK_SIZE | ladspa LIBRARY.so LABEL BLOCK_SIZE\n");
    // Status 2 for wrong usage, apart from status 1 for a plug-in that fails to load or run.
    return 2;
}
