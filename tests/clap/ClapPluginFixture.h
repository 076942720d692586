/*
 * Shared gtest fixture for driving the built CLAP module. The module is loaded once for the whole
 * test program through a function-local static, and each test gets a fresh instance made in SetUp
 * against the fixture's own TestHost and destroyed in TearDown. createPlugin is static, so a test
 * can make extra instances bound to their own TestHost, which that test then destroys itself. The
 * other helpers wrap extension lookup, activation plus start_processing, and state saving, so
 * tests read as the host calls they make. A test that destroys plugin itself must set it to
 * nullptr so TearDown does not destroy it again.
 */
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ClapModulePath.h"
#include "ClapTestHost.h"

namespace quenor::clap::test
{

constexpr const char* pluginId = "audio.quenornimbra.reverb";

// One module per test program (as a host keeps a module loaded), one fresh instance per test.
class ClapPluginFixture : public ::testing::Test
{
protected:
    static ClapModule& module()
    {
        // Loaded on first use and kept until the program ends, so every test in the program shares
        // one loaded module.
        static ClapModule loaded(clapModulePath);
        return loaded;
    }

    void SetUp() override
    {
        // Inside SetUp a failed ASSERT only ends SetUp, so the next assertion still guards against
        // running with no instance.
        ASSERT_TRUE(module().isLoaded()) << "cannot load " << clapModulePath;
        plugin = createPlugin(host);
        ASSERT_NE(plugin, nullptr);
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->destroy(plugin);
    }

    // Returns null when the module has no factory, the factory refuses, or init fails; a created
    // instance whose init fails is destroyed here. The instance is given owner's host, so owner
    // must stay alive while the instance exists.
    static const clap_plugin_t* createPlugin(TestHost& owner)
    {
        const auto* factory = module().getFactory();

        if (factory == nullptr)
            return nullptr;

        const auto* created = factory->create_plugin(factory, owner.getHost(), pluginId);

        if (created != nullptr && ! created->init(created))
        {
            created->destroy(created);
            return nullptr;
        }

        return created;
    }

    // Returns null when the plug-in does not offer the extension; params() and state() do no null
    // check before callers use them.
    template <typename Extension>
    const Extension* extension(const char* id) const
    {
        return static_cast<const Extension*>(plugin->get_extension(plugin, id));
    }

    const clap_plugin_params_t* params() const { return extension<clap_plugin_params_t>(CLAP_EXT_PARAMS); }
    const clap_plugin_state_t* state() const { return extension<clap_plugin_state_t>(CLAP_EXT_STATE); }

    // Activates with a minimum of one frame and starts processing; a failed ASSERT here returns
    // from this helper only, not from the calling test.
    void activate(double sampleRate = 48000.0, uint32_t maxFrames = 512)
    {
        ASSERT_TRUE(plugin->activate(plugin, sampleRate, 1, maxFrames));
        ASSERT_TRUE(plugin->start_processing(plugin));
    }

    void deactivate()
    {
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
    }

    // On a failed save the EXPECT records the failure and whatever bytes were written are still
    // returned.
    std::vector<uint8_t> saveState() const
    {
        MemoryOutputStream out;
        EXPECT_TRUE(state()->save(plugin, &out.stream));
        return out.bytes;
    }

    static bool allFinite(const std::vector<float>& samples)
    {
        for (auto s : samples)
            if (! std::isfinite(s))
                return false;

        return true;
    }

    // Owns the host for the instance that SetUp creates; it outlives that instance because
    // TearDown runs before the fixture is destroyed.
    TestHost host;
    const clap_plugin_t* plugin = nullptr;
};

}  // namespace quenor::clap::test
