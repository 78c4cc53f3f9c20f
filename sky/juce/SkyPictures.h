#pragma once

#include "sky/SkyModel.h"
#include "sky/juce/FramePacer.h"
#include "sky/juce/WindowSight.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::sky
{
// The sky drawn without GL: the baked pictures composed on the message thread
// into a moving picture that follows the same sky state as the live view.
class SkyPictures : public juce::Component, private juce::Timer
{
public:
    // 4 bytes a pixel, rows from the top: blue, green, red and alpha (layer
    // frames) or 0 (glows, suns).
    using Pixels = std::vector<std::uint8_t>;

    struct BakedLayer
    {
        int top = 0;     // first row of the band in the composition space
        int bottom = 0;  // row after the band
        int width = 0;   // columns before the band repeats
        int variants = 1;
        std::vector<Pixels> bakedFrames;  // index (variant * 3 + tone) * 3 + frame
        Pixels glowA, glowB, sun;         // each possibly empty
    };

    struct CraftPicture
    {
        juce::Image picture;  // ARGB
        float anchorX = 0.0f, anchorY = 0.0f;  // the point placed on the craft's centre
        float refWidth = 1.0f;  // the craft's width in picture pixels, at least 1
        float tilt = 0.0f;      // radians
    };

    // The decoded picture set, shared by every picture sky of the process and
    // never changed once built.
    struct Baked
    {
        bool ok = false;
        juce::Image ground, planet, dawn;
        Pixels dawnPixels;
        int dawnWidth = 0, dawnHeight = 0;
        float planetAnchorX = 0.0f, planetAnchorY = 0.0f;
        int clouds = 300;
        std::array<float, 3> tones{0.0f, 0.687f, 1.0f};
        std::array<float, 3> amounts{0.15f, 0.6f, 1.0f};
        std::array<BakedLayer, 3> layers;  // veils, towers, bank
        std::map<int, CraftPicture> crafts;
        std::array<bool, craftKindCount> craftAvailable{};
        juce::String reason;  // why ok is false; empty when it holds
    };

    // Reads one picture file by its name; empty when it is absent.
    using PictureReader = std::function<std::vector<std::uint8_t>(const std::string& fileName)>;

    static int craftKey(int kind, int variant, int side, int far) noexcept
    {
        return kind * 8 + variant * 4 + side * 2 + far;
    }

    SkyPictures();
    // With a picture set of the caller's own (a test's damaged copy).
    explicit SkyPictures(std::shared_ptr<const Baked> pictures);
    ~SkyPictures() override;

    bool ready() const noexcept;
    const std::shared_ptr<const Baked>& getBaked() const noexcept { return baked; }

    void timerCallback() override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    // Written by the editor on the message thread.
    Look look;
    std::function<Weather()> weatherSource;

    // The sky's animation state; one per rendering.
    SkyState sky;

    // Read by the editor for its status.
    int frames = 0;
    float composeMs = -1.0f;

    // The normal rate. Frames whose work (the tick that composes, the paint
    // that follows) would fill more than half of the message thread come
    // less often (FramePacer); a window nobody sees ticks 4 times a second
    // and composes nothing.
    static constexpr int framesPerSecond = 30;
    static constexpr int hiddenIntervalMs = 250;
    int timerIntervalMs() const { return getTimerInterval(); }
    int paints = 0;

    // Test hooks, frames made slow on purpose: the milliseconds every
    // composition ("QUORVEL_SKY_SLOW" gives it at construction) and every
    // paint take at least.
    double slowFrameMs = 0.0;
    double slowPaintMs = 0.0;

private:
    // Tests compare the composition with a plain one of their own through this.
    friend struct PictureSkyProbe;

    struct LayerState
    {
        std::array<Pixels, 3> tonedFrames;
        Pixels blended;
        float toneUsed = -1.0f;
        float amountUsed = -1.0f;
        float phaseUsed = -1.0f;
        double scroll = 0.0;
        // The mix of baked frames the toned frames follow (the first frame's
        // four sources and their weights); each frame is made from it when the
        // shown frame first needs it.
        bool toned = false;
        std::array<size_t, 4> sources{};
        std::array<int, 4> weights{};
        std::array<bool, 3> frameDue{};
        unsigned blendedVersion = 0;
    };

    // Showing with a size, in a window somebody sees.
    bool shown();
    void chooseTimerRate(bool shown);
    void paintDone(double startMs);
    void composeForeground();
    void planTonedFrames(int layer);
    void makeTonedFrame(int layer, int frame);
    void rebuildBlended(int layer);
    void rebuildBackground(int pw, int ph);
    void composeFrame(int pw, int ph);

    std::shared_ptr<const Baked> baked;
    double lastTick = 0.0;
    marlobendix::appkit::FramePacer pacer{framesPerSecond};
    marlobendix::appkit::WindowSight sight;
    // The paints since the last composing tick and when it started, in ms.
    double paintMs = 0.0;
    double tickStartMs = 0.0;
    bool frameOut = false;
    double composeTotalMs = 0.0;
    int composeCount = 0;
    std::array<LayerState, 3> layers;
    double billow = 0.0;
    int composed = 0;
    juce::Image foreground, background;
    // What the clouds were last composed from; the same inputs compose nothing.
    std::vector<double> cloudInputs;
    // Rows of the foreground holding any pixel that is not clear.
    std::vector<std::uint8_t> cloudRowUsed;
    std::vector<int> sunWeight;
    // The sky's pixels at the window's resolution (background, craft and
    // clouds), made at most once per tick and copied by every paint.
    juce::Image frame;
    bool frameStale = true;
    // What decided the craft last drawn (picture, opacity, place), and where
    // in the frame it was drawn.
    std::vector<double> craftDrawn;
    juce::Rectangle<int> craftLaid;
    // The clouds as the frame last took them, and which of their pixels
    // changed since (blocks of four).
    Pixels framedClouds;
    std::vector<std::uint8_t> cloudChanged;
    // Two cloud rows stretched across the frame (with the spans of columns
    // each holds stretched from its cloud row) and a clear one; where each frame column and
    // row takes its clouds from, and the frame columns each cloud column
    // reaches (kept for one size).
    std::vector<std::uint32_t> stretchedRows;
    std::array<std::vector<juce::Range<int>>, 2> stretchedSpans;
    std::vector<int> columnAt, columnNext, rowAt, rowWeight, cloudColumnFirst, cloudColumnLast;
    std::vector<std::uint16_t> columnLanes;
    int stretchFrom[2]{0, 0}, stretchTo[2]{0, 0};
    Rgb backgroundDawn{-1.0f, -1.0f, -1.0f};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SkyPictures)
};

// The process's picture set: the live one when any picture sky holds it,
// else a new one.
std::shared_ptr<const SkyPictures::Baked> sharedBaked();

// One picture set read through `read` (the embedded pictures by default).
SkyPictures::Baked loadBaked(const SkyPictures::PictureReader& read);
SkyPictures::Baked loadBaked();

// The bytes of an embedded picture file by its own name ("ground.jpg").
std::vector<std::uint8_t> readPictureAsset(const std::string& fileName);

// Bytes through the framework's image decoder; invalid when empty or undecodable.
juce::Image decodePicture(const std::vector<std::uint8_t>& bytes);
juce::Image decodePicture(const std::string& fileName);

// A picture holding its colour over its alpha (as grey) becomes the colour
// with that alpha: blue, green, red from the top half, alpha from the red of
// the bottom half.
SkyPictures::Pixels splitColourAlpha(const juce::Image& picture, int& width, int& height);
juce::Image pixelsToImage(const SkyPictures::Pixels& pixels, int width, int height);

// Applies the lines of a layout text to `baked`, decoding craft pictures
// through `read`.
void applyLayout(SkyPictures::Baked& baked, const juce::String& text, const SkyPictures::PictureReader& read);

} // namespace quorvel::sky
