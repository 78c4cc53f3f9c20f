// processBlock must not allocate or take a blocking lock once prepared. The
// global allocation functions and pthread_mutex_lock are replaced for this
// executable; they count calls made on a thread while it is being watched.
#include <gtest/gtest.h>

#include "appkit/InputRouter.h"
#include "plugin/QuorvelProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <cstdlib>
#include <new>

namespace
{
// Per thread, so allocations and locks on other threads, such as the message thread, do not count
// against the audio code under test.
thread_local bool watching = false;
std::atomic<int> allocations { 0 };
std::atomic<int> locks { 0 };

// Counts first, then allocates through malloc, which does not come back through operator new. A
// size of 0 is raised to 1 because malloc(0) may return null, while operator new must return a
// valid pointer or throw.
void* countedAlloc(std::size_t size)
{
    if (watching)
        allocations.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) { return countedAlloc(size); }
void* operator new[](std::size_t size) { return countedAlloc(size); }
// The nothrow form reports failure by returning null, so it cannot share countedAlloc, which
// throws.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (watching)
        allocations.fetch_add(1);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (watching)
        allocations.fetch_add(1);
    return std::malloc(size == 0 ? 1 : size);
}
// Memory from the replaced forms of new comes from malloc, so the matching deletes must use free.
// Releases are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// Takes the place of the library's function for this program, counts the call and then really
// locks. Leaving out the real call would break the mutexes of the whole process.
extern "C" int pthread_mutex_lock(pthread_mutex_t* m)
{
    using Fn = int (*)(pthread_mutex_t*);
    // RTLD_NEXT finds the next definition after this one, the system's own; a plain call by name
    // would recurse. The address is looked up once.
    static Fn real = (Fn) dlsym(RTLD_NEXT, "pthread_mutex_lock");
    if (watching)
        locks.fetch_add(1);
    return real(m);
}

namespace
{
// Watches the current thread for as long as it lives. The counters are zeroed before watching
// starts. Do not nest two: the inner one would clear the outer's counts and end its watching
// early.
struct Watch
{
    Watch()
    {
        allocations = 0;
        locks = 0;
        watching = true;
    }
    ~Watch() { watching = false; }
};

// The blocks alternate between 1024 samples, twice the prepared size and so run in sub-blocks, and
// 300, less than one run.
TEST(Realtime, ProcessBlockAllocatesNothingAndTakesNoLock)
{
    quorvel::QuorvelProcessor p;
    p.prepareToPlay(48000.0, 512);

    juce::AudioBuffer<float> b(2, 1024);
    juce::MidiBuffer midi;
    juce::Random random(7);
    auto* amount = p.tree.getParameter("amount");
    auto* mix = p.tree.getParameter("mix");

    // Warm up, then watch many blocks with parameters moving in between.
    p.processBlock(b, midi);
    int seenAllocations = 0, seenLocks = 0;
    for (int block = 0; block < 200; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample(ch, i, random.nextFloat() * 2.0f - 1.0f);
        // Moved outside the watch: telling the host of a change may allocate or lock, and that is
        // not what is being tested.
        amount->setValueNotifyingHost(random.nextFloat());
        mix->setValueNotifyingHost(random.nextFloat());
        {
            Watch watch;
            // A view of two channels keeps its pointers inside the object, so making it under the
            // watch adds no allocation.
            juce::AudioBuffer<float> view(b.getArrayOfWritePointers(), 2, 0, block % 2 == 0 ? 1024 : 300);
            p.processBlock(view, midi);
            // Added up block by block because the next Watch sets the counters back to zero.
            seenAllocations += allocations.load();
            seenLocks += locks.load();
        }
    }
    EXPECT_EQ(seenAllocations, 0);
    EXPECT_EQ(seenLocks, 0);
}

// Hosts reset on the audio thread (the CLAP plug-in's reset) and between
// blocks (the VST3 wrapper when processing stops).
TEST(Realtime, AResetAllocatesNothingAndTakesNoLock)
{
    quorvel::QuorvelProcessor p;
    p.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> b(2, 512);
    juce::MidiBuffer midi;
    juce::Random random(3);
    // The pad is held throughout, so each reset has a frozen sound to clear as well.
    p.tree.getParameter("freeze")->setValueNotifyingHost(1.0f);
    int seenAllocations = 0, seenLocks = 0;
    for (int round = 0; round < 20; ++round)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample(ch, i, random.nextFloat() * 2.0f - 1.0f);
        p.processBlock(b, midi);
        // Lives until the end of the round, so it covers both the reset and the block after it,
        // where work put off by the reset would show.
        Watch watch;
        p.reset();
        p.processBlock(b, midi);
        seenAllocations += allocations.load();
        seenLocks += locks.load();
    }
    EXPECT_EQ(seenAllocations, 0);
    EXPECT_EQ(seenLocks, 0);
}

TEST(Realtime, APlayingLoopAllocatesNothingAndTakesNoLock)
{
    // A loop at another rate than the device's, so the player resamples.
    const auto file = juce::File::createTempFile(".wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(file), 44100.0, 2, 24, {}, 0));
        ASSERT_NE(writer, nullptr);
        // 30000 samples at 44100 Hz last about 0.68 s, while the 200 watched blocks last about
        // 2.13 s at 48000 Hz, so playback gets past the loop's end several times under the watch.
        juce::AudioBuffer<float> loop(2, 30000);
        for (int i = 0; i < loop.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                loop.setSample(ch, i, 0.5f * (float) std::sin(0.03 * i + ch));
        writer->writeFromAudioSampleBuffer(loop, 0, loop.getNumSamples());
    }

    quorvel::QuorvelProcessor p;
    p.prepareToPlay(48000.0, 512);
    // Loading reads a file and needs memory, so it happens before the watch starts.
    ASSERT_TRUE(p.loopPlayer.load(file));
    p.loopPlayer.playing = true;

    juce::AudioBuffer<float> b(2, 512);
    juce::MidiBuffer midi;
    p.processBlock(b, midi);
    int seenAllocations = 0, seenLocks = 0;
    for (int block = 0; block < 200; ++block)
    {
        Watch watch;
        p.processBlock(b, midi);
        seenAllocations += allocations.load();
        seenLocks += locks.load();
    }
    EXPECT_GT(b.getMagnitude(0, 512), 0.0f);
    EXPECT_EQ(seenAllocations, 0);
    EXPECT_EQ(seenLocks, 0);
    file.deleteFile();
}

// The choice changes on every third block, which leaves blocks both with and without a fresh
// change under the watch.
TEST(Realtime, TheInputRouterAllocatesNothingAndTakesNoLock)
{
    // The standalone program's routing runs in every device callback, cross-fading on changes.
    marlobendix::appkit::InputRouter router;
    router.configure(48000.0, 0xffu);
    juce::AudioBuffer<float> device(8, 512), picked(2, 512);
    device.clear();
    int seenAllocations = 0, seenLocks = 0;
    for (int block = 0; block < 200; ++block)
    {
        // Stored before the watch begins. Block 3 gives the values 1, 3 and 6, block 6 gives 2, 6
        // and 1; the remainders keep the channel numbers within the device's eight.
        if (block % 3 == 0)
            router.choiceWord.store(marlobendix::appkit::routingWord({ (std::uint8_t) ((block / 3) % 3), block % 8, (block + 3) % 8 }));
        Watch watch;
        router.process(device.getArrayOfReadPointers(), 8, picked.getArrayOfWritePointers(), 2, 512);
        (void) router.takePeak(block % 8);
        seenAllocations += allocations.load();
        seenLocks += locks.load();
    }
    EXPECT_EQ(seenAllocations, 0);
    EXPECT_EQ(seenLocks, 0);
}

TEST(Realtime, TheWatchSeesAllocationsAndLocks)
{
    // Guards the test above against watching nothing.
    std::mutex m;
    Watch watch;
    auto* p = new int(3);
    delete p;
    // std::mutex locks through pthread_mutex_lock here, so this shows that the replacement is
    // really the one being called.
    m.lock();
    m.unlock();
    // At least one is enough, as the library may allocate or lock more on its own account.
    EXPECT_GE(allocations.load(), 1);
    EXPECT_GE(locks.load(), 1);
}
} // namespace
