// The CLAP deliverable's one exported symbol, clap_entry, and the plug-in
// factory behind it.

#include "wrappers/clap/ClapInstance.h"

#include <cstring>

namespace quorvel::clap
{
namespace
{
const char* const features[] = { "audio-effect", "reverb", "stereo", nullptr };
} // namespace

const clap_plugin_descriptor descriptor {
    quorvelClapVersion,
    "com.quillerwick.quorvel",
    "Quorvel",
    "Quillerwick",
    "https://quillerwick.com",
    "",
    "",
    QUORVEL_CLAP_VERSION,
    "",
    features,
};

namespace
{
// Nothing is shared between instances that init would have to set up: each
// instance starts the framework for itself, so hosts may call init and deinit
// as often as they like.
bool entryInit(const char*)
{
    return true;
}

void entryDeinit() {}

uint32_t factoryCount(const clap_plugin_factory*)
{
    return 1;
}

const clap_plugin_descriptor* factoryDescriptor(const clap_plugin_factory*, uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}

const clap_plugin* factoryCreate(const clap_plugin_factory*, const clap_host* host, const char* pluginId)
{
    if (host == nullptr || pluginId == nullptr || std::strcmp(pluginId, descriptor.id) != 0
        || host->clap_version.major < 1)
        return nullptr;
    try
    {
        return (new Instance(host))->plugin();
    }
    catch (...)
    {
        return nullptr;
    }
}

const clap_plugin_factory factory { factoryCount, factoryDescriptor, factoryCreate };

const void* entryGetFactory(const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &factory;
    return nullptr;
}
} // namespace
} // namespace quorvel::clap

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry {
    quorvelClapVersion,
    quorvel::clap::entryInit,
    quorvel::clap::entryDeinit,
    quorvel::clap::entryGetFactory,
};
