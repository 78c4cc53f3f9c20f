/*
 * Looks up the values of the built-in presets and turns a chosen preset into a full parameter
 * state for the edit history. A preset names few parameters, so each lookup falls back to the
 * default for the rest. Loading builds a changed copy of the tree's state, switches on what the
 * preset needs to be heard, then hands the copy to the history's active slot. The copy carries the
 * preset's name and index, which the query methods later read back from the live tree under
 * historyLock.
 */
#include "plugin/FactoryPresets.h"

#include "plugin/Parameters.h"
#include "plugin/QuorvelProcessor.h"
#include "plugin/Workspace.h"

namespace quorvel
{
const float* FactoryPreset::find(const juce::String& id) const noexcept
{
    // Stops at count because unused pairs hold a null id: "Octave cloud" fills three of the four.
    for (int i = 0; i < count && i < static_cast<int>(pairs.size()); ++i)
        if (id == pairs[static_cast<size_t>(i)].id)
            return &pairs[static_cast<size_t>(i)].value;
    return nullptr;
}

float FactoryPreset::value(int snapshotIndex) const noexcept
{
    // An id that params::indexOf does not know arrives here as -1 and reads as 0.
    if (snapshotIndex < 0 || snapshotIndex >= params::numParameters)
        return 0.0f;
    // Tests the pointer, not the number, so a named 0 such as "interval" counts as set and does
    // not fall back to the default.
    if (const float* v = find(params::ids[static_cast<size_t>(snapshotIndex)]))
        return *v;
    return params::parameterSpecs[static_cast<size_t>(snapshotIndex)].defaultValue;
}

bool FactoryPreset::usesPro() const noexcept
{
    for (const char* id : params::proParameters)
    {
        const int index = params::indexOf(id);
        // Without this, -1 cast to size_t would index far outside parameterSpecs.
        if (index < 0)
            continue;
        // Written so that a NaN counts as different.
        if (!(value(index) == params::parameterSpecs[static_cast<size_t>(index)].defaultValue))
            return true;
    }
    return false;
}

const FactoryPreset* factoryPreset(int i) noexcept
{
    return i >= 0 && i < numFactoryPresets ? &factoryPresets[static_cast<size_t>(i)] : nullptr;
}

juce::String factoryPresetName(int i)
{
    if (const auto* row = factoryPreset(i))
        return row->name;
    return {};
}

float presetValue(const FactoryPreset& row, const juce::RangedAudioParameter& parameter)
{
    if (const float* v = row.find(parameter.getParameterID()))
        return *v;
    // getDefaultValue is normalised to 0..1, while the preset's pairs are in real units, so it is
    // converted to match.
    return parameter.convertFrom0to1(parameter.getDefaultValue());
}

namespace presets
{
const juce::Identifier nameId { "preset" };
const juce::Identifier indexId { "presetIndex" };

juce::ValueTree stateFor(int index, juce::AudioProcessorValueTreeState& tree)
{
    const auto* row = factoryPreset(index);
    if (row == nullptr)
        return {};

    static const juce::Identifier paramType { "PARAM" }, idId { "id" }, valueId { "value" };

    // copyState returns an independent copy, so the edits below leave the live tree alone and need
    // no undo manager.
    auto state = tree.copyState();
    for (auto child : state)
    {
        if (!child.hasType(paramType))
            continue;
        // A child whose id has no parameter stays as it is.
        if (auto* parameter = tree.getParameter(child.getProperty(idId).toString()))
            child.setProperty(valueId, presetValue(*row, *parameter), nullptr);
    }
    state.setProperty(nameId, juce::String(row->name), nullptr);
    state.setProperty(indexId, index, nullptr);
    return state;
}

int indexIn(const juce::ValueTree& state)
{
    // A state that records no preset reads as index 0, which agrees with the "Default" that nameIn
    // returns for it.
    return static_cast<int>(state.getProperty(indexId, 0));
}

juce::String nameIn(const juce::ValueTree& state)
{
    return state.getProperty(nameId, "Default").toString();
}

bool differs(const juce::AudioProcessor& processor, const FactoryPreset& row)
{
    const auto* bypass = processor.getBypassParameter();
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<const juce::RangedAudioParameter*>(p);
        if (ranged == nullptr || p == bypass)
            continue;
        const auto id = ranged->getParameterID();
        if (id == params::bypassId || id == "freeze")
            continue;
        // getText takes a normalised value, hence the conversion of the preset's side below. A
        // level of -9.04 against a preset's -9 gives "-9.0 dB" twice and counts as unchanged.
        const auto now = ranged->getText(ranged->getValue(), 32);
        const auto preset = ranged->getText(ranged->convertTo0to1(presetValue(row, *ranged)), 32);
        if (now != preset)
            return true;
    }
    return false;
}
} // namespace presets

void Workspace::loadFactoryPreset(int index)
{
    // Dropped whole while a restore holds the history, switches included.
    const juce::ScopedTryLock held(historyLock);
    const auto* row = factoryPreset(index);
    if (!held.isLocked() || row == nullptr || gestureDepth > 0)
        return;

    const auto state = presets::stateFor(index, tree);

    // A preset that uses voice B makes its controls visible, and one that sets an
    // advanced parameter switches PRO on so that the engine hears it.
    if (row->value(params::indexOf("voiceb")) != 0.0f && !showVoiceB.load())
    {
        // applyFaceSwitches forces voiceb to 0 while this is off, so the 3 in "Fifth and octave"
        // would be lost. Loading never turns either switch off.
        showVoiceB = true;
        ++changeCount;
    }
    if (row->usesPro() && !pro.load())
    {
        pro = true;
        ++changeCount;
    }

    const auto label = "Preset " + juce::String(row->name);
    if (history.isBusy())
        return;
    const History::BusyScope busy(history);
    history.closeOpenGroup();
    history.setSlotState(history.getActive(), state, History::Reason::load, label);
}

// The parameter tree's state is replaced by a restore: read only under
// historyLock.
int Workspace::currentPresetIndex() const
{
    const juce::ScopedTryLock held(historyLock);
    // The -1 for a held lock lies outside the table, so factoryPreset turns it into null.
    return held.isLocked() ? presets::indexIn(tree.state) : -1;
}

juce::String Workspace::currentPresetName() const
{
    const juce::ScopedTryLock held(historyLock);
    return held.isLocked() ? presets::nameIn(tree.state) : juce::String();
}

bool Workspace::isPresetModified() const
{
    const juce::ScopedTryLock held(historyLock);
    // currentPresetIndex tries the same lock again, which succeeds because a juce::CriticalSection
    // is re-entrant on its own thread. If the lock is held elsewhere, the answer is false.
    const auto* row = held.isLocked() ? factoryPreset(currentPresetIndex()) : nullptr;
    return row != nullptr && presets::differs(processor, *row);
}
} // namespace quorvel
