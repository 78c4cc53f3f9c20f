/*
 * Drives a parameter handle against real JUCE processors and checks what a host would hear from
 * it. Host notifications and the handle's own callback go into one shared log, so a single string
 * comparison covers both the events and their order. The gesture, move and missing-parameter tests
 * use a tiny processor with its own tree, while the later ones set values on the full plugin
 * processor. The recorder must be listening before a handle is used and must outlive it, because
 * the callback points into the recorder.
 */
#include <gtest/gtest.h>

#include "plugin/ParameterHandle.h"
#include "plugin/QuorvelProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using quorvel::params::Handle;

namespace
{
const juce::String longName = juce::String::repeatedString("Abcdefghij", 7); // 70 characters

// The smallest processor with a parameter tree: one float, one choice and one
// parameter whose name is longer than hosts are given.
class TreeProcessor : public juce::AudioProcessor
{
public:
    // The tree registers its parameters with the processor while it is being constructed, which
    // works because the AudioProcessor base is complete before this member is built.
    TreeProcessor() : tree(*this, nullptr, "Test", layout()) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "mix", 1 }, "Mix",
                                                          juce::NormalisableRange<float>(0.0f, 100.0f), 35.0f));
        // A choice keeps its index as the raw value, so this one runs from 0 ("+12") to 2 ("+5").
        l.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { "interval", 1 }, "Interval",
                                                           juce::StringArray { "+12", "+7", "+5" }, 0));
        l.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "long", 1 }, longName,
                                                          juce::NormalisableRange<float>(0.0f, 1.0f), 0.0f));
        return l;
    }

    const juce::String getName() const override { return "Test"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    juce::AudioProcessorValueTreeState tree;
};

// Writes what the host and the gesture callback hear into one log, in order:
// "cb+Name" / "cb-" for the callback, "h+", "h-" and "v" for the host.
struct Recorder : juce::AudioProcessorListener
{
    // The log keeps the fact of a change but not the number, so tests that care about the value
    // read it from the tree.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { log.push_back("v"); }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { log.push_back("h+"); }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { log.push_back("h-"); }

    // The lambda holds a bare pointer to this recorder. An end should arrive with an empty name;
    // one that carries a name is logged as "cb-?", which matches none of the expected strings.
    Handle::GestureCallback callback()
    {
        return [this](bool began, const juce::String& name) {
            log.push_back(began ? "cb+" + name.toStdString() : (name.isEmpty() ? "cb-" : "cb-?"));
        };
    }

    // A space goes before each entry except the first, so an empty log gives an empty string, the
    // way a case states that nothing was heard.
    std::string joined() const
    {
        std::string s;
        for (const auto& e : log)
            s += (s.empty() ? "" : " ") + e;
        return s;
    }

    std::vector<std::string> log;
};

// The listener is removed only after the test body has returned, so events sent by the destructor
// of a local handle still reach a live recorder.
class HandleTest : public testing::Test
{
protected:
    void SetUp() override { processor.addListener(&recorder); }
    void TearDown() override { processor.removeListener(&recorder); }

    TreeProcessor processor;
    Recorder recorder;
};

// A sequence of operations on one handle ('B' begin, 'E' end, 'S' set, 'D' destroy)
// and everything the host and the callback hear, in order.
struct GestureCase
{
    const char* name;
    // 'D' has to come last, because it empties the pointer that the other operations go through.
    const char* operations;
    const char* heard;
    int depthAfter; // before any destruction
};

// GoogleTest prints a failing case through this operator instead of dumping the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const GestureCase& c) { return os << c.name; }

// HandleTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class HandleGestures : public HandleTest, public testing::WithParamInterface<GestureCase>
{
};
} // namespace

TEST_P(HandleGestures, HostAndCallbackHearOnlyTheOutermostGesture)
{
    const auto& c = GetParam();
    auto handle = std::make_unique<Handle>(processor.tree, "mix", recorder.callback());
    // The value rises before each set, giving 41, 42, 43, so no case depends on what setting the
    // same value twice does.
    float value = 40.0f;
    int depth = 0;
    for (const char* op = c.operations; *op != 0; ++op)
    {
        switch (*op)
        {
            case 'B': handle->beginGesture(); break;
            case 'E': handle->endGesture(); break;
            case 'S': handle->set(value += 1.0f); break;
            case 'D':
                // The depth must be read before the reset, since there is no handle to ask
                // afterwards.
                depth = handle->gestureDepth();
                handle.reset();
                break;
            default: FAIL() << "unknown operation " << *op;
        }
    }
    if (handle != nullptr)
        depth = handle->gestureDepth();
    // Without a 'D' the handle is still alive here, so "stillOpen" sees no closing entries even
    // though its gesture is never ended.
    EXPECT_EQ(recorder.joined(), c.heard);
    EXPECT_EQ(depth, c.depthAfter);
}

// In "nestedDrag" the depth goes 1, 2, stays there for three sets, then 1, 0; only the steps from
// 0 to 1 and from 1 to 0 are heard. A set at depth 0 wraps itself in a gesture of its own, so "SS"
// gives two complete ones. Surplus ends leave the depth at 0, and destruction at depth 3 sends one
// closing pair, not three.
INSTANTIATE_TEST_SUITE_P(
    Sequences, HandleGestures,
    testing::Values(
        GestureCase { "nestedDrag", "BBSSSEE", "cb+Mix h+ v v v h- cb-", 0 },
        GestureCase { "setAlone", "S", "cb+Mix h+ v h- cb-", 0 },
        GestureCase { "twoSetsTwoGestures", "SS", "cb+Mix h+ v h- cb- cb+Mix h+ v h- cb-", 0 },
        GestureCase { "endWithoutBegin", "E", "", 0 },
        GestureCase { "extraEnds", "BSEEE", "cb+Mix h+ v h- cb-", 0 },
        GestureCase { "stillOpen", "BBS", "cb+Mix h+ v", 2 },
        GestureCase { "destroyedAtDepthThree", "BBBSD", "cb+Mix h+ v h- cb-", 3 },
        GestureCase { "destroyedClosed", "BED", "cb+Mix h+ h- cb-", 0 },
        GestureCase { "reopened", "BEBSE", "cb+Mix h+ h- cb- cb+Mix h+ v h- cb-", 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandleTest, SetTakesRealUnits)
{
    Handle mix(processor.tree, "mix", {});
    mix.set(72.0f);
    EXPECT_FLOAT_EQ(processor.tree.getRawParameterValue("mix")->load(), 72.0f);

    // For a choice the real unit is the index, so 2 selects the third entry.
    Handle interval(processor.tree, "interval", {});
    interval.set(2.0f);
    EXPECT_FLOAT_EQ(processor.tree.getRawParameterValue("interval")->load(), 2.0f);

    // Out of range is limited by the parameter; a value that is no number changes nothing.
    mix.set(250.0f);
    EXPECT_FLOAT_EQ(processor.tree.getRawParameterValue("mix")->load(), 100.0f);
    // The earlier sets left host entries in the log; clearing it makes the empty check below speak
    // for the NaN call alone, which must not even open a gesture.
    recorder.log.clear();
    mix.set(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(processor.tree.getRawParameterValue("mix")->load(), 100.0f);
    EXPECT_TRUE(recorder.log.empty());
}

TEST_F(HandleTest, CallbackGetsTheNameCutTo64Characters)
{
    Handle h(processor.tree, "long", recorder.callback());
    h.beginGesture();
    // Stops here if nothing was logged, because front() on an empty vector is undefined.
    ASSERT_FALSE(recorder.log.empty());
    EXPECT_EQ(recorder.log.front(), "cb+" + longName.substring(0, 64).toStdString());
    h.endGesture();
}

TEST_F(HandleTest, MissingParameterDoesNothing)
{
    Handle h(processor.tree, "nothere", recorder.callback());
    EXPECT_EQ(h.parameter, nullptr);
    h.beginGesture();
    h.set(3.0f);
    // Checked before endGesture, which could otherwise bring a wrongly counted begin back to 0 and
    // hide it.
    EXPECT_EQ(h.gestureDepth(), 0);
    h.endGesture();
    EXPECT_TRUE(recorder.log.empty());
}

TEST_F(HandleTest, EmptyCallbackStillDrivesTheHost)
{
    Handle h(processor.tree, "mix", {});
    h.beginGesture();
    h.set(50.0f);
    h.endGesture();
    EXPECT_EQ(recorder.joined(), "h+ v h-");
}

TEST_F(HandleTest, MovingCarriesTheOpenGestureToTheNewOwner)
{
    auto first = std::make_unique<Handle>(processor.tree, "mix", recorder.callback());
    first->beginGesture();
    first->beginGesture();

    // The new handle takes over depth 2 without any event: the host still sees the one gesture it
    // was told about.
    Handle moved(std::move(*first));
    EXPECT_EQ(moved.gestureDepth(), 2);
    EXPECT_EQ(first->parameter, nullptr);
    first.reset(); // the husk closes nothing
    EXPECT_EQ(recorder.joined(), "cb+Mix h+");

    // Depth falls from 2 to 1, so the outermost gesture stays open and nothing is logged.
    moved.endGesture();
    EXPECT_EQ(recorder.joined(), "cb+Mix h+");

    // Assigning over a handle with an open gesture closes that gesture first.
    Handle other(processor.tree, "interval", recorder.callback());
    // The target has no open gesture, so nothing is closed here; it takes over the mix gesture at
    // depth 1, and its next end closes that one.
    other = std::move(moved);
    EXPECT_EQ(recorder.joined(), "cb+Mix h+");
    EXPECT_EQ(other.gestureDepth(), 1);
    other.endGesture();
    EXPECT_EQ(recorder.joined(), "cb+Mix h+ h- cb-");

    Handle open(processor.tree, "interval", recorder.callback());
    open.beginGesture();
    // The interval gesture is closed through the old callback before the new handle's empty one
    // replaces it, which is why "cb-" still appears.
    open = Handle(processor.tree, "mix", {});
    EXPECT_EQ(recorder.joined(), "cb+Mix h+ h- cb- cb+Interval h+ h- cb-");
    EXPECT_EQ(open.gestureDepth(), 0);
}

// On the product's own parameters, whose ranges are skewed, logarithmic or
// boolean: set takes the value in the parameter's units, not a linear share of
// its range, and the host hears it as one complete gesture.
struct ProductValue
{
    const char* name;
    const char* id;
    float value;
};

std::ostream& operator<<(std::ostream& os, const ProductValue& c) { return os << c.name; }

class HandleOnTheProduct : public testing::TestWithParam<ProductValue>
{
};

TEST_P(HandleOnTheProduct, SetReachesTheRawValueInRealUnits)
{
    const auto& c = GetParam();
    quorvel::QuorvelProcessor processor;
    Recorder recorder;
    processor.addListener(&recorder);
    {
        Handle h(processor.tree, c.id, recorder.callback());
        ASSERT_NE(h.parameter, nullptr);
        h.set(c.value);
        // The allowed error grows with the value, 3 Hz at 3000 but 0.001 at 1, because the trip
        // through the normalised 0..1 range costs relative float precision.
        EXPECT_NEAR(processor.tree.getRawParameterValue(c.id)->load(), c.value, 1e-3f * std::max(1.0f, std::abs(c.value)));
        EXPECT_EQ(recorder.joined(), "cb+" + h.parameter->getName(64).toStdString() + " h+ v h- cb-");
    }
    processor.removeListener(&recorder);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, HandleOnTheProduct,
    testing::Values(ProductValue { "skewedDecay", "decay", 1.5f }, ProductValue { "skewedTone", "tone", 3000.0f },
                    ProductValue { "logLowCut", "lowcut", 100.0f }, ProductValue { "negativeOutput", "output", -6.0f },
                    ProductValue { "boolFreeze", "freeze", 1.0f }, ProductValue { "choiceVoiceB", "voiceb", 3.0f }),
    [](const auto& info) { return std::string(info.param.name); });

// "bypass" lives outside the parameter tree; the power button's handle must
// still reach it, as one host gesture.
TEST(HandleOnTheBypass, ReachesTheProcessorsOwnBypassParameter)
{
    quorvel::QuorvelProcessor processor;
    Recorder recorder;
    processor.addListener(&recorder);
    {
        Handle h(processor.tree, "bypass", {});
        // Compares the pointer itself: the handle must hold the processor's own object, not merely
        // some parameter with the same id.
        ASSERT_EQ(h.parameter, processor.bypass);
        h.set(1.0f);
        EXPECT_TRUE(processor.bypass->get());
        // Read before the second set, which would add another "h+ v h-" to the log.
        EXPECT_EQ(recorder.joined(), "h+ v h-");
        h.set(0.0f);
        EXPECT_FALSE(processor.bypass->get());
    }
    processor.removeListener(&recorder);
}
