/*
 * Checks the settings store through real files. A test takes shares with Settings::shared(),
 * changes a value through file(), lets the shares go and looks at what reached the disk or what
 * the next instance reads. The folder comes from the environment, which the fixture's home object
 * controls, so a test that moves the folder does so before it takes its first share. Two tests go
 * through whole processors instead, since each of them holds a share for as long as it lives.
 */
#include "plugin/QuorvelProcessor.h"
#include "plugin/Settings.h"
#include "tests/plugin/IsolatedHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

using quorvel::Settings;

namespace
{
// Settings and processors made in a test body are destroyed before this fixture's members, so a
// save made by the last share still finds the test's own home in place.
class SettingsTest : public ::testing::Test
{
protected:
    quorvel::testing::IsolatedHome home;

    juce::File expectedFile() const
    {
        return home.config().getChildFile("Quillerwick").getChildFile("Quorvel").getChildFile("Quorvel.settings");
    }

    // Stands in for another process writing the same file.
    void writeFromElsewhere(const juce::String& key, const juce::var& value) const
    {
        // A PropertiesFile loads what is on disk when it is constructed, so saving it adds the one
        // key and keeps those already there. The tests rely on this when they look for their
        // earlier value afterwards.
        juce::PropertiesFile other(expectedFile(), Settings::options());
        other.setValue(key, value);
        // A failed ASSERT returns from this helper only; the test that called it is marked as
        // failed but runs on.
        ASSERT_TRUE(other.saveIfNeeded());
    }
};
} // namespace

TEST_F(SettingsTest, LivesUnderTheConfigFolderInTheMakersAndProductsFolder)
{
    const auto settings = Settings::shared();
    EXPECT_EQ(settings->file().getFile(), expectedFile());

    // setValue only marks the file as changed. The explicit save writes it at once, so the checks
    // below need no timer.
    settings->file().setValue("zoom", 1.25);
    ASSERT_TRUE(settings->file().saveIfNeeded());
    EXPECT_TRUE(expectedFile().existsAsFile());
    EXPECT_FALSE(home.home().getChildFile(".Quillerwick").exists()) << "the framework's own dot-folder must not be used";

    const auto xml = juce::parseXML(expectedFile());
    ASSERT_NE(xml, nullptr) << "stored as XML";
    EXPECT_TRUE(xml->hasTagName("PROPERTIES"));
}

TEST_F(SettingsTest, WithoutXdgConfigHomeTheFolderIsDotConfigInHome)
{
    // The location is worked out anew on each call, so changing the variable between two calls is
    // enough.
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Settings::location(), home.home().getChildFile(".config/Quillerwick/Quorvel/Quorvel.settings"));

    // A relative value is not a valid XDG folder and is ignored.
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(Settings::location(), home.home().getChildFile(".config/Quillerwick/Quorvel/Quorvel.settings"));
}

TEST_F(SettingsTest, InstancesInOneProcessShareOneFile)
{
    auto first = Settings::shared();
    auto second = Settings::shared();
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(&first->file(), &second->file());

    first->file().setValue("zoom", 1.5);
    EXPECT_DOUBLE_EQ(second->file().getDoubleValue("zoom"), 1.5);
}

TEST_F(SettingsTest, SharingFromManyThreadsCreatesOneInstance)
{
    // Holding a share before the threads start keeps one instance alive throughout, so each thread
    // must be handed this same address.
    const auto keep = Settings::shared();
    std::vector<std::shared_ptr<Settings>> got(8);
    {
        std::vector<std::thread> threads;
        // The vector has its full size already and each thread writes its own element, so the
        // writes need no lock. They are read only after the joins.
        for (auto& g : got)
            threads.emplace_back([&g] { g = Settings::shared(); });
        for (auto& t : threads)
            t.join();
    }
    for (const auto& g : got)
        EXPECT_EQ(g.get(), keep.get());
}

TEST_F(SettingsTest, TheLastShareSavesAndTheNextInstanceReadsTheFileAgain)
{
    {
        auto settings = Settings::shared();
        settings->file().setValue("updateAutoCheck", true);
    } // the last share goes: the pending change is written now, not 3 s later

    ASSERT_TRUE(expectedFile().existsAsFile());
    // This has to happen while no share is held: a live instance answers from the values it has in
    // memory, not from the disk.
    writeFromElsewhere("zoom", 0.8);

    const auto fresh = Settings::shared();
    EXPECT_TRUE(fresh->file().getBoolValue("updateAutoCheck"));
    EXPECT_DOUBLE_EQ(fresh->file().getDoubleValue("zoom"), 0.8) << "a new instance re-reads the file from disk";
}

TEST_F(SettingsTest, AnUnwritableFolderOnlyFailsToSave)
{
    // A plain file where the folder should be: nothing can be created below it.
    const auto blocker = home.home().getChildFile("blocked");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    // The folder must change before the first share is taken, because the file is fixed when the
    // instance is created.
    home.setConfig(blocker);

    const auto settings = Settings::shared();
    settings->file().setValue("zoom", 2.0);
    EXPECT_DOUBLE_EQ(settings->file().getDoubleValue("zoom"), 2.0) << "values still work in memory";
    EXPECT_FALSE(settings->file().saveIfNeeded());
    // The failed save must not have replaced the blocking file with a folder.
    EXPECT_TRUE(blocker.existsAsFile());
}

TEST_F(SettingsTest, TheLastProcessorToGoSavesAndTheNextOneReadsTheFileAgain)
{
    {
        quorvel::QuorvelProcessor first;
        quorvel::QuorvelProcessor second;
        ASSERT_EQ(first.settings.get(), second.settings.get());
        first.settings->file().setValue("zoom", 1.25);
        EXPECT_DOUBLE_EQ(second.settings->file().getDoubleValue("zoom"), 1.25)
            << "a size chosen in one window is where the next one starts";
    }
    ASSERT_TRUE(expectedFile().existsAsFile()) << "saved when the last instance went";
    writeFromElsewhere("updateLastSeenLatest", "v0.2.0");

    quorvel::QuorvelProcessor fresh;
    // Both values must be there: 1.25 from the pair that went, and the version written in between
    // by the other writer, which loaded the file first.
    EXPECT_DOUBLE_EQ(fresh.settings->file().getDoubleValue("zoom"), 1.25);
    EXPECT_EQ(fresh.settings->file().getValue("updateLastSeenLatest"), "v0.2.0");
}

TEST_F(SettingsTest, AnUnwritableFolderDoesNotStopProcessing)
{
    const auto blocker = home.home().getChildFile("blocked");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    home.setConfig(blocker);

    quorvel::QuorvelProcessor p;
    p.settings->file().setValue("zoom", 1.5);
    p.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> b(2, 256);
    // A sine of amplitude 0.25 and 0.05 radians a sample, so 256 samples hold about two cycles:
    // enough signal for both the output and the input meter to rise above zero.
    for (int i = 0; i < 256; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample(ch, i, 0.25f * (float) std::sin(0.05 * i));
    juce::MidiBuffer midi;
    p.processBlock(b, midi);
    EXPECT_GT(b.getMagnitude(0, 0, 256), 0.0f);
    EXPECT_GT(p.meters.inputRms.load(), 0.0f);
}

TEST_F(SettingsTest, KeysKeepTheirCaseAndSavesWaitThreeSeconds)
{
    const auto o = Settings::options();
    EXPECT_EQ(o.applicationName, "Quorvel");
    EXPECT_EQ(o.filenameSuffix, ".settings");
    EXPECT_EQ(o.folderName, "Quillerwick/Quorvel");
    EXPECT_EQ(o.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_FALSE(o.commonToAllUsers);
    EXPECT_FALSE(o.doNotSave);
    EXPECT_EQ(o.millisecondsBeforeSaving, 3000);
    EXPECT_EQ(o.processLock, nullptr);

    const auto settings = Settings::shared();
    // The two keys differ only in case. If case were ignored, the second call would overwrite the
    // first and both would read 2.0.
    settings->file().setValue("zoom", 1.0);
    settings->file().setValue("Zoom", 2.0);
    EXPECT_DOUBLE_EQ(settings->file().getDoubleValue("zoom"), 1.0);
    EXPECT_DOUBLE_EQ(settings->file().getDoubleValue("Zoom"), 2.0);
}
