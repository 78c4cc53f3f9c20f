// The VST3 plug-in's window as a host meets it: the built bundle loaded
// through the framework's own VST3 hosting classes, its editor opened on the
// display at the design size, resized by the host to the design's shape, and
// opened again at the size it was left at.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <string>

namespace quorvel::testing
{
void ignoreXErrors();
}

namespace
{
juce::File bundle()
{
    // The binary sits at Quorvel.vst3/Contents/x86_64-linux/Quorvel.so.
    return juce::File(QUORVEL_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

TEST(Vst3Window, OpensTheProductsWindowAtTheDesignSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle().getFullPathName());
    ASSERT_EQ(found.size(), 1);
    juce::String error;
    auto instance = format.createInstanceFromDescription(*found[0], 48000.0, 512, error);
    ASSERT_NE(instance, nullptr) << error;
    ASSERT_TRUE(instance->hasEditor());

    juce::Rectangle<int> left;
    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->addToDesktop(0);
        editor->setVisible(true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
        if (round == 0)
        {
            // The framework's generic editor would be a column of sliders; the
            // product's window is its canvas at the design size.
            EXPECT_EQ(editor->getWidth(), 1360);
            EXPECT_EQ(editor->getHeight(), 765);
        }
        else
        {
            // Closed with the host's resize pending, the window saved it.
            EXPECT_EQ(editor->getLocalBounds(), left);
        }

        // The host resizes it; the plug-in keeps the design's shape.
        editor->setSize(1530, 900 + 40 * round);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(150);
        EXPECT_NEAR(editor->getWidth() / (double) editor->getHeight(), 1360.0 / 765.0, 0.003)
            << editor->getBounds().toString() << ", round " << round;
        left = editor->getLocalBounds();
        editor = nullptr;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
}
} // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/quorvel-vst3-window-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (home == nullptr)
        return 2;
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    setenv("MARLOBENDIX_GL_DIR", (std::string(home) + "/gl").c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    int result = 0;
    if (std::getenv("DISPLAY") == nullptr)
    {
        std::printf("no display: skipped\n");
        result = 77;
    }
    else
    {
        juce::ScopedJuceInitialiser_GUI framework;
        quorvel::testing::ignoreXErrors();
        result = RUN_ALL_TESTS();
    }
    juce::File(home).deleteRecursively();
    return result;
}
