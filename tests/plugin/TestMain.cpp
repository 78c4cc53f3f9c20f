// Test entry for everything that links the product: each run gets its own
// home and configuration folders, so settings written by one run (or by the
// developer's own copy of the product) cannot leak into another.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/quorvel-test-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (home == nullptr)
        return 2;
    const std::string config = std::string(home) + "/.config";
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("MARLOBENDIX_GL_DIR", (std::string(home) + "/gl").c_str(), 1);

    testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }
    juce::File(home).deleteRecursively();
    return result;
}
