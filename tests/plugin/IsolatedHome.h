#pragma once

// Gives one test its own HOME and XDG_CONFIG_HOME, so that nothing it writes
// to the per-user folders can reach another test or another run.
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace quorvel::testing
{
class IsolatedHome
{
public:
    IsolatedHome()
        : folder(juce::File::createTempFile("quorvel-home"))
    {
        folder.createDirectory();
        remember("HOME", oldHome, hadHome);
        remember("XDG_CONFIG_HOME", oldConfig, hadConfig);
        setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CONFIG_HOME", config().getFullPathName().toRawUTF8(), 1);
    }

    ~IsolatedHome()
    {
        restore("HOME", oldHome, hadHome);
        restore("XDG_CONFIG_HOME", oldConfig, hadConfig);
        folder.deleteRecursively();
    }

    juce::File home() const { return folder; }
    juce::File config() const { return folder.getChildFile(".config"); }

    // Points XDG_CONFIG_HOME somewhere else for the rest of the test.
    void setConfig(const juce::File& f) const { setenv("XDG_CONFIG_HOME", f.getFullPathName().toRawUTF8(), 1); }

private:
    static void remember(const char* name, std::string& value, bool& had)
    {
        const char* v = std::getenv(name);
        had = v != nullptr;
        value = had ? v : "";
    }

    static void restore(const char* name, const std::string& value, bool had)
    {
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    }

    juce::File folder;
    std::string oldHome, oldConfig;
    bool hadHome = false, hadConfig = false;
};
} // namespace quorvel::testing
