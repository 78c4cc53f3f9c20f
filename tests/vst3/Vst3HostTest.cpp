/*
 * Loads the built VST3 bundle through JUCE's plug-in host and checks it from the outside, as a DAW
 * sees it: description, parameters, audio, tail length and saved state. Each test runs on a new
 * instance made by the fixture, and some make further instances from the same description to
 * compare states between them. State passes through a pair of helpers that unwrap and rewrap the
 * host's XML record, so the tests can read or forge the plug-in's own blob. Parameter changes are
 * followed by a processed block before the tail is read. The program's entry point must set the
 * environment before the framework starts, because the plug-in runs in this same process.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
juce::File bundle()
{
    // The binary sits at Quorvel.vst3/Contents/x86_64-linux/Quorvel.so.
    return juce::File(QUORVEL_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

// The fixture is built anew for every test, so a state or parameter set in one test cannot leak
// into the next through the instance.
class Vst3Host : public testing::Test
{
protected:
    // A fatal assertion in here keeps the test body from running, which is why the bodies use the
    // instance without checking it for null.
    void SetUp() override
    {
        ASSERT_TRUE(bundle().isDirectory()) << bundle().getFullPathName();
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, bundle().getFullPathName());
        // The bundle must offer exactly one plug-in type; with none, the access to the first entry
        // below would be invalid.
        ASSERT_EQ(found.size(), 1);
        description = *found[0];
        juce::String error;
        // 48000 Hz and 512 samples are the rate and block size used throughout; tests that process
        // audio still prepare the instance themselves.
        instance = format.createInstanceFromDescription(description, 48000.0, 512, error);
        ASSERT_NE(instance, nullptr) << error;
    }

    // An exact match on the ID wins over a name match, which ignores case. The tests pass display
    // names such as "Low cut", and a name that matches nothing gives null, so callers assert on
    // the result before using it.
    juce::AudioProcessorParameter* parameter(const juce::String& id)
    {
        for (auto* p : instance->getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
                if (hosted->getParameterID() == id)
                    return p;
        // Some hosts see only names; fall back to them.
        for (auto* p : instance->getParameters())
            if (p->getName(64).equalsIgnoreCase(id))
                return p;
        return nullptr;
    }

    // The order matters: members are destroyed in reverse, so the instance goes before the format
    // that created it.
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_F(Vst3Host, FindsOneReverbEffectWithItsParameters)
{
    EXPECT_EQ(description.name, "Quorvel");
    EXPECT_EQ(description.manufacturerName, "Quillerwick");
    EXPECT_EQ(description.version, "0.1.4");
    EXPECT_FALSE(description.isInstrument);
    EXPECT_TRUE(description.category.contains("Fx")) << description.category;
    EXPECT_TRUE(description.category.contains("Reverb")) << description.category;

    // Fifteen parameters and the bypass.
    EXPECT_EQ(instance->getParameters().size(), 16);
    ASSERT_NE(instance->getBypassParameter(), nullptr);
    EXPECT_EQ(instance->getBypassParameter()->getName(64), "Bypass");

    auto* decay = parameter("Decay");
    ASSERT_NE(decay, nullptr);
    // Nothing has been set yet, so this is the default, and the later tail checks that expect 10.5
    // s rest on it.
    EXPECT_EQ(decay->getCurrentValueAsText(), "4.0 s");
}

TEST_F(Vst3Host, ProcessesAudioAndReportsTheTail)
{
    instance->setPlayConfigDetails(2, 2, 48000.0, 512);
    instance->prepareToPlay(48000.0, 512);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    double energy = 0.0;
    for (int block = 0; block < 20; ++block)
    {
        // The buffer is processed in place, so the input has to be written again for each block.
        // The phase runs on across blocks: block 1 starts at sample 512, not at 0, which avoids a
        // click at each boundary.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample(ch, i, 0.3f * (float) std::sin(0.05 * (block * 512 + i)));
        instance->processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                const float s = buffer.getSample(ch, i);
                // Checked on every sample, since one NaN would also make the energy sum
                // meaningless.
                ASSERT_TRUE(std::isfinite(s));
                energy += (double) s * s;
            }
    }
    // A low bar that only rules out silence: the sum covers 20 blocks of 512 samples on 2
    // channels, 20480 values, while the input sine alone would sum to roughly 920.
    EXPECT_GT(energy, 1.0);

    auto* decay = parameter("Decay");
    ASSERT_NE(decay, nullptr);
    // The expected tail is 2.5 times the decay plus half a second: 10 s gives 25.5, 0.25 s gives
    // 1.125 and 4 s gives 10.5.
    for (auto [seconds, tail] : { std::pair { 10.0f, 25.5 }, std::pair { 0.25f, 1.125 }, std::pair { 4.0f, 10.5 } })
    {
        // Parameters are set as normalised values from 0 to 1, so the seconds go through the
        // parameter's own text conversion instead of repeating its range here.
        const float normalised = decay->getValueForText(juce::String(seconds));
        decay->setValueNotifyingHost(normalised);
        instance->processBlock(buffer, midi); // lets the plug-in pick the change up
        EXPECT_NEAR(instance->getTailLengthSeconds(), tail, 0.01) << seconds;
    }
    instance->releaseResources();
}
// The plug-in's own blob inside the host's record: the framework's host keeps
// the component state as Base64 under "IComponent", and the framework's VST3
// wrapper appends its private tail after the plug-in's blob.
juce::MemoryBlock componentState(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation(hostState);
    const auto head = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize());
    // An empty block stands for "no component state found", here and for a component too short to
    // hold the header.
    if (head == nullptr || head->getChildByName("IComponent") == nullptr)
        return {};
    juce::MemoryBlock component;
    component.fromBase64Encoding(head->getChildByName("IComponent")->getAllSubText());
    if (component.getSize() < 8)
        return {};
    // The blob is its 8-byte header, the text and a terminating zero.
    const auto textSize = juce::ByteOrder::littleEndianInt(static_cast<const char*>(component.getData()) + 4);
    // With a text of 100 bytes the blob is 8 + 100 + 1 = 109 bytes, and whatever follows is cut
    // off. The minimum keeps a length field that claims too much from reading past the end of the
    // block.
    const auto blobSize = juce::jmin<size_t>(component.getSize(), 8 + (size_t) textSize + 1);
    return { component.getData(), blobSize };
}

// The reverse of componentState, but without the wrapper's private tail: the plug-in gets just the
// given bytes. The encoding must come from MemoryBlock as well, because its Base64 text begins
// with the byte count and a dot and is not the standard form.
void setComponentState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob)
{
    juce::XmlElement head("VST3PluginState");
    head.createNewChildElement("IComponent")->addTextElement(blob.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary(head, hostState);
    instance.setStateInformation(hostState.getData(), (int) hostState.getSize());
}

juce::ValueTree parameterTree(std::initializer_list<std::pair<const char*, double>> values)
{
    juce::ValueTree t("Quorvel");
    for (const auto& [id, value] : values)
    {
        juce::ValueTree p("PARAM");
        p.setProperty("id", id, nullptr);
        p.setProperty("value", value, nullptr);
        t.appendChild(p, nullptr);
    }
    return t;
}

// A saved state with registers filled, written the way a session file holds it.
juce::MemoryBlock stateWithRegisters()
{
    juce::ValueTree state("QuorvelState");
    state.setProperty("version", 1, nullptr);
    state.setProperty("bypass", true, nullptr);
    state.setProperty("showVoiceB", true, nullptr);
    state.setProperty("showBloom", false, nullptr);
    state.setProperty("showDuck", true, nullptr);
    state.setProperty("pro", true, nullptr);

    juce::ValueTree workspace("Workspace");
    workspace.setProperty("schema", 1, nullptr);
    workspace.setProperty("count", 4, nullptr);
    // Register 1 is the active one, so its values stand under Live and its Snap below stays empty.
    // Registers 0 and 3 are filled and 2 was never stored, which covers all three cases.
    workspace.setProperty("active", 1, nullptr);
    juce::ValueTree live("Live");
    live.appendChild(parameterTree({ { "decay", 7.5 }, { "mix", 60.0 }, { "mod", 150.0 } }), nullptr);
    workspace.appendChild(live, nullptr);
    juce::ValueTree snaps("Snaps");
    for (int i = 0; i < 4; ++i)
    {
        // An empty register still gets its Snap node, so that a child's position equals its slot
        // number; registerDecay looks slots up by position.
        juce::ValueTree snap("Snap");
        snap.setProperty("i", i, nullptr);
        if (i == 0)
            snap.appendChild(parameterTree({ { "decay", 2.0 }, { "interval", 3.0 } }), nullptr);
        if (i == 3)
            snap.appendChild(parameterTree({ { "decay", 9.0 }, { "lowcut", 500.0 } }), nullptr);
        snaps.appendChild(snap, nullptr);
    }
    workspace.appendChild(snaps, nullptr);
    state.appendChild(workspace, nullptr);

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(*state.createXml(), blob);
    return blob;
}

// Data that does not parse gives an invalid tree. Reading from one yields empty values instead of
// crashing, so the tests check the type first.
juce::ValueTree treeOf(const juce::MemoryBlock& blob)
{
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int) blob.getSize()))
        return juce::ValueTree::fromXml(*xml);
    return {};
}

double registerDecay(const juce::ValueTree& state, int slot)
{
    const auto snap = state.getChildWithName("Workspace").getChildWithName("Snaps").getChild(slot);
    // A register that is empty or has no decay gives -1, which no real decay equals. The chain
    // needs no checks, since a missing child is an invalid tree that can be asked further.
    return (double) snap.getChild(0).getChildWithProperty("id", "decay").getProperty("value", -1.0);
}

// Everything the plug-in tells its host after a moment: values it changed
// and gestures, as a DAW's automation would record them.
struct HostListener : juce::AudioProcessorListener
{
    // Atomic because the callbacks may come from a thread other than the one reading the counts. A
    // gesture's begin and end are counted separately, so one complete gesture adds two.
    std::atomic<int> values { 0 }, gestures { 0 };
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++values; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++gestures; }
};

TEST_F(Vst3Host, TheStateWithItsRegistersSurvivesTheRoundTrip)
{
    const auto given = stateWithRegisters();
    setComponentState(*instance, given);

    // The host sees the restored parameters and the bypass.
    auto* decay = parameter("Decay");
    ASSERT_NE(decay, nullptr);
    EXPECT_EQ(decay->getCurrentValueAsText(), "7.5 s");
    ASSERT_NE(instance->getBypassParameter(), nullptr);
    EXPECT_GE(instance->getBypassParameter()->getValue(), 0.5f);

    // This is what the plug-in writes itself after reading the handmade state, and it is the
    // reference for the second instance below.
    const auto first = componentState(*instance);
    const auto saved = treeOf(first);

    ASSERT_TRUE(saved.hasType("QuorvelState"));
    EXPECT_TRUE((bool) saved.getProperty("bypass"));
    EXPECT_TRUE((bool) saved.getProperty("showVoiceB"));
    EXPECT_FALSE((bool) saved.getProperty("showBloom"));
    EXPECT_TRUE((bool) saved.getProperty("pro"));
    const auto workspace = saved.getChildWithName("Workspace");
    EXPECT_EQ((int) workspace.getProperty("active"), 1);
    EXPECT_DOUBLE_EQ(registerDecay(saved, 0), 2.0);
    EXPECT_DOUBLE_EQ(registerDecay(saved, 3), 9.0);
    EXPECT_EQ(workspace.getChildWithName("Snaps").getChild(1).getNumChildren(), 0) << "the active register lives in Live";
    EXPECT_EQ(workspace.getChildWithName("Snaps").getChild(2).getNumChildren(), 0);

    // A second instance given the saved state saves the same bytes again.
    juce::String error;
    auto second = format.createInstanceFromDescription(description, 48000.0, 512, error);
    ASSERT_NE(second, nullptr) << error;
    juce::MemoryBlock hostState;
    instance->getStateInformation(hostState);
    // The host's whole record is handed over here, private tail included, as a session would do
    // it; only the comparison strips the tail.
    second->setStateInformation(hostState.getData(), (int) hostState.getSize());
    EXPECT_EQ(componentState(*second), first) << "at once";
    // Running the message loop gives work put off by the restore a chance to run, so a late change
    // to the state would show in the second comparison.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
    EXPECT_EQ(componentState(*second), first) << "and later";
    ASSERT_NE(parameter("Decay"), nullptr);

    // And it still plays.
    second->setPlayConfigDetails(2, 2, 48000.0, 512);
    second->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    second->processBlock(buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i)));
    second->releaseResources();
}

TEST_F(Vst3Host, BrokenStateLeavesTheInstanceAsItWas)
{
    const auto given = stateWithRegisters();
    setComponentState(*instance, given);
    const auto good = componentState(*instance);
    ASSERT_NE(good, given) << "the restored state is saved in the plug-in's own words";

    // Half a blob keeps its header, but the length written there now exceeds the bytes that
    // follow.
    auto truncated = good;
    truncated.setSize(good.getSize() / 2);
    juce::MemoryBlock noise(3000);
    // The fixed seed makes the noise the same on every run, so a failure can be repeated.
    juce::Random random(7);
    random.fillBitsRandomly(noise.getData(), noise.getSize());
    // The good state is not set again between the cases, so each one must leave it untouched for
    // the next. The last case is an empty blob.
    for (const auto& broken : { truncated, noise, juce::MemoryBlock() })
    {
        setComponentState(*instance, broken);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(componentState(*instance), good);
    }
}
// A DAW opening a session: the host's main thread (not the plug-in's own
// message thread) sets the state of a fresh instance, or of one in use, and
// reads every value at once. Nothing of the restore may reach it afterwards
// as the plug-in's own edit or gesture.
TEST_F(Vst3Host, ARestoreIsReadAtOnceAndNothingOfItArrivesLater)
{
    // A source instance with every parameter away from its default.
    juce::String error;
    auto source = format.createInstanceFromDescription(description, 48000.0, 512, error);
    ASSERT_NE(source, nullptr) << error;
    juce::Random random(11);
    // The values lie between 0.1 and 0.9, clear of both ends of the range.
    for (auto* p : source->getParameters())
        p->setValueNotifyingHost(0.1f + 0.8f * random.nextFloat());
    // These two are set by text after the random pass, which would otherwise overwrite them, so
    // the checks below can name the exact texts expected.
    source->getParameters()[1]->setValueNotifyingHost(source->getParameters()[1]->getValueForText("+7"));
    source->getParameters()[2]->setValueNotifyingHost(source->getParameters()[2]->getValueForText("7.5"));
    juce::MemoryBlock session;
    source->getStateInformation(session);

    auto fresh = format.createInstanceFromDescription(description, 48000.0, 512, error);
    ASSERT_NE(fresh, nullptr) << error;
    for (auto* target : { fresh.get(), instance.get() })
    {
        SCOPED_TRACE(target == fresh.get() ? "fresh instance" : "instance in use");
        // The instance in use first gets a different state, so the restore has old values to
        // replace and not just defaults.
        if (target == instance.get())
            setComponentState(*instance, stateWithRegisters());

        HostListener listener;
        target->addListener(&listener);
        target->setStateInformation(session.getData(), (int) session.getSize());
        // Notifications sent during the restore itself are allowed. Their counts are the baseline,
        // and only growth while the message loop runs afterwards is a failure.
        const int values = listener.values, gestures = listener.gestures;

        const auto& expected = source->getParameters();
        const auto& got = target->getParameters();
        ASSERT_EQ(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i]->getCurrentValueAsText(), expected[i]->getCurrentValueAsText()) << got[i]->getName(64);
        EXPECT_EQ(got[1]->getCurrentValueAsText(), "+7");
        EXPECT_EQ(got[2]->getCurrentValueAsText(), "7.5 s");
        EXPECT_EQ(componentState(*target), componentState(*source));

        juce::MessageManager::getInstance()->runDispatchLoopUntil(500);
        EXPECT_EQ(listener.values.load(), values) << "values reached the host after the restore";
        EXPECT_EQ(listener.gestures.load(), gestures) << "gestures reached the host after the restore";
        for (int i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i]->getCurrentValueAsText(), expected[i]->getCurrentValueAsText()) << got[i]->getName(64);
        // The listener ends with this pass of the loop while the instance lives on, so it must be
        // taken off first.
        target->removeListener(&listener);
    }
}

// Whatever a user types into a host's field for a parameter, the plug-in
// answers with a value inside the range.
TEST_F(Vst3Host, EveryTextGivesAValueInRange)
{
    // "1e39" and the long row of nines are beyond the largest float, about 3.4e38, so a plain
    // conversion would give infinity. The others mix negative numbers, units without a number and
    // malformed numbers.
    juce::StringArray texts { "-5", "-100000", "1e39", "99999999999999999999999999999999999999999999999",
                              "nan", "inf", "-inf", " ", "Hz", "kHz", "dB", "%", "12 volts", "abc", "--5", "1.2.3" };
    texts.add(juce::String::repeatedString("9", 10000));
    texts.add(juce::String::repeatedString("x", 10000));
    for (auto* p : instance->getParameters())
        for (const auto& text : texts)
        {
            // The text is only converted, never set, so the order of the texts does not matter.
            const float v = p->getValueForText(text);
            EXPECT_TRUE(std::isfinite(v) && v >= 0.0f && v <= 1.0f)
                << p->getName(64) << " '" << text.substring(0, 20) << "' gives " << v;
        }
}

// A typo in a host's field (not one digit in it) leaves the parameter as it
// is: "abc" once set Mix to 0 %. Texts with a number read as they always did.
TEST_F(Vst3Host, ATextWithNoDigitLeavesEveryParameterAsItIs)
{
    // "Of" is a near miss for "Off": a choice's name typed incompletely must not select anything
    // either.
    juce::StringArray typos { "abc", "", "kHz", "   ", "%", "dB", "-", "+", "..", "nan", "-inf", "Of" };
    typos.add(juce::String::fromUTF8("\xe2\x88\x9e"));
    typos.add(juce::String::repeatedString("x", 10000));
    for (auto* p : instance->getParameters())
    {
        SCOPED_TRACE(p->getName(64));
        // Away from both the default and the range's start (and a whole step
        // of the choices, as a host sends them).
        p->setValueNotifyingHost(p->getNumSteps() == 2 ? 1.0f : 0.4f);
        // Read back instead of assuming 0.4, because a parameter with steps may have moved to the
        // nearest one.
        const float before = p->getValue();
        const auto shown = p->getCurrentValueAsText();
        for (const auto& text : typos)
        {
            SCOPED_TRACE("'" + text.substring(0, 20).toStdString() + "'");
            const float v = p->getValueForText(text);
            EXPECT_NEAR(v, before, 1e-6);
            // Setting the answer shows that the displayed text holds too, and because the value
            // carries over to the next typo, small errors would add up and be noticed.
            p->setValueNotifyingHost(v);
            EXPECT_EQ(p->getCurrentValueAsText(), shown);
        }
    }

    struct Row
    {
        const char* name;
        const char* typed;
        const char* shown;
    };
    // Numbers outside the range stop at its ends: 250 gives 100 %, and -5 Hz gives 20 Hz. "2k" is
    // expected at the upper end, 1.0 kHz, so the "k" has to count as a thousand; a bare 2 would
    // land at the lower end. Freeze goes to "Off" before "on", so the last row has to change
    // something.
    for (const auto& row : { Row { "Mix", "72 %", "72 %" }, Row { "Mix", "250", "100 %" },
                             Row { "Low cut", "2k", "1.0 kHz" }, Row { "Low cut", "-5", "20 Hz" },
                             Row { "Output", "-6 dB", "-6.0 dB" }, Row { "Amount", "50", "50 %" },
                             Row { "Interval", "+7", "+7" }, Row { "Voice B", "Off", "Off" },
                             Row { "Freeze", "Off", "Off" }, Row { "Freeze", "on", "On" } })
    {
        SCOPED_TRACE(std::string(row.name) + " '" + row.typed + "'");
        auto* p = parameter(row.name);
        ASSERT_NE(p, nullptr);
        p->setValueNotifyingHost(p->getValueForText(row.typed));
        EXPECT_EQ(p->getCurrentValueAsText(), row.shown);
    }
}

// A held freeze pad never ends; the host must not cut it off.
TEST_F(Vst3Host, TheTailIsInfiniteWhileAPadIsHeld)
{
    instance->setPlayConfigDetails(2, 2, 48000.0, 512);
    instance->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    // One silent block at the default decay of 4 s gives the finite tail to compare with: 2.5 * 4
    // + 0.5 = 10.5.
    instance->processBlock(buffer, midi);
    EXPECT_NEAR(instance->getTailLengthSeconds(), 10.5, 0.01);

    auto* freeze = parameter("Freeze");
    ASSERT_NE(freeze, nullptr);
    freeze->setValueNotifyingHost(1.0f);
    instance->processBlock(buffer, midi);
    EXPECT_TRUE(std::isinf(instance->getTailLengthSeconds())) << instance->getTailLengthSeconds();

    // Letting go must bring the finite tail back, or a host would keep processing this plug-in
    // forever.
    freeze->setValueNotifyingHost(0.0f);
    instance->processBlock(buffer, midi);
    EXPECT_NEAR(instance->getTailLengthSeconds(), 10.5, 0.01);
    instance->releaseResources();
}
} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Each run writes the plug-in's settings into a home of its own, and
    // removes it afterwards.
    char pattern[] = "/tmp/quorvel-vst3-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array, and the returned pointer points into it.
    const char* home = mkdtemp(pattern);
    // Without a folder of its own the run stops before any test, with a code that differs from the
    // 1 of failed tests.
    if (home == nullptr)
        return 2;
    // Set before the framework starts and the plug-in is loaded, so neither can pick up the user's
    // real folders first.
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    setenv("MARLOBENDIX_GL_DIR", (std::string(home) + "/gl").c_str(), 1);
    int result = 0;
    {
        // The inner block shuts the framework down before the home folder is deleted, so anything
        // written during shutdown is removed as well.
        juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }
    juce::File(home).deleteRecursively();
    return result;
}
