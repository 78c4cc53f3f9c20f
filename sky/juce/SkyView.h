#pragma once

// The live sky: a component behind the editor's controls that the GL host
// draws on its render thread. It refuses GL itself when the context runs no
// shaders, when its shaders do not build or when the GPU cannot keep up, and
// paints a still picture of the sky whenever it is not drawn live.
#include "sky/SkyModel.h"
#include "sky/gl/SkyGl.h"
#include "sky/juce/GpuHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel::sky
{
// The bytes of an embedded sky file by its name ("nozzles.txt"); empty when
// the table lacks it or its block is empty.
std::vector<std::uint8_t> readSkyAsset(const std::string& fileName);

// WebP, PNG or JPEG bytes as an image (premultiplied ARGB); invalid when the
// bytes do not decode.
juce::Image decodeImage(const std::vector<std::uint8_t>& bytes);

// The embedded still picture, decoded once per process through the
// framework's image cache; invalid when it cannot be decoded.
juce::Image stillPicture();

// QUORVEL_CRAFT_DEBUG's value as the scheduler's debug code: null, empty or
// "0" is 0, a craft kind's exact name 2 + the kind, anything else 1.
unsigned craftDebugCode(const char* value) noexcept;

// The nozzles of one sprite side as nozzles.txt lists them, and the exhaust
// direction its last nozzle line gives.
struct SpriteNozzles
{
    std::vector<SkyGl::Nozzle> points;
    float exhaustX = 0.0f, exhaustY = 0.0f;
};
SpriteNozzles readNozzles(const std::string& text, const std::string& base, int sideIndex);

// An image's pixels as RGBA bytes, rows from the top, colours premultiplied.
std::vector<std::uint8_t> premultipliedRgba(const juce::Image& image);

class SkyView : public juce::Component, public marlobendix::appkit::GpuScene
{
public:
    SkyView();
    ~SkyView() override;

    // Message thread.
    void setLook(const Look& look);
    void setWeatherSource(std::function<Weather()> source);
    juce::String status() const;
    void showReason(const juce::String& reason);
    bool isStill() const;
    void paint(juce::Graphics& g) override;

    // Any thread; only the first reason counts.
    void refuseWith(const juce::String& reason);

    // Render thread.
    void contextCreated() override;
    void renderFrame(const Frame& frame) override;
    void contextClosing() override;

    // The slow-frame guard for one frame's GPU time (ms, -1 when not yet
    // measured) at a time in seconds: refuses once frames above 25 ms have
    // lasted more than 5 s without a break. Render thread.
    void checkFrameTime(float ms, double time);

    // The refusal text of the slow-frame guard.
    static juce::String slowReason(float ms);

    // Set by the editor before the view is hosted: the shaders are spoiled.
    std::atomic<bool> spoiled{false};

    // Read by the editor for its status.
    std::atomic<int> frames{0};
    std::atomic<float> gpuMs{-1.0f};
    std::atomic<float> scale{1.0f};

    // The picture painted while not live (a test may replace it).
    juce::Image still;

    // The render thread's sky state: read it only while no context runs.
    const SkyState& skyState() const noexcept { return sky; }

    // The craft debug code read at construction.
    unsigned debugCode() const noexcept { return craftDebug; }

private:
    void loadCraftSprites();

    mutable std::mutex mutex;
    Look look;
    std::function<Weather()> weatherSource;
    juce::String refusal;

    SkyGl gl;
    SkyState sky;
    unsigned craftDebug = 0;

    // Render thread only after construction.
    bool built = false;
    double slowSince = -1.0;

    // Made here, on the message thread: the framework makes a weak
    // reference's shared part lazily and without a lock, so the render thread
    // only ever copies this one.
    juce::Component::SafePointer<SkyView> self;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SkyView)
};
} // namespace quorvel::sky
