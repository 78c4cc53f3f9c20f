/*
 * Checks that the factory preset table, the plugin's parameters and the workspace that loads
 * presets agree with one another. The first tests read the table alone, the next build a state
 * from a row and compare it with a real processor, and the last group loads rows through the
 * workspace and follows them through undo, slots and saved state. The fixtures bring a new
 * processor to each test, so nothing carries over and parameters begin at their defaults.
 */
#include <gtest/gtest.h>

#include "plugin/FactoryPresets.h"
#include "plugin/Parameters.h"
#include "plugin/QuorvelProcessor.h"
#include "plugin/Workspace.h"

#include <cmath>
#include <limits>

using namespace quorvel;

namespace
{
// Defaults pass through the parameters' 0..1 mapping, which moves them by a few ulps.
float tolerance(float v) { return 1e-4f + 1e-6f * std::abs(v); }

// Lets tests work in real units, such as 35 for a mix of 35 %, while the parameters themselves
// take and return values from 0 to 1.
class PresetTest : public testing::Test
{
protected:
    // The assertion leaves this helper and not the calling test, so an unknown id is reported as a
    // failure and the test goes on with the value unset.
    void setReal(const char* id, float value)
    {
        auto* p = processor.tree.getParameter(id);
        ASSERT_NE(p, nullptr) << id;
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
    float real(const char* id)
    {
        auto* p = processor.tree.getParameter(id);
        // NaN compares false with every number, so a check on an unknown id fails instead of
        // passing by chance.
        return p == nullptr ? std::numeric_limits<float>::quiet_NaN() : p->convertFrom0to1(p->getValue());
    }

    QuorvelProcessor processor;
};

struct RowCase
{
    int index;
    const char* name;
    bool usesPro;
};

// GoogleTest prints a failing case through this operator; without it the report would show the
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const RowCase& c) { return os << c.name; }

class PresetRows : public PresetTest, public testing::WithParamInterface<RowCase>
{
};
} // namespace

TEST(FactoryPresetTable, NamesOutsideTheTableAreEmpty)
{
    EXPECT_EQ(factoryPresetName(-1), "");
    EXPECT_EQ(factoryPresetName(numFactoryPresets), "");
    EXPECT_EQ(factoryPreset(4), nullptr);
    EXPECT_EQ(factoryPreset(-1), nullptr);
}

TEST(FactoryPresetTable, ValuesAreTheRowsOrTheDefaults)
{
    const auto& octave = factoryPresets[1];
    EXPECT_FLOAT_EQ(octave.value(params::indexOf("amount")), 0.8f);
    EXPECT_FLOAT_EQ(octave.value(params::indexOf("decay")), 8.0f);
    EXPECT_FLOAT_EQ(octave.value(params::indexOf("interval")), 0.0f);
    EXPECT_FLOAT_EQ(octave.value(params::indexOf("mix")), 35.0f);
    EXPECT_FLOAT_EQ(octave.value(params::indexOf("voiceblevel")), -6.0f);
    EXPECT_FLOAT_EQ(factoryPresets[2].value(params::indexOf("voiceb")), 3.0f);
    EXPECT_FLOAT_EQ(factoryPresets[2].value(params::indexOf("voiceblevel")), -9.0f);
    EXPECT_FLOAT_EQ(factoryPresets[3].value(params::indexOf("voiceb")), 1.0f);

    // A pair past the row's count is not part of the row.
    FactoryPreset partial { "partial", { { { "mix", 80.0f }, { "decay", 9.0f } } }, 1 };
    // The row has two pairs but a count of 1, so mix comes from the row while decay falls back to
    // its default of 4.0 instead of 9.0.
    EXPECT_FLOAT_EQ(partial.value(params::indexOf("mix")), 80.0f);
    EXPECT_FLOAT_EQ(partial.value(params::indexOf("decay")), 4.0f);
}

TEST(FactoryPresetTable, AnAdvancedValueThatIsNoNumberCountsAsUsingPro)
{
    // NaN is neither above, below nor equal to a default, so a check for a large enough difference
    // would let it through. The row has to count as using pro regardless.
    const FactoryPreset odd { "odd", { { { "mod", std::numeric_limits<float>::quiet_NaN() } } }, 1 };
    EXPECT_TRUE(odd.usesPro());
    // Both values are away from their defaults of 35.0 and 4.0, yet neither is an advanced
    // parameter, so a difference alone does not make a row use pro.
    const FactoryPreset plain { "plain", { { { "mix", 50.0f }, { "decay", 2.0f } } }, 2 };
    EXPECT_FALSE(plain.usesPro());
}

TEST_P(PresetRows, AgreeWithTheParametersOfTheProcessor)
{
    const auto& c = GetParam();
    ASSERT_NE(factoryPreset(c.index), nullptr);
    const auto& row = *factoryPreset(c.index);
    EXPECT_EQ(factoryPresetName(c.index), c.name);
    EXPECT_EQ(row.usesPro(), c.usesPro);

    // The table's defaults and the parameters' own must be the same numbers, or a
    // preset would load one value and report the other as modified.
    for (int i = 0; i < params::numParameters; ++i)
    {
        auto* p = processor.tree.getParameter(params::ids[(size_t) i]);
        ASSERT_NE(p, nullptr);
        // One side goes through the parameter and the other through the table's index, so ids in a
        // different order or a default that differs shows up here. The allowance grows with the
        // value: for 120 it is 0.0001 + 0.00012 = 0.00022.
        EXPECT_NEAR(presetValue(row, *p), row.value(i), tolerance(row.value(i))) << params::ids[(size_t) i];
    }
}

TEST_P(PresetRows, StateSetsEveryParameterAndRecordsThePreset)
{
    const auto& c = GetParam();
    // Moving these off their defaults shows whether stateFor takes values from the row or from
    // what is live: a predelay copied from the processor would arrive below as 120.0.
    setReal("mix", 80.0f);
    setReal("freeze", 1.0f);
    setReal("predelay", 120.0f);

    const auto state = presets::stateFor(c.index, processor.tree);
    ASSERT_TRUE(state.isValid());
    EXPECT_EQ(presets::indexIn(state), c.index);
    EXPECT_EQ(presets::nameIn(state), c.name);

    int seen = 0;
    for (const auto& child : state)
    {
        if (!child.hasType("PARAM"))
            continue;
        const auto id = child.getProperty("id").toString();
        const int index = params::indexOf(id);
        // Must stop the test before the lookup, since an unknown id has no valid index to read a
        // row's value with.
        ASSERT_GE(index, 0) << id;
        const float expected = factoryPresets[(size_t) c.index].value(index);
        EXPECT_NEAR(static_cast<float>(child.getProperty("value")), expected, tolerance(expected)) << id;
        ++seen;
    }
    // A parameter missing from the state fails nothing inside the loop, so this count is what
    // catches it.
    EXPECT_EQ(seen, params::numParameters);
    // Building the state changes nothing live.
    EXPECT_NEAR(real("mix"), 80.0f, 1e-3f);
}

// GoogleTest accepts letters, digits and underscores in these names, so they are built from the
// index; the space in "Octave cloud" would be rejected.
INSTANTIATE_TEST_SUITE_P(Rows, PresetRows,
                         testing::Values(RowCase { 0, "Default", false }, RowCase { 1, "Octave cloud", false },
                                         RowCase { 2, "Fifth and octave", true },
                                         RowCase { 3, "Under the cloud", true }),
                         [](const auto& info) { return std::string("row") + std::to_string(info.param.index); });

TEST_F(PresetTest, StateOutsideTheTableIsInvalid)
{
    EXPECT_FALSE(presets::stateFor(4, processor.tree).isValid());
    EXPECT_FALSE(presets::stateFor(-1, processor.tree).isValid());
}

TEST_F(PresetTest, ADifferenceCountsOnlyWhenTheDisplayShowsIt)
{
    const auto& defaults = factoryPresets[0];
    EXPECT_FALSE(presets::differs(processor, defaults));

    setReal("mix", 36.0f);
    EXPECT_TRUE(presets::differs(processor, defaults));
    setReal("mix", 35.0f);
    EXPECT_FALSE(presets::differs(processor, defaults));
    setReal("mix", 35.2f); // still shows as 35 %
    EXPECT_FALSE(presets::differs(processor, defaults));

    // Freeze and bypass are performance switches, not part of a preset.
    setReal("freeze", 1.0f);
    processor.bypass->setValueNotifyingHost(1.0f);
    EXPECT_FALSE(presets::differs(processor, defaults));

    setReal("voiceb", 3.0f);
    EXPECT_TRUE(presets::differs(processor, defaults));
    EXPECT_TRUE(presets::differs(processor, factoryPresets[2])); // voice B level still -6
    // Row 2 holds voiceb 3.0 and voiceblevel -9.0, so matching the first alone still counts as a
    // difference, and the second completes the match.
    setReal("voiceblevel", -9.0f);
    EXPECT_FALSE(presets::differs(processor, factoryPresets[2]));
}

// ---------------------------------------------------------------------------
// Loading through the workspace.

namespace
{
class WorkspacePresets : public PresetTest
{
protected:
    // The processor belongs to the base class, which is constructed first, so this reference is
    // bound to an existing workspace.
    Workspace& workspace = processor.workspace;

    // One complete control gesture, as the editor's knobs make it.
    void turn(const char* id, float value)
    {
        // Bracketing the change makes it a step as soon as endEdit runs, so a test can undo it
        // without waiting for an edit to settle.
        workspace.beginEdit(id);
        setReal(id, value);
        workspace.endEdit();
    }

    void expectPresetValues(int index)
    {
        for (int i = 0; i < params::numParameters; ++i)
        {
            const float expected = factoryPresets[(size_t) index].value(i);
            EXPECT_NEAR(real(params::ids[(size_t) i]), expected, tolerance(expected)) << params::ids[(size_t) i];
        }
    }
};

class WorkspacePresetRows : public WorkspacePresets, public testing::WithParamInterface<int>
{
};
} // namespace

TEST_F(WorkspacePresets, ANewInstanceHasTheDefaultPresetUnmodified)
{
    EXPECT_EQ(workspace.currentPresetIndex(), 0);
    EXPECT_EQ(workspace.currentPresetName(), "Default");
    EXPECT_FALSE(workspace.isPresetModified());

    setReal("mix", 36.0f);
    EXPECT_TRUE(workspace.isPresetModified());
    // Modified is worked out from the current values and not remembered from an edit, so returning
    // to 35.0 clears it without an undo.
    setReal("mix", 35.0f);
    EXPECT_FALSE(workspace.isPresetModified());
}

TEST_P(WorkspacePresetRows, LoadsAsOneUndoableStepAndTracksChanges)
{
    const int index = GetParam();
    const juce::String name = factoryPresetName(index);
    // "Default" is what a new instance already holds; start it from another preset.
    if (index == 0)
        workspace.loadFactoryPreset(1);
    // This is "Octave cloud" for row 0 and "Default" for the others. Loading Default over itself
    // would record no step and break the count below.
    const juce::String nameBefore = workspace.currentPresetName();
    const int stepsBefore = workspace.history.undoCount();

    workspace.loadFactoryPreset(index);
    EXPECT_EQ(workspace.history.undoCount(), stepsBefore + 1);
    EXPECT_EQ(workspace.history.undoLabel(), "Preset " + name);
    EXPECT_EQ(workspace.currentPresetName(), name);
    EXPECT_EQ(workspace.currentPresetIndex(), index);
    EXPECT_FALSE(workspace.isPresetModified());
    expectPresetValues(index);

    turn("decay", 2.0f);
    EXPECT_TRUE(workspace.isPresetModified());
    EXPECT_EQ(workspace.currentPresetName(), name) << "the name stays; the slot shows it as modified";

    // Two steps were added, the load and the turn. The first undo returns to the preset as loaded,
    // the second to what was there before it.
    ASSERT_TRUE(workspace.undo());
    EXPECT_FALSE(workspace.isPresetModified());
    expectPresetValues(index);

    // Undoing the load itself brings back what was loaded before.
    ASSERT_TRUE(workspace.undo());
    EXPECT_EQ(workspace.currentPresetName(), nameBefore);
    EXPECT_FALSE(workspace.isPresetModified());
    EXPECT_EQ(workspace.history.redoLabel(), "Preset " + name);

    ASSERT_TRUE(workspace.redo());
    EXPECT_EQ(workspace.currentPresetName(), name);
    expectPresetValues(index);
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkspacePresetRows, testing::Values(0, 1, 2, 3),
                         [](const auto& info) { return std::string("row") + std::to_string(info.param); });

TEST_F(WorkspacePresets, FifthAndOctaveShowsVoiceBAndSwitchesProOn)
{
    // What a load itself adds, measured on a preset that needs neither switch.
    QuorvelProcessor other;
    const int plainBefore = other.workspace.changeCount.load();
    other.workspace.loadFactoryPreset(1);
    const int plainLoad = other.workspace.changeCount.load() - plainBefore;
    EXPECT_GT(plainLoad, 0);
    EXPECT_FALSE(other.workspace.showVoiceB.load());
    EXPECT_FALSE(other.workspace.pro.load());

    int calls = 0;
    workspace.onChange = [&calls] { ++calls; };
    ASSERT_FALSE(workspace.showVoiceB.load());
    ASSERT_FALSE(workspace.pro.load());
    const int before = workspace.changeCount.load();
    workspace.loadFactoryPreset(2);
    EXPECT_TRUE(workspace.showVoiceB.load());
    EXPECT_TRUE(workspace.pro.load());
    // Switching on showVoiceB and pro adds one each to what a load counts by itself, while
    // onChange still runs once for the whole load.
    EXPECT_EQ(workspace.changeCount.load() - before, plainLoad + 2);
    EXPECT_EQ(calls, 1);

    // With both already on, only the load counts.
    workspace.loadFactoryPreset(0);
    const int again = workspace.changeCount.load();
    workspace.loadFactoryPreset(2);
    // Loading row 0 in between did not switch the two back off, so this second load of row 2 adds
    // nothing beyond a plain load.
    EXPECT_EQ(workspace.changeCount.load() - again, plainLoad);
    // The callback refers to the local variable calls, which ends with this function, while the
    // processor lives until the fixture is destroyed, so it has to be removed here.
    workspace.onChange = nullptr;
}

TEST_F(WorkspacePresets, LoadingTurnsFreezeOffAndLeavesBypass)
{
    setReal("freeze", 1.0f);
    processor.bypass->setValueNotifyingHost(1.0f);
    workspace.loadFactoryPreset(1);
    // Freeze is left out of the modified check but not out of loading: a load writes it back to 0,
    // whereas bypass keeps the value it had.
    EXPECT_EQ(real("freeze"), 0.0f);
    EXPECT_TRUE(processor.bypass->get());
}

TEST_F(WorkspacePresets, ReloadingAnUnchangedPresetRecordsNothing)
{
    workspace.loadFactoryPreset(3);
    const int steps = workspace.history.undoCount();
    const int count = workspace.changeCount.load();
    workspace.loadFactoryPreset(3);
    // The state built for row 3 equals the live one, so there is nothing to undo and no change to
    // announce.
    EXPECT_EQ(workspace.history.undoCount(), steps);
    EXPECT_EQ(workspace.changeCount.load(), count);
}

TEST_F(WorkspacePresets, AnOpenGestureBlocksLoading)
{
    workspace.beginEdit("Mix");
    // A load during a gesture is refused, not queued: amount stays at its default 0.6 instead of
    // taking the row's 0.8, and endEdit does not bring the load back.
    workspace.loadFactoryPreset(1);
    EXPECT_EQ(workspace.currentPresetName(), "Default");
    EXPECT_NEAR(real("amount"), 0.6f, 1e-4f);
    workspace.endEdit();

    workspace.loadFactoryPreset(1);
    EXPECT_EQ(workspace.currentPresetName(), "Octave cloud");
}

TEST_F(WorkspacePresets, IndicesOutsideTheTableAreIgnored)
{
    const int count = workspace.changeCount.load();
    workspace.loadFactoryPreset(4);
    workspace.loadFactoryPreset(-1);
    EXPECT_EQ(workspace.changeCount.load(), count);
    EXPECT_FALSE(workspace.history.canUndo());

    // A state naming a preset the table does not have is never "modified".
    processor.tree.state.setProperty(presets::indexId, 7, nullptr);
    setReal("mix", 90.0f);
    // The index is read from the state as it stands, so 7 comes back unchanged. With no such row
    // to compare against, a mix of 90.0 cannot count as modified.
    EXPECT_EQ(workspace.currentPresetIndex(), 7);
    EXPECT_FALSE(workspace.isPresetModified());
}

TEST_F(WorkspacePresets, EachRegisterRemembersItsPreset)
{
    workspace.loadFactoryPreset(3);
    // Slot 1 begins with slot 0's sound and therefore its preset as well. The preset is recorded
    // in the state tree, so it is stored and recalled together with the register.
    workspace.selectSlot(1);
    workspace.loadFactoryPreset(1);
    EXPECT_EQ(workspace.currentPresetName(), "Octave cloud");

    workspace.selectSlot(0);
    EXPECT_EQ(workspace.currentPresetName(), "Under the cloud");
    EXPECT_EQ(workspace.currentPresetIndex(), 3);
    EXPECT_FALSE(workspace.isPresetModified());
}

TEST_F(WorkspacePresets, ThePresetTravelsWithTheSavedState)
{
    workspace.loadFactoryPreset(2);
    turn("mix", 50.0f);
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);

    QuorvelProcessor restored;
    restored.setStateInformation(blob.getData(), (int) blob.getSize());
    // The saved state names row 2 and carries the mix of 50.0, so the new instance compares the
    // two and finds the preset modified again.
    EXPECT_EQ(restored.workspace.currentPresetName(), "Fifth and octave");
    EXPECT_EQ(restored.workspace.currentPresetIndex(), 2);
    EXPECT_TRUE(restored.workspace.isPresetModified());
}
