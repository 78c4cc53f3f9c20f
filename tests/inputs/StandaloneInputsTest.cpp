// The input picker over the framework's standalone holder (with its input
// hook) on a fake interface: stored choices per interface, their fallbacks,
// clicks, the menu and its list, and who may outlive whom.
#include "appkit/StandaloneInputs.h"
#include "appkit/Pixels.h"
#include "plugin/QuorvelProcessor.h"
#include "tests/inputs/FakeAudioDevice.h"
#include "tests/plugin/IsolatedHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

using marlobendix::appkit::InputChoice;
using marlobendix::appkit::InputList;
using namespace marlobendix::appkit::standalone_inputs_held;
using Picker = StandaloneInputs::Picker;

//==============================================================================
struct ParseCase
{
    // GoogleTest finds this friend by argument-dependent lookup and prints the case's name when a
    // test fails, instead of the raw bytes of the struct.
    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    const char* text;
    // Inputs here count from 0 while the text counts from 1, so "3/4" expects makePair(2, 3).
    // nullopt means the text must be refused as a whole, not repaired.
    std::optional<InputChoice> expected;
};

// Checks the parser against a table and, where the spelling allows it, checks that the writer is
// its inverse.
class ChoiceText : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ChoiceText, ParsesOnlyValidChoices)
{
    const auto& c = GetParam();
    const auto parsed = parseChoiceText(c.text);
    // Stops here on a mismatch, so that the dereference of c.expected below is reached only when
    // both sides hold a choice.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed)
    {
        EXPECT_EQ(*parsed, *c.expected);
        // A leading zero is read but not written: "07" gives input 7, whose text is "7", one
        // character shorter. Comparing the lengths first leaves that case out of the round trip,
        // while "12/1" or "2+2" must come back character for character.
        if (juce::String(c.text).length() == choiceText(*parsed).length())
            EXPECT_EQ(choiceText(*parsed), juce::String(c.text)) << "written back as read";
    }
}

// The rows sit on the edges of the grammar: one or two digits, a value from 1 to 64, and at most
// one separator with a number on both sides. "007" is refused for its length although its value
// would be in range, and "1/99" is refused whole rather than cut down to input 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ChoiceText,
    ::testing::Values(ParseCase { "One", "1", InputChoice::makeSingle(0) },
                      ParseCase { "SixtyFour", "64", InputChoice::makeSingle(63) },
                      ParseCase { "LeadingZero", "07", InputChoice::makeSingle(6) },
                      ParseCase { "Sum", "3+4", InputChoice::makeSum(2, 3) },
                      ParseCase { "SumWithItself", "2+2", InputChoice::makeSum(1, 1) },
                      ParseCase { "Pair", "3/4", InputChoice::makePair(2, 3) },
                      ParseCase { "PairReversed", "12/1", InputChoice::makePair(11, 0) },
                      ParseCase { "Empty", "", std::nullopt },
                      ParseCase { "Zero", "0", std::nullopt },
                      ParseCase { "SixtyFive", "65", std::nullopt },
                      ParseCase { "ThreeDigits", "007", std::nullopt },
                      ParseCase { "PairPastTheInputs", "1/99", std::nullopt },
                      ParseCase { "Letter", "a", std::nullopt },
                      ParseCase { "Space", " 1", std::nullopt },
                      ParseCase { "Negative", "-1", std::nullopt },
                      ParseCase { "Fraction", "1.5", std::nullopt },
                      ParseCase { "NoSecond", "1+", std::nullopt },
                      ParseCase { "NoFirst", "/2", std::nullopt },
                      ParseCase { "ThreeInputs", "1+2+3", std::nullopt },
                      ParseCase { "MixedSeparators", "1/2+3", std::nullopt }),
    [](const auto& info) { return std::string(info.param.name); });

// The mask has one bit per active input. A choice stands only if each input it names is active;
// otherwise its inputs are replaced together, while its kind is kept as long as enough inputs are
// active.
TEST(ResolveChoice, FallsBackToTheLowestActiveInputs)
{
    // Bits 0, 2 and 5 are set, so index 0 is the lowest active input and index 2 the next.
    const std::uint64_t inputs1And3And6 = 0b100101;
    EXPECT_EQ(resolveChoice(InputChoice::makePair(2, 5), inputs1And3And6), InputChoice::makePair(2, 5));
    EXPECT_EQ(resolveChoice(InputChoice::makeSingle(3), inputs1And3And6), InputChoice::makeSingle(0));
    // Index 2 is active but 4 is not, and the sum does not keep its good half: both inputs are
    // replaced by the two lowest active ones, 0 and 2.
    EXPECT_EQ(resolveChoice(InputChoice::makeSum(2, 4), inputs1And3And6), InputChoice::makeSum(0, 2));
    // One active input cannot fill two sides, so the pair shrinks to a single.
    EXPECT_EQ(resolveChoice(InputChoice::makePair(1, 40), 0b1), InputChoice::makeSingle(0));
    // Index 70 lies outside the 64-bit mask and must count as inactive, not be used as a shift.
    // Bit 63 checks the top end of the scan for the lowest input.
    EXPECT_EQ(resolveChoice(InputChoice::makePair(63, 70), std::uint64_t(1) << 63), InputChoice::makeSingle(63));
    // With no active input there is still a definite answer, the first input, so callers need no
    // empty case.
    EXPECT_EQ(resolveChoice(InputChoice::makePair(3, 4), 0), InputChoice::makeSingle(0));
}

TEST(PickerLabels, NameTheChosenInputs)
{
    EXPECT_EQ(Picker::choiceLabel(InputChoice::makeSingle(0)), "IN 1");
    EXPECT_EQ(Picker::choiceLabel(InputChoice::makeSum(2, 4)), "IN 3 + IN 5");
    EXPECT_EQ(Picker::choiceLabel(InputChoice::makePair(0, 1)), "IN 1, IN 2");
    // The label without a picker can be tested only while no picker exists, so a picker left over
    // from another test in this process would stop the test here.
    ASSERT_EQ(Picker::instance(), nullptr);
    EXPECT_EQ(Picker::inputLabel(), juce::String::fromUTF8("IN \xe2\x80\x93"));
}

//==============================================================================
namespace
{
// Input k carries its own tone, so every mix of inputs is told apart.
float tone(int k, int i) { return 0.01f * (float) (k + 1) * std::sin(0.013f * (float) (i + 1) * (float) (k + 1)); }

// Layout 1 makes a first start choose one input for both sides; layout 2 makes it choose the pair
// 1/2, and plain and shift clicks then set the left and the right side.
StandaloneInputs::Config productConfig(std::uint8_t layout = 1)
{
    StandaloneInputs::Config c;
    c.entries[0].layout = layout;
    // Lends the picker the processor's own settings file, which stays owned by the processor. A
    // processor of another type yields null.
    c.settings = [](juce::AudioProcessor& p) -> juce::PropertySet* {
        auto* q = dynamic_cast<quorvel::QuorvelProcessor*>(&p);
        return q != nullptr ? &q->settings->file() : nullptr;
    };
    return c;
}
} // namespace

// Runs a picker on a real plugin holder whose audio device is a fake. The tests push blocks
// through it by hand, so routing, stored settings and device setup are checked together without
// audio hardware. SetUp builds the holder but no picker, because many tests must first write a
// stored choice or open another interface.
class PickerOnFakeInterface : public ::testing::Test
{
protected:
    void SetUp() override { makeHolder(); }

    void TearDown() override
    {
        // The picker goes first here, so it can unhook itself from a living holder. The opposite
        // order has a test of its own.
        picker.reset();
        holder.reset();
    }

    void makeHolder()
    {
        // The false leaves the ownership of holderSettings with the fixture, which lets a test
        // read what the holder saved and hand the same set to a second holder.
        holder = std::make_unique<juce::StandalonePluginHolder>(&holderSettings, false);
        holder->deviceManager.addAudioDeviceType(std::make_unique<quorvel::testing::FakeAudioDeviceType>());
        holder->deviceManager.setCurrentAudioDeviceType("Fake", true);
        useInterface("Fake 8", { 0, 1 });
        // The framework mutes the input until asked not to (a feedback guard).
        holder->getMuteInputValue().setValue(false);
        holder->muteInput = false; // the value tells the holder only asynchronously
        // The processor passes its input through untouched.
        processor().bypass->setValueNotifyingHost(1.0f);
    }

    // Opens the named interface for input and output with exactly these inputs active, counted
    // from 0. A running picker takes up the new interface at its next refresh(), which tests call
    // themselves.
    void useInterface(const juce::String& name, std::initializer_list<int> activeInputs)
    {
        auto& manager = holder->deviceManager;
        auto setup = manager.getAudioDeviceSetup();
        setup.inputDeviceName = setup.outputDeviceName = name;
        // With the default flag left on, the device manager would choose the inputs itself and
        // ignore the bits set below.
        setup.useDefaultInputChannels = false;
        setup.inputChannels.clear();
        for (int k : activeInputs)
            setup.inputChannels.setBit(k);
        setup.useDefaultOutputChannels = true;
        setup.sampleRate = 48000.0;
        setup.bufferSize = 256;
        // An empty string is JUCE's sign of success. A failed ASSERT leaves only this function,
        // not the test that called it.
        ASSERT_EQ(manager.setAudioDeviceSetup(setup, true), juce::String());
        ASSERT_NE(device(), nullptr);
    }

    // Null when no device is open or when the open one is not the fake.
    quorvel::testing::FakeAudioDevice* device()
    {
        return dynamic_cast<quorvel::testing::FakeAudioDevice*>(holder->deviceManager.getCurrentAudioDevice());
    }

    quorvel::QuorvelProcessor& processor() { return *dynamic_cast<quorvel::QuorvelProcessor*>(holder->processor.get()); }
    juce::PropertiesFile& settings() { return processor().settings->file(); }

    // The new picker is built before reset() deletes the old one. Tests that restart the picker
    // therefore reset it first, so that two never hook into the same holder.
    void startPicker(StandaloneInputs::Config c = productConfig()) { picker.reset(new Picker(*holder, std::move(c))); }

    // One bit per active input, with bit 0 for input 1. Inputs past the 64th do not fit and are
    // not seen here.
    std::uint64_t deviceMask() { return (std::uint64_t) device()->getActiveInputChannels().toInt64(); }

    // Plays long enough for any cross-fade and the processor's own glides to settle, then one block.
    std::vector<std::vector<float>> play()
    {
        // 40 blocks of 256 samples are 10240 samples, about 213 ms at 48 kHz, while a 20 ms
        // cross-fade needs 962.
        for (int b = 0; b < 40; ++b)
            device()->runBlock(256, tone);
        return device()->runBlock(256, tone);
    }

    // Both outputs against a mix of inputs (input number from 0 → weight).
    static void expectMix(const std::vector<float>& out, const std::map<int, float>& mix, const char* side)
    {
        // The sample index starts at 0 for the block handed in, so the comparison holds only if
        // the device also starts its tones anew with each block. Inputs missing from the mix count
        // as silence: a leak from one of them shows as an error.
        for (int i = 0; i < (int) out.size(); ++i)
        {
            float expected = 0.0f;
            for (auto [k, w] : mix)
                expected += w * tone(k, i);
            // ASSERT ends the comparison at the first wrong sample instead of reporting up to 256
            // of them. The caller goes on and still checks the other side.
            ASSERT_NEAR(out[(size_t) i], expected, 1e-6f) << side << " sample " << i;
        }
    }

    // Members are destroyed in reverse order, so this one, declared first, outlasts the holder and
    // its processor, whose settings file may still be written while they go.
    quorvel::testing::IsolatedHome home;
    // Has to outlive the holder, which keeps a plain pointer to it.
    juce::PropertySet holderSettings;
    std::unique_ptr<juce::StandalonePluginHolder> holder;
    std::unique_ptr<Picker> picker;
};

TEST_F(PickerOnFakeInterface, FirstStartStoresInput1AndActivatesEveryInput)
{
    // Without the hook the processor hears inputs 1 and 2 as they come.
    auto direct = play();
    expectMix(direct[0], { { 0, 1.0f } }, "left");
    expectMix(direct[1], { { 1, 1.0f } }, "right");

    startPicker();
    EXPECT_EQ(holder->inputPicker, picker.get());
    EXPECT_EQ(Picker::instance(), picker.get());
    // Nothing was stored for this interface, so the default is written at once. The key carries
    // the interface's name, which keeps the choices of different interfaces apart.
    EXPECT_EQ(settings().getValue("inputOf Fake 8"), "1");
    // The fixture opened inputs 1 and 2 only; the first start widened this to all eight, bits 0 to
    // 7.
    EXPECT_EQ(deviceMask(), 0xffu);
    EXPECT_EQ(picker->getInputCount(), 8);
    EXPECT_EQ(Picker::inputLabel(), "IN 1");

    const auto out = play();
    expectMix(out[0], { { 0, 1.0f } }, "left");
    // The right side now carries input 1 too, where it carried input 2 before the picker came.
    expectMix(out[1], { { 0, 1.0f } }, "right");
    // The holder saved the widened device setup.
    EXPECT_TRUE(holderSettings.getValue("audioSetup").contains("Fake 8"));
}

struct StoredCase
{
    friend void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    const char* stored;
    // Equal to stored when the text is a valid choice; otherwise the default that overwrites it.
    const char* storedAfter;
    std::map<int, float> left, right;
};

// The fixture is already a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class PickerStoredChoice : public PickerOnFakeInterface, public ::testing::WithParamInterface<StoredCase>
{
};

TEST_P(PickerStoredChoice, PlaysItOrReplacesItWithTheDefault)
{
    const auto& c = GetParam();
    // All eight inputs are active beforehand, so a fallback in this table can come only from the
    // text and not from an inactive input.
    useInterface("Fake 8", { 0, 1, 2, 3, 4, 5, 6, 7 });
    // Has to be written before the picker starts, since the picker reads the stored choice on its
    // way up.
    settings().setValue("inputOf Fake 8", c.stored);
    startPicker();
    EXPECT_EQ(settings().getValue("inputOf Fake 8"), c.storedAfter);
    const auto out = play();
    expectMix(out[0], c.left, "left");
    expectMix(out[1], c.right, "right");
}

// A sum plays each input at half gain on both sides, a pair plays one input at full gain on each
// side. Text that does not parse is replaced by "1" in the file as well, unlike a valid choice
// that the device cannot play at the moment.
INSTANTIATE_TEST_SUITE_P(
    Table, PickerStoredChoice,
    ::testing::Values(StoredCase { "Sum", "3+4", "3+4", { { 2, 0.5f }, { 3, 0.5f } }, { { 2, 0.5f }, { 3, 0.5f } } },
                      StoredCase { "Pair", "3/4", "3/4", { { 2, 1.0f } }, { { 3, 1.0f } } },
                      StoredCase { "Zero", "0", "1", { { 0, 1.0f } }, { { 0, 1.0f } } },
                      StoredCase { "SixtyFive", "65", "1", { { 0, 1.0f } }, { { 0, 1.0f } } },
                      StoredCase { "PastTheInputs", "1/99", "1", { { 0, 1.0f } }, { { 0, 1.0f } } },
                      StoredCase { "ThreeDigits", "007", "1", { { 0, 1.0f } }, { { 0, 1.0f } } },
                      StoredCase { "Letter", "x", "1", { { 0, 1.0f } }, { { 0, 1.0f } } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PickerOnFakeInterface, AChoiceOfInputsTheDeviceLacksFallsBackUnsaved)
{
    // Inputs 1 and 2 active; stored choices name input 4, then input 20 of an 8-input interface.
    settings().setValue("inputOf Fake 8", "4");
    startPicker();
    EXPECT_EQ(deviceMask(), 0b11u) << "a stored choice activates nothing by itself";
    // The choice in use and the stored choice differ here: input 1 plays while the file keeps "4",
    // so the user's choice can return once that input is active.
    EXPECT_EQ(picker->getWrittenChoice(), InputChoice::makeSingle(0));
    auto out = play();
    expectMix(out[0], { { 0, 1.0f } }, "left");
    EXPECT_EQ(settings().getValue("inputOf Fake 8"), "4");

    picker.reset();
    // Valid text, as 20 is within 1 to 64, but neither input is active. With the mask 0b11 the
    // pair stays a pair and moves to inputs 1 and 2.
    settings().setValue("inputOf Fake 8", "20/4");
    startPicker();
    EXPECT_EQ(picker->getWrittenChoice(), InputChoice::makePair(0, 1));
    out = play();
    expectMix(out[0], { { 0, 1.0f } }, "left");
    expectMix(out[1], { { 1, 1.0f } }, "right");
    EXPECT_EQ(settings().getValue("inputOf Fake 8"), "20/4");
}

struct ClickStep
{
    int index; // from 0
    bool shift, alt;
    // The text expected in the settings after this click. The steps run in order on one picker, so
    // each builds on the choice left by the one before.
    const char* stored;
};

// A plain click starts over with one input. Shift or alt keeps the first input and adds the
// clicked one: from "2", shift on index 4 gives "2+5" and alt gives "2/5". Indices 99 and -1 must
// leave both the choice and the file alone.
TEST_F(PickerOnFakeInterface, ClicksPickSumAndPairInputs)
{
    // A stored choice keeps the picker from activating all inputs at the start, so the mask
    // checked at the end shows what the clicks alone added.
    settings().setValue("inputOf Fake 8", "2");
    startPicker();
    const ClickStep steps[] = {
        { 4, true, false, "2+5" }, { 1, false, false, "2" }, { 4, false, true, "2/5" },
        { 1, false, false, "2" },  { 4, true, true, "2/5" }, // alt wins over shift
        { 6, false, false, "7" },  { 99, false, false, "7" }, { -1, false, false, "7" } // beyond the inputs: ignored
    };
    for (const auto& s : steps)
    {
        picker->click(s.index, s.shift, s.alt);
        EXPECT_EQ(settings().getValue("inputOf Fake 8"), s.stored) << "click on " << s.index;
    }
    // Each click activated its input on the device (5, then 7), and input 7 plays.
    EXPECT_EQ(deviceMask(), 0b1010011u);
    // Bits 0 and 1 of that mask come from the fixture, bits 4 and 6 from the clicks. Input 5 stays
    // active after the choice has moved on.
    const auto out = play();
    expectMix(out[1], { { 6, 1.0f } }, "right");
    EXPECT_EQ(Picker::inputLabel(), "IN 7");
}

// In this layout a plain click replaces the left side and keeps the right one, so "1/2" becomes
// "3/2"; shift then sets the right side, "3/4", where the other layout would sum.
TEST_F(PickerOnFakeInterface, StereoLayoutClicksSetTheSides)
{
    startPicker(productConfig(2));
    EXPECT_EQ(settings().getValue("inputOf Fake 8"), "1/2");
    picker->click(2, false, false);
    EXPECT_EQ(settings().getValue("inputOf Fake 8"), "3/2");
    picker->click(3, true, false);
    EXPECT_EQ(settings().getValue("inputOf Fake 8"), "3/4");
    EXPECT_EQ(Picker::inputLabel(), "IN 3, IN 4");
}

TEST_F(PickerOnFakeInterface, ChoicesAreKeptPerInterfaceAndReadBack)
{
    startPicker();
    picker->click(2, false, false);

    useInterface("Fake 4", { 0, 1 });
    // The change of interface reaches the picker through this call. Nothing is stored for "Fake 4"
    // yet, so it gets its own first start, with the default "1" and all four inputs active.
    picker->refresh();
    EXPECT_EQ(picker->getInterfaceName(), "Fake 4");
    EXPECT_EQ(settings().getValue("inputOf Fake 4"), "1");
    EXPECT_EQ(deviceMask(), 0xfu);
    picker->click(1, false, false);
    picker->click(3, false, true);
    EXPECT_EQ(settings().getValue("inputOf Fake 4"), "2/4");

    // Input 3 has to be active here, or the stored "3" would fall back to input 1 and the
    // read-back would prove nothing.
    useInterface("Fake 8", { 0, 1, 2 });
    picker->refresh();
    EXPECT_EQ(picker->getWrittenChoice(), InputChoice::makeSingle(2));

    // A new program start reads both back from the file on disk.
    picker.reset();
    holder.reset();
    // A separate PropertiesFile, opened after the holder and its processor are gone, can only show
    // what really reached the disk.
    juce::PropertiesFile onDisk(quorvel::Settings::location(), quorvel::Settings::options());
    EXPECT_EQ(onDisk.getValue("inputOf Fake 8"), "3");
    EXPECT_EQ(onDisk.getValue("inputOf Fake 4"), "2/4");

    makeHolder();
    // makeHolder() has just opened "Fake 8", so the interface is changed before the picker starts.
    // All four inputs are active so that "2/4" plays as stored.
    useInterface("Fake 4", { 0, 1, 2, 3 });
    startPicker();
    EXPECT_EQ(picker->getWrittenChoice(), InputChoice::makePair(1, 3));
    const auto out = play();
    expectMix(out[0], { { 1, 1.0f } }, "left");
    expectMix(out[1], { { 3, 1.0f } }, "right");
}

// Choices and masks hold 64 inputs, so index 63 is the last that can be picked and index 64 must
// be refused although the device has it.
TEST_F(PickerOnFakeInterface, SeventyInputsShowAndRouteTheFirst64)
{
    useInterface("Fake 70", { 0, 1 });
    settings().setValue("inputOf Fake 70", "64");
    startPicker();
    EXPECT_EQ(picker->getInputCount(), 64);
    picker->click(63, false, false); // activates input 64
    picker->click(64, false, false); // input 65: ignored
    EXPECT_EQ(settings().getValue("inputOf Fake 70"), "64");
    // The file said "64" from the start, so the text alone cannot show that the click worked. The
    // choice in use does: before the click, input 64 was inactive.
    EXPECT_EQ(picker->getWrittenChoice(), InputChoice::makeSingle(63));
    const auto out = play();
    expectMix(out[0], { { 63, 1.0f } }, "left");

    juce::PopupMenu menu;
    picker->addTo(menu, false);
    juce::PopupMenu::MenuItemIterator it(menu);
    // The iterator starts in front of the first item, so next() must succeed before getItem() is
    // used.
    ASSERT_TRUE(it.next());
    auto* item = dynamic_cast<Picker::ListItem*>(it.getItem().customComponent.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getList().getChannelCount(), 64);
}

TEST_F(PickerOnFakeInterface, MenuHoldsTheListAndTheNotes)
{
    startPicker();
    picker->click(1, false, true); // pair 1/2

    for (bool upper : { false, true })
    {
        juce::PopupMenu menu;
        picker->addTo(menu, upper);
        juce::PopupMenu::MenuItemIterator it(menu);

        ASSERT_TRUE(it.next());
        // The list and the two notes take consecutive IDs from this one, in menu order.
        EXPECT_EQ(it.getItem().itemID, 0x7F000000);
        auto* item = dynamic_cast<Picker::ListItem*>(it.getItem().customComponent.get());
        ASSERT_NE(item, nullptr);
        auto& list = item->getList();
        EXPECT_EQ(list.getChannelCount(), 8);
        // Eight channels still fit one column; a ninth would open a second.
        EXPECT_EQ(list.getColumns(), 1);
        EXPECT_EQ(list.getRows(), 8);
        int w = 0, h = 0;
        item->getIdealSize(w, h);
        EXPECT_EQ(w, 176);
        // 8 rows of 28 pixels and 48 for the rest give 272; the width of 176 is that of a single
        // column.
        EXPECT_EQ(h, 8 * 28 + 48);

        const juce::StringArray notes { "Shift-click adds a second input: the two summed",
                                        "Alt-click adds it as the right side of a stereo pair" };
        for (int n = 0; n < notes.size(); ++n)
        {
            ASSERT_TRUE(it.next());
            EXPECT_EQ(it.getItem().itemID, 0x7F000001 + n);
            // Disabled, so a note can be read but not chosen.
            EXPECT_FALSE(it.getItem().isEnabled);
            EXPECT_EQ(it.getItem().text, upper ? notes[n].toUpperCase() : notes[n]);
        }
        // The menu holds the list and the notes and nothing after them.
        EXPECT_FALSE(it.next());
    }
}

TEST_F(PickerOnFakeInterface, ListShowsTheChoiceAndMetersAndTakesPresses)
{
    startPicker();
    picker->click(1, false, true); // pair 1/2

    juce::PopupMenu menu;
    picker->addTo(menu, false);
    juce::PopupMenu::MenuItemIterator it(menu);
    ASSERT_TRUE(it.next());
    auto& item = *dynamic_cast<Picker::ListItem*>(it.getItem().customComponent.get());
    item.setSize(200, 272); // the menu stretches items to its width
    auto& list = item.getList();
    // The item is wider than its list, 200 against 176 pixels, and the list must stay at the left
    // edge.
    EXPECT_EQ(list.getPosition(), juce::Point<int>());

    // Meters: input 3 at full scale through the device; the display decays by 0.85 per tick.
    device()->runBlock(256, [](int k, int) { return k == 2 ? 1.0f : 0.0f; });
    // Called by hand, so the test decides when a tick happens. This tick takes the peak of 1.0; no
    // block follows, so the next one has only the decay to show: 1.0 * 0.85 = 0.85.
    picker->timerCallback();
    EXPECT_FLOAT_EQ(picker->getDisplayLevel(2), 1.0f);
    picker->timerCallback();
    EXPECT_FLOAT_EQ(picker->getDisplayLevel(2), 0.85f);
    EXPECT_EQ(picker->getDisplayLevel(0), 0.0f);

    juce::Image image(juce::Image::ARGB, list.getWidth(), list.getHeight(), true, juce::SoftwareImageType());
    {
        // The inner block ends the Graphics before any pixel is read.
        juce::Graphics g(image);
        list.paintEntireComponent(g, true);
    }
    quorvel::testing::keepPicture(image, "input-picker-list");
    // Samples at half the height of a 28-pixel cell, dx pixels from its left edge. The meter
    // begins at 58, so 58 + 40 lies 40 pixels into it.
    const auto redAt = [&](int channel, int dx) {
        const auto c = list.cellBounds(channel);
        return image.getPixelAt(c.getX() + dx, c.getY() + 14).getRed();
    };
    // Counts orange pixels in the 18 by 16 box at the cell's right end. Red must exceed blue by
    // more than 40, which keeps grey and white ink out; a few pixels are enough, as glyph edges
    // are blended.
    const auto markInk = [&](int channel) {
        const auto c = list.cellBounds(channel);
        int n = 0;
        for (int y = c.getY() + 6; y < c.getY() + 22; ++y)
            for (int x = c.getX() + 126; x < c.getX() + 144; ++x)
            {
                const auto p = image.getPixelAt(x, y);
                n += p.getRed() > 100 && p.getRed() > p.getBlue() + 40 ? 1 : 0;
            }
        return n;
    };
    EXPECT_GT(markInk(0), 5) << "the L mark of input 1";
    EXPECT_GT(markInk(1), 5) << "the R mark of input 2";
    EXPECT_EQ(markInk(3), 0) << "no mark, no meter on input 4";
    EXPECT_GT(redAt(2, 58 + 40), 200) << "the hot meter of input 3";
    EXPECT_LT(redAt(3, 58 + 40), 40) << "no meter on input 4";

    // A shift-press on input 5 sums it with the left input.
    const auto cell = list.cellBounds(4).getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    // The handler is called directly, so the position is already in the list's own coordinates.
    // Going through the list rather than picker->click() also tests that the press and its
    // modifier reach the picker.
    list.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), cell,
                                    juce::ModifierKeys::shiftModifier, juce::MouseInputSource::defaultPressure, 0, 0, 0,
                                    0, &list, &list, now, cell, now, 1, false));
    // The pair 1/2 was in force: shift keeps its left input, drops input 2 and adds input 5.
    EXPECT_EQ(settings().getValue("inputOf Fake 8"), "1+5");
    EXPECT_EQ(Picker::inputLabel(), "IN 1 + IN 5");
}

TEST_F(PickerOnFakeInterface, APickerGoneFirstUnhooksItselfAndAHolderGoneFirstIsNotReached)
{
    startPicker();
    picker.reset();
    EXPECT_EQ(holder->inputPicker, nullptr);
    EXPECT_EQ(Picker::instance(), nullptr);
    // With the hook gone, the device's first two inputs reach the processor directly again, so the
    // right side carries input 2.
    auto direct = play();
    expectMix(direct[1], { { 1, 1.0f } }, "right");

    // At shutdown the holder goes before the picker, which lives on until the framework deletes it.
    startPicker();
    holder.reset();
    // Each of these calls would normally use the holder or its device. They must do nothing once
    // it is gone, since a timer tick or a click can still arrive before the picker is deleted.
    picker->refresh();
    picker->timerCallback();
    picker->click(0, false, false);
    EXPECT_EQ(picker->getInputCount(), 0);
    // The picker still exists, yet the label is the same as with no picker at all.
    EXPECT_EQ(Picker::inputLabel(), juce::String::fromUTF8("IN \xe2\x80\x93"));
    picker.reset();
    EXPECT_EQ(Picker::instance(), nullptr);
}

//==============================================================================
namespace
{
// Counts the hook's calls, which come from the device's own audio thread. It
// stands in front of the picker rather than deriving from it: the picker
// hooks itself in at the end of its own constructor, when a derived part
// would not be built yet, and the audio thread would call into it half made.
class CountingHook final : public juce::StandalonePluginHolder::InputPicker
{
public:
    explicit CountingHook(Picker& p) : picker(p) {}

    void prepareInputs(juce::AudioIODevice* device) override { picker.prepareInputs(device); }

    void routeInputs(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                     int numSamples) override
    {
        // The three sizes are stored before the counter goes up. A thread that has seen the
        // counter rise therefore also sees sizes from that callback or a later one.
        deviceInputs = numInputs;
        processorInputs = numOutputs;
        samples = numSamples;
        calls.fetch_add(1);
        picker.routeInputs(inputs, numInputs, outputs, numOutputs, numSamples);
    }

    // Not owned: the picker must outlive this hook for as long as the device can call it.
    Picker& picker;
    // Written on the audio thread and read by the test's thread, hence atomic.
    std::atomic<int> calls { 0 }, deviceInputs { 0 }, processorInputs { 0 }, samples { 0 };
};

// Swaps the holder's hook under the device's lock, as the picker does, and
// puts the old one back when it ends.
class ScopedHook
{
public:
    ScopedHook(juce::StandalonePluginHolder& h, juce::StandalonePluginHolder::InputPicker& hook) : holder(h)
    {
        // The audio callback runs under this lock, so holding it means that no callback is inside
        // the old hook while the pointer changes.
        const juce::ScopedLock hold(holder.deviceManager.getAudioCallbackLock());
        previous = std::exchange(holder.inputPicker, &hook);
    }

    ~ScopedHook()
    {
        const juce::ScopedLock hold(holder.deviceManager.getAudioCallbackLock());
        // Puts the pointer back without a check, so the earlier hook must still be alive at this
        // point.
        holder.inputPicker = previous;
    }

private:
    juce::StandalonePluginHolder& holder;
    juce::StandalonePluginHolder::InputPicker* previous = nullptr;
};
} // namespace

// A real interface: JACK's dummy driver with 8 capture ports, started by
// with_jack.sh (the inputs_jack test); skipped without it.
TEST(RealJack, ThePickerRoutesInTheDevicesOwnCallbacks)
{
    if (std::getenv("QUORVEL_TEST_JACK") == nullptr)
        GTEST_SKIP() << "needs a JACK server: run through tests/inputs/with_jack.sh";

    quorvel::testing::IsolatedHome home;
    juce::PropertySet holderSettings;
    juce::StandalonePluginHolder holder(&holderSettings, false);
    auto& manager = holder.deviceManager;
    manager.setCurrentAudioDeviceType("JACK", true);
    auto setup = manager.getAudioDeviceSetup();
    setup.inputDeviceName = setup.outputDeviceName = "system";
    setup.sampleRate = 48000.0;
    setup.bufferSize = 512;
    ASSERT_EQ(manager.setAudioDeviceSetup(setup, true), juce::String());
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
    // Two inputs are active before the picker starts and eight after it, which shows that the
    // widening is the picker's work on this device too.
    EXPECT_EQ(manager.getCurrentAudioDevice()->getActiveInputChannels().countNumberOfSetBits(), 2);

    auto picker = std::make_unique<Picker>(holder, productConfig());
    ASSERT_EQ(holder.inputPicker, picker.get());
    CountingHook counting(*picker);
    // Held in an optional so that it can end before the picker does. Should an ASSERT leave the
    // test early, the locals go in the order hook, counter, picker, holder, which is the order
    // they need.
    auto hook = std::make_optional<ScopedHook>(holder, counting);
    auto* processor = dynamic_cast<quorvel::QuorvelProcessor*>(holder.processor.get());
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(processor->settings->file().getValue("inputOf system"), "1");
    EXPECT_EQ(picker->getInputCount(), 8);
    EXPECT_EQ(manager.getCurrentAudioDevice()->getActiveInputChannels().countNumberOfSetBits(), 8);

    // Waits up to 100 * 50 ms = 5 s for callbacks that come in their own time. Ten blocks of 512
    // samples last about 107 ms at 48 kHz, so a running server ends the loop early.
    for (int waited = 0; counting.calls.load() < 10 && waited < 100; ++waited)
        juce::Thread::sleep(50);
    EXPECT_GE(counting.calls.load(), 10);
    EXPECT_EQ(counting.deviceInputs.load(), 8);
    // The device delivers eight inputs, but the processor asks for two: the hook is where the one
    // becomes the other.
    EXPECT_EQ(counting.processorInputs.load(), 2);
    EXPECT_EQ(counting.samples.load(), 512);

    picker->click(5, false, true);
    EXPECT_EQ(processor->settings->file().getValue("inputOf system"), "1/6");
    EXPECT_EQ(Picker::inputLabel(), "IN 1, IN 6");

    // Unhooked under the device's lock while the device runs on.
    hook.reset();
    // Only after the hook has ended: otherwise its destructor would put the deleted picker back
    // into the holder. With its own pointer in place again, the picker clears it as it goes.
    picker.reset();
    EXPECT_EQ(holder.inputPicker, nullptr);
}
