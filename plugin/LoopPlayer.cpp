#include "plugin/LoopPlayer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <new>
#include <set>
#include <utility>

#if !JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace quorvel
{
namespace
{
bool isUsableFileRate(double rate) noexcept
{
    return std::isfinite(rate) && rate >= LoopPlayer::minFileRate && rate <= LoopPlayer::maxFileRate;
}
} // namespace

void LoopPlayer::render(float* const* channels, int numChannels, int numSamples) noexcept
{
    if (!playing.load(std::memory_order_acquire) || numChannels <= 0 || numSamples <= 0 || channels == nullptr)
        return;

    // A load is swapping: this block keeps its live input.
    if (!lock.tryEnter())
        return;

    const int len = buffer.getNumSamples();
    const int sourceChannels = buffer.getNumChannels();
    // A device rate so small that the step overflows leaves no position to read
    // from: the block keeps its input rather than reading at a position of NaN.
    const double step = fileRate / deviceRate;
    if (len >= 2 && sourceChannels > 0 && std::isfinite(step))
    {
        const int outChannels = juce::jmin(numChannels, 2);
        const double lenD = static_cast<double>(len);
        const float* source[2] = { buffer.getReadPointer(0), buffer.getReadPointer(juce::jmin(1, sourceChannels - 1)) };

        double pos = position;
        for (int i = 0; i < numSamples; ++i)
        {
            const int k = juce::jlimit(0, len - 1, static_cast<int>(pos));
            const float frac = static_cast<float>(pos - k);
            const int k1 = k + 1 < len ? k + 1 : 0; // the end interpolates towards the start

            for (int c = 0; c < outChannels; ++c)
            {
                const float* s = source[c];
                if (channels[c] != nullptr)
                    channels[c][i] = s[k] + (s[k1] - s[k]) * frac;
            }

            // The step may be longer than the whole loop (a tiny file, a low device
            // rate), so one subtraction is not always enough.
            pos += step;
            if (pos >= lenD)
            {
                pos -= lenD;
                if (pos >= lenD)
                    pos = std::fmod(pos, lenD);
            }
        }
        position = pos;
    }

    lock.exit();
}

bool LoopPlayer::load(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return false;

    const juce::int64 length = reader->lengthInSamples;
    if (length < 1 || length > maxLength || reader->numChannels < 1)
        return false;

    // No rate in the header means the common studio rate; any other rate that is
    // not a plausible audio rate (negative, huge, infinite) means the header
    // cannot be trusted.
    const double readerRate = reader->sampleRate;
    const double newRate = readerRate == 0.0 ? 48000.0 : readerRate;
    if (!isUsableFileRate(newRate))
        return false;

    const int channels = juce::jmin(static_cast<int>(reader->numChannels), 2);
    const int samples = static_cast<int>(length);

    juce::AudioBuffer<float> fresh;
    try
    {
        fresh.setSize(channels, samples);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    if (!reader->read(&fresh, 0, samples, 0, true, channels == 2))
        return false;

    juce::String newName = file.getFileNameWithoutExtension();

    {
        const juce::SpinLock::ScopedLockType hold(lock);
        std::swap(buffer, fresh);
        fileRate = newRate;
        position = 0.0;
        name.swapWith(newName);
    }
    // The old buffer and name are freed here, outside the lock.
    return true;
}

void LoopPlayer::stop() noexcept
{
    playing.store(false, std::memory_order_release);
    const juce::SpinLock::ScopedLockType hold(lock);
    position = 0.0;
}

juce::String LoopPlayer::currentName() const
{
    const juce::SpinLock::ScopedLockType hold(lock);
    return name;
}

void LoopPlayer::prepare(double sampleRate) noexcept
{
    // Taken although no audio runs now: a load on the message thread may.
    const juce::SpinLock::ScopedLockType hold(lock);
    deviceRate = (std::isfinite(sampleRate) && sampleRate > 0.0) ? sampleRate : 48000.0;
    position = 0.0;
}

juce::Array<juce::File> findLoopFolders()
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    return { home.getChildFile("samples/Quorvel"), home.getChildFile("Samples/Quorvel"),
             home.getChildFile("marlobendix/Quorvel"), home.getChildFile("Marlobendix/Quorvel") };
}

namespace
{
// What makes two paths the same file: the device and inode where the system has
// them (this also merges links), else the case-folded path.
juce::String fileIdentity(const juce::File& file)
{
#if !JUCE_WINDOWS
    struct stat info {};
    if (::stat(file.getFullPathName().toRawUTF8(), &info) == 0)
        return juce::String(static_cast<juce::uint64>(info.st_dev)) + ":" + juce::String(static_cast<juce::uint64>(info.st_ino));
#endif
    return file.getFullPathName().toLowerCase();
}
} // namespace

juce::Array<juce::File> scanLoopFiles(const juce::Array<juce::File>& folders)
{
    juce::Array<juce::File> result;
    std::set<juce::String> seen;

    for (const auto& folder : folders)
    {
        if (!folder.isDirectory())
            continue;

        // Filter the extensions ourselves: the framework's wildcards follow the file
        // system's case rule, and "LOOP.WAV" is a loop file on every system.
        juce::StringArray paths;
        for (const auto& f : folder.findChildFiles(juce::File::findFiles, false, "*"))
            if (f.hasFileExtension("wav;aif;aiff;flac"))
                paths.add(f.getFullPathName());

        paths.sortNatural();

        for (const auto& path : paths)
        {
            const juce::File f(path);
            if (seen.insert(fileIdentity(f)).second)
                result.add(f);
        }
    }
    return result;
}
} // namespace quorvel
