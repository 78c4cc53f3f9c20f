#pragma once

// The standalone program's input picker: which inputs of the open audio
// interface feed the effect (one input on both sides, two summed, or a stereo
// pair), kept per interface in the application settings, shown in a popup
// menu as an input list with live meters, and applied on the audio thread by
// an InputRouter installed as the standalone holder's input hook.
#include "appkit/InputList.h"
#include "appkit/InputRouter.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace marlobendix::appkit::standalone_inputs_held
{
struct StandaloneInputs
{
    // One way the processor takes its input.
    struct Entry
    {
        juce::String suffix;        // appended to the settings key
        std::uint8_t layout = 1;    // 0 mono, 1 mono with an optional pair, 2 stereo
        juce::StringArray notes;    // help lines under the list; empty: the defaults
    };

    struct Config
    {
        Config();

        std::vector<Entry> entries;
        std::function<int(juce::AudioProcessor&)> entryFor; // empty: entry 0
        std::function<InputChoice(juce::AudioProcessor&, int entry, std::uint64_t activeMask, int inputCount)>
            defaultChoice;                                        // empty: pair 1/2 for stereo, else input 1
        std::function<juce::PropertySet*(juce::AudioProcessor&)> settings; // empty: the holder's own
        bool enableAllInputs = true;
        InputListStyle style;
    };

    class Picker;
};

// The settings text of a choice: "3" (one input), "3+4" (summed), "3/4" (a pair),
// inputs counted from 1. Anything else is not a choice.
std::optional<InputChoice> parseChoiceText(const juce::String& text);
juce::String choiceText(const InputChoice& choice);

// A choice whose inputs are not all active falls back to the lowest active ones.
InputChoice resolveChoice(const InputChoice& choice, std::uint64_t activeMask) noexcept;

class StandaloneInputs::Picker : public juce::StandalonePluginHolder::InputPicker,
                                 public juce::DeletedAtShutdown,
                                 public juce::Timer
{
public:
    static constexpr int listItemId = 0x7F000000;
    static constexpr int firstNoteId = 0x7F000001;

    // Message thread. Installs itself as the holder's input hook.
    Picker(juce::StandalonePluginHolder& holder, Config config);
    ~Picker() override;

    // The one picker of the process, or null.
    static Picker* instance() noexcept;

    // Hook calls, from the holder.
    void prepareInputs(juce::AudioIODevice* device) override;
    void routeInputs(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                     int numSamples) override;

    // Message thread.
    void timerCallback() override;
    void refresh();
    void click(int index, bool shift, bool alt);
    void addTo(juce::PopupMenu& menu, bool upperCaseNotes);

    // The window's input menu, shown at its input button in its menu look.
    static void showInputMenu(juce::Component& inputButton, juce::LookAndFeel* menuLook);
    // The input button's text.
    static juce::String inputLabel();
    static juce::String choiceLabel(const InputChoice& choice);

    int getInputCount() const noexcept { return inputCount; }
    std::uint64_t getActiveMask() const noexcept { return activeMask; }
    const juce::String& getInterfaceName() const noexcept { return interfaceName; }
    InputChoice getWrittenChoice() const noexcept { return written; }
    InputChoice getState(int entry) const noexcept { return states[(size_t) entry]; }
    float getDisplayLevel(int k) const noexcept { return k >= 0 && k < InputRouter::maxInputs ? display[(size_t) k] : 0.0f; }
    InputRouter& getRouter() noexcept { return router; }
    juce::String settingsKey(int entry) const;

    class ListItem;

private:
    juce::PropertySet* settingsFile() const;
    bool readDevice();
    bool loadChoices();
    void activate(std::uint64_t mask);
    juce::StringArray notesOf(int entry) const;

    Config config;
    juce::WeakReference<juce::StandalonePluginHolder> holder;
    InputRouter router;
    std::function<juce::String(const juce::String& key)> load;
    std::function<void(const juce::String& key, const juce::String& value)> save;
    std::array<float, InputRouter::maxInputs> display {};
    std::vector<InputChoice> states;
    juce::String interfaceName;
    int inputCount = 0;
    std::uint64_t activeMask = 0;
    int entryIndex = 0;
    InputChoice written;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Picker)
};

// The menu item that carries one input list; pressing cells does not close the menu.
class StandaloneInputs::Picker::ListItem : public juce::PopupMenu::CustomComponent
{
public:
    explicit ListItem(std::unique_ptr<InputList> list);

    void getIdealSize(int& idealWidth, int& idealHeight) override;
    void resized() override;

    InputList& getList() noexcept { return *list; }

private:
    std::unique_ptr<InputList> list;
};
} // namespace marlobendix::appkit::standalone_inputs_held
