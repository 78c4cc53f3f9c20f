#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace quorvel
{
// The per-user application settings file, one per process. Every instance
// holds a share; the last share to go saves and frees the file, and the next
// instance reads it again from disk.
class Settings
{
public:
    // Any thread. Creates the file object on first use, else shares the live one.
    static std::shared_ptr<Settings> shared();

    // Message thread.
    juce::PropertiesFile& file() noexcept { return *properties; }

    // Where the file lives: "Quillerwick/Quorvel/Quorvel.settings" under the
    // user's application-data folder.
    static juce::File location();
    static juce::PropertiesFile::Options options();

    ~Settings();

private:
    Settings();

    std::unique_ptr<juce::PropertiesFile> properties;

    JUCE_DECLARE_NON_COPYABLE(Settings)
};
} // namespace quorvel
