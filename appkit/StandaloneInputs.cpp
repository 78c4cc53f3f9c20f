/*
 * Turns clicks on an input list and the stored text of earlier choices into one routing word that
 * the audio thread reads. A choice starts as settings text, is held per entry in states, is
 * narrowed to the inputs the device has active, and then goes both to written, which the menu and
 * button show, and to the router. refresh() is the hub: construction, the timer and each click end
 * there, so a changed device and a changed choice take the same path. The audio callback lock
 * guards only installing and removing the hook; later choices cross threads through the router's
 * atomic word.
 */
#include "appkit/StandaloneInputs.h"

#include <algorithm>

namespace marlobendix::appkit::standalone_inputs_held
{
namespace
{
StandaloneInputs::Picker*& theOnePicker() noexcept
{
    static StandaloneInputs::Picker* picker = nullptr;
    return picker;
}

// k must lie in 0 to 63, since shifting a 64-bit value by 64 or more is undefined.
std::uint64_t bit(int k) noexcept { return std::uint64_t(1) << k; }

std::uint64_t inputsBelow(int count) noexcept
{
    // A count of 3 gives binary 111. 64 needs its own case because bit(64) would be an undefined
    // shift.
    return count >= 64 ? ~std::uint64_t(0) : count <= 0 ? 0 : bit(count) - 1;
}

std::uint64_t maskOf(const juce::BigInteger& channels) noexcept
{
    std::uint64_t m = 0;
    for (int k = 0; k < InputRouter::maxInputs; ++k)
        if (channels[k])
            m |= bit(k);
    return m;
}

// An input number: one or two decimal digits, 1 to 64; becomes 0 to 63.
std::optional<int> parseInput(const juce::String& s)
{
    // The digit test comes before the conversion because getIntValue would read "3x" as 3. Two
    // digits at most also rule out overflow; "07" passes and becomes 6.
    if (s.isEmpty() || s.length() > 2 || !s.containsOnly("0123456789"))
        return std::nullopt;
    const int n = s.getIntValue();
    if (n < 1 || n > InputRouter::maxInputs)
        return std::nullopt;
    return n - 1;
}
} // namespace

StandaloneInputs::Config::Config() { entries.push_back({}); }

std::optional<InputChoice> parseChoiceText(const juce::String& text)
{
    // The text splits at whichever sign comes first, and parseInput rejects a second sign in the
    // remainder. "3+4" splits at 1 and gives the sum of 2 and 3; "3/4+5" leaves "4+5" on the right
    // and is no choice.
    const int plus = text.indexOfChar('+');
    const int slash = text.indexOfChar('/');
    const int split = plus < 0 ? slash : slash < 0 ? plus : std::min(plus, slash);

    if (split < 0)
    {
        if (auto n = parseInput(text))
            return InputChoice::makeSingle(*n);
        return std::nullopt;
    }

    const auto a = parseInput(text.substring(0, split));
    const auto b = parseInput(text.substring(split + 1));
    if (!a || !b)
        return std::nullopt;
    return text[split] == '+' ? InputChoice::makeSum(*a, *b) : InputChoice::makePair(*a, *b);
}

// The inverse of parseChoiceText: a pair of 2 and 3 becomes "3/4" and reads back as the same pair.
// Change the two together, or stored choices stop loading.
juce::String choiceText(const InputChoice& c)
{
    const auto a = juce::String(c.first + 1);
    const auto b = juce::String(c.second + 1);
    switch (c.mode)
    {
        case InputChoice::sum: return a + "+" + b;
        case InputChoice::pair: return a + "/" + b;
        default: return a;
    }
}

InputChoice resolveChoice(const InputChoice& c, std::uint64_t activeMask) noexcept
{
    const auto active = [&](int k) { return k >= 0 && k < InputRouter::maxInputs && ((activeMask >> k) & 1u) != 0; };

    // A sum or pair survives only if both its inputs are active; one missing input replaces both.
    // With inputs 0 and 2 active, a pair of 2 and 3 becomes a pair of 0 and 2.
    if (active(c.first) && (c.mode == InputChoice::single || active(c.second)))
        return c;

    int lowest = -1, next = -1;
    for (int k = 0; k < InputRouter::maxInputs; ++k)
        if (active(k))
        {
            if (lowest < 0)
                lowest = k;
            else
            {
                next = k;
                break;
            }
        }

    // With nothing active the result is still a valid choice, input 0, so callers need no empty
    // case.
    if (lowest < 0)
        return InputChoice::makeSingle(0);
    // The mode is kept while two inputs are active; with just one, a sum or pair shrinks to a
    // single input.
    if (c.mode != InputChoice::single && next >= 0)
        return { c.mode, lowest, next };
    return InputChoice::makeSingle(lowest);
}

//==============================================================================
StandaloneInputs::Picker::Picker(juce::StandalonePluginHolder& h, Config c)
    : config(std::move(c))
    , holder(&h)
{
    theOnePicker() = this;

    // entryIndex starts at 0 and is used as an index without a check, so there must be at least
    // one entry.
    if (config.entries.empty())
        config.entries.push_back({});

    // Gives the router a usable setup with all inputs on until a device reports its own rate and
    // mask.
    router.configure(48000.0, ~std::uint64_t(0));
    states.resize(config.entries.size());

    // The settings are looked up on each call rather than kept, as holder and processor can go
    // away. Without a store, loading yields empty text, which parses as no choice, and saving does
    // nothing.
    load = [this](const juce::String& key) {
        auto* file = settingsFile();
        return file != nullptr ? file->getValue(key) : juce::String();
    };
    save = [this](const juce::String& key, const juce::String& value) {
        if (auto* file = settingsFile())
            file->setValue(key, value);
    };

    // Runs before the hook goes in, so with a device open the router already holds its choice when
    // the first callback arrives. It needs states sized and load and save set.
    refresh();

    {
        // Never swap the hook in the middle of an audio callback.
        const juce::ScopedLock hold(h.deviceManager.getAudioCallbackLock());
        // refresh() may have restarted the device with more inputs, so the router is configured
        // from the device as it is now, before the hook becomes visible.
        if (auto* device = h.deviceManager.getCurrentAudioDevice())
            prepareInputs(device);
        h.inputPicker = this;
    }

    startTimerHz(30);
}

StandaloneInputs::Picker::~Picker()
{
    stopTimer();

    // At shutdown the holder has usually gone first; the weak reference says so.
    if (auto* h = holder.get())
    {
        // Taking the lock waits for a running callback to finish, so none can still be inside
        // routeInputs when the members are destroyed.
        const juce::ScopedLock hold(h->deviceManager.getAudioCallbackLock());
        if (h->inputPicker == this)
            h->inputPicker = nullptr;
    }

    if (theOnePicker() == this)
        theOnePicker() = nullptr;
}

StandaloneInputs::Picker* StandaloneInputs::Picker::instance() noexcept { return theOnePicker(); }

void StandaloneInputs::Picker::prepareInputs(juce::AudioIODevice* device)
{
    if (device != nullptr)
        router.configure(device->getCurrentSampleRate(), maskOf(device->getActiveInputChannels()));
}

void StandaloneInputs::Picker::routeInputs(const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples)
{
    router.process(inputs, numInputs, outputs, numOutputs, numSamples);
}

juce::PropertySet* StandaloneInputs::Picker::settingsFile() const
{
    auto* h = holder.get();
    if (h == nullptr)
        return nullptr;
    if (config.settings)
    {
        // A configured source replaces the holder's settings entirely: if it returns null, there
        // is no fallback to them.
        auto* processor = h->processor.get();
        return processor != nullptr ? config.settings(*processor) : nullptr;
    }
    return h->settings.get();
}

juce::String StandaloneInputs::Picker::settingsKey(int entry) const
{
    // Entries with the same suffix share one stored choice. For an interface named "Desk" and the
    // suffix " B" the key is "inputOf Desk B".
    return "inputOf " + interfaceName + config.entries[(size_t) entry].suffix;
}

bool StandaloneInputs::Picker::readDevice()
{
    auto* h = holder.get();
    auto* device = h != nullptr ? h->deviceManager.getCurrentAudioDevice() : nullptr;
    // A missing holder also gives a null device, so the test stops before h->processor is read. A
    // true result therefore promises refresh() a holder, a device and a processor.
    if (device == nullptr || h->processor == nullptr)
    {
        inputCount = 0;
        return false;
    }

    inputCount = std::min(InputRouter::maxInputs, device->getInputChannelNames().size());
    // Only inputs the device has count, whatever its mask claims.
    activeMask = maskOf(device->getActiveInputChannels()) & inputsBelow(inputCount);
    return true;
}

// Fills states for the current interface and returns true if at least one entry had no readable
// stored choice. Since the default is saved at once, the next load finds it, and refresh() does
// not switch on all inputs again.
bool StandaloneInputs::Picker::loadChoices()
{
    auto* processor = holder != nullptr ? holder->processor.get() : nullptr;
    bool usedDefault = false;

    for (int e = 0; e < (int) config.entries.size(); ++e)
    {
        const auto key = settingsKey(e);
        if (const auto stored = parseChoiceText(load(key)))
        {
            states[(size_t) e] = *stored;
            continue;
        }

        InputChoice fallback = config.entries[(size_t) e].layout == 2 ? InputChoice::makePair(0, 1)
                                                                       : InputChoice::makeSingle(0);
        if (config.defaultChoice && processor != nullptr)
            fallback = config.defaultChoice(*processor, e, activeMask, inputCount);

        states[(size_t) e] = fallback;
        save(key, choiceText(fallback));
        usedDefault = true;
    }
    return usedDefault;
}

void StandaloneInputs::Picker::activate(std::uint64_t mask)
{
    auto* h = holder.get();
    mask &= inputsBelow(inputCount);
    // Inputs are only ever added here. If those asked for are already active nothing happens,
    // which spares the device a restart on each click.
    if (h == nullptr || (mask & ~activeMask) == 0)
        return;

    auto& manager = h->deviceManager;
    auto setup = manager.getAudioDeviceSetup();
    // With this flag left on, the device manager would use its default channels and ignore the
    // bits set below.
    setup.useDefaultInputChannels = false;
    for (int k = 0; k < inputCount; ++k)
        if ((mask & bit(k)) != 0)
            setup.inputChannels.setBit(k);

    manager.setAudioDeviceSetup(setup, true);
    h->saveAudioDeviceState();

    // The device restarted with its new inputs (or refused them).
    readDevice();
}

void StandaloneInputs::Picker::refresh()
{
    if (!readDevice())
        return;

    auto* h = holder.get();
    const int entries = (int) config.entries.size();
    entryIndex = config.entryFor ? juce::jlimit(0, entries - 1, config.entryFor(*h->processor)) : 0;

    const auto name = h->deviceManager.getAudioDeviceSetup().inputDeviceName;
    if (name != interfaceName)
    {
        // The name must be set before loadChoices(), which builds its settings keys from it.
        interfaceName = name;
        if (loadChoices() && config.enableAllInputs)
            activate(inputsBelow(inputCount));
    }

    // Only the resolved copy is passed on. The state keeps what was chosen, so that choice returns
    // once its inputs are active again.
    const auto resolved = resolveChoice(states[(size_t) entryIndex], activeMask);
    const auto word = routingWord(resolved);
    if (resolved == written && router.choiceWord.load(std::memory_order_relaxed) == word)
        return;

    written = resolved;
    // The whole choice travels in one atomic word, so the audio thread sees the old or the new
    // one, never a mix, and relaxed order is enough.
    router.choiceWord.store(word, std::memory_order_relaxed);
}

void StandaloneInputs::Picker::click(int index, bool shift, bool alt)
{
    if (index < 0 || index >= inputCount)
        return;

    // Comes before resolving, so that the clicked input counts as active both here and in the
    // closing refresh().
    activate(bit(index));

    const auto c = resolveChoice(states[(size_t) entryIndex], activeMask);
    const auto layout = config.entries[(size_t) entryIndex].layout;
    InputChoice next;

    if (layout == 2)
    {
        // Each click replaces one side and keeps the other. From a pair of 0 and 1, clicking 3
        // gives 3 and 1, while Shift-clicking 3 gives 0 and 3.
        next = shift ? InputChoice::makePair(c.first, index)
                     : InputChoice::makePair(index, c.mode != InputChoice::single ? c.second : c.first);
    }
    else
    {
        // Alt has meaning only in layout 1, where it also wins over Shift; elsewhere an Alt-click
        // acts as if Alt were not held.
        const bool altCounts = alt && layout == 1;
        // Clicking the first input again drops the second, whatever keys are held.
        if (index == c.first)
            next = InputChoice::makeSingle(index);
        else if (shift && !altCounts)
            next = InputChoice::makeSum(std::min(index, c.first), std::max(index, c.first));
        else if (altCounts)
            next = InputChoice::makePair(c.first, index);
        else
            next = InputChoice::makeSingle(index);
    }

    states[(size_t) entryIndex] = next;
    save(settingsKey(entryIndex), choiceText(next));
    refresh();
}

void StandaloneInputs::Picker::timerCallback()
{
    // A louder peak shows at once, and a quiet input falls by 15 percent a tick, to under one
    // percent of its level after a second at 30 ticks.
    for (int k = 0; k < inputCount; ++k)
        display[(size_t) k] = std::max(display[(size_t) k] * 0.85f, router.takePeak(k));
    refresh();
}

juce::StringArray StandaloneInputs::Picker::notesOf(int entry) const
{
    const auto& e = config.entries[(size_t) entry];
    if (!e.notes.isEmpty())
        return e.notes;

    switch (e.layout)
    {
        case 0: return { "Shift-click adds a second input: the two summed" };
        case 2: return { "Click: the left side's input, Shift-click: the right side's" };
        default:
            return { "Shift-click adds a second input: the two summed",
                     "Alt-click adds it as the right side of a stereo pair" };
    }
}

void StandaloneInputs::Picker::addTo(juce::PopupMenu& menu, bool upperCaseNotes)
{
    // The list may outlive neither the menu nor the picker: its callbacks look
    // the picker up each time instead of holding it.
    InputListCallbacks callbacks;
    callbacks.isPicked = [](int i) {
        auto* p = instance();
        if (p == nullptr)
            return false;
        // Marks follow the written choice, not the stored state, so the list shows what is
        // actually routed.
        const auto c = p->written;
        return i == c.first || (c.mode != InputChoice::single && i == c.second);
    };
    callbacks.markOf = [](int i) -> juce::String {
        auto* p = instance();
        if (p == nullptr)
            return {};
        const auto c = p->written;
        if (c.mode == InputChoice::pair)
        {
            if (i == c.first && i == c.second)
                return "LR";
            if (i == c.first)
                return "L";
            if (i == c.second)
                return "R";
        }
        else if (c.mode == InputChoice::sum && (i == c.first || i == c.second))
            return "+";
        return {};
    };
    callbacks.levelOf = [](int i) {
        auto* p = instance();
        return p != nullptr ? p->getDisplayLevel(i) : 0.0f;
    };
    callbacks.onClick = [](int i, juce::ModifierKeys mods) {
        if (auto* p = instance())
            p->click(i, mods.isShiftDown(), mods.isAltDown());
    };

    // Name and count are fixed when the menu opens; picks, marks and levels are asked for live
    // through the callbacks.
    auto list = std::make_unique<InputList>(interfaceName, inputCount, config.style, std::move(callbacks));
    menu.addCustomItem(listItemId, std::make_unique<ListItem>(std::move(list)), nullptr, interfaceName);

    int id = firstNoteId;
    for (const auto& note : notesOf(entryIndex))
        menu.addItem(id++, upperCaseNotes ? note.toUpperCase() : note, false, false);
}

void StandaloneInputs::Picker::showInputMenu(juce::Component& inputButton, juce::LookAndFeel* menuLook)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(menuLook);

    auto* p = instance();
    if (p != nullptr && p->inputCount > 0)
    {
        menu.addSectionHeader("Input (kept for each interface on this machine)");
        p->addTo(menu, false);
    }
    else
    {
        menu.addItem(firstNoteId, "No audio interface is open: choose one in Options, Audio/MIDI Settings", false,
                     false);
    }

    // The result is ignored because clicks have already acted through the list's callbacks.
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&inputButton), [](int) {});
}

juce::String StandaloneInputs::Picker::choiceLabel(const InputChoice& c)
{
    const auto a = "IN " + juce::String(c.first + 1);
    const auto b = "IN " + juce::String(c.second + 1);
    switch (c.mode)
    {
        case InputChoice::sum: return a + " + " + b;
        case InputChoice::pair: return a + ", " + b;
        default: return a;
    }
}

juce::String StandaloneInputs::Picker::inputLabel()
{
    auto* p = instance();
    if (p == nullptr || p->inputCount <= 0)
        return juce::String::fromUTF8("IN \xe2\x80\x93");
    return choiceLabel(p->written);
}

//==============================================================================
StandaloneInputs::Picker::ListItem::ListItem(std::unique_ptr<InputList> l)
    : juce::PopupMenu::CustomComponent(false)
    , list(std::move(l))
{
    addAndMakeVisible(*list);
}

void StandaloneInputs::Picker::ListItem::getIdealSize(int& idealWidth, int& idealHeight)
{
    // The menu takes the list's own size, so the list must be sized before the menu asks.
    idealWidth = list->getWidth();
    idealHeight = list->getHeight();
}

void StandaloneInputs::Picker::ListItem::resized() { list->setTopLeftPosition(0, 0); }
} // namespace marlobendix::appkit::standalone_inputs_held
