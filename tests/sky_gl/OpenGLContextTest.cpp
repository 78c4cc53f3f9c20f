// The framework's GL context as this product changes it: a failed context
// stays detached until attached again, and paced repaints leave the
// component layer alone.
#include "tests/sky_gl/GlTestSupport.h"

using namespace quorvel::testing;

namespace
{
struct CountingRenderer : juce::OpenGLRenderer
{
    void newOpenGLContextCreated() override {}
    void renderOpenGL() override { ++frames; }
    void openGLContextClosing() override {}
    std::atomic<int> frames{0};
};

struct PaintCounting : TestWindow
{
    void paint(juce::Graphics& g) override
    {
        ++paints;
        g.fillAll(juce::Colours::black);
    }
    std::atomic<int> paints{0};
};
} // namespace

TEST_F(GlTest, AFailedContextStaysDetachedUntilAttachedAgainToTheSameComponent)
{
    TestWindow window;
    CountingRenderer renderer;
    juce::OpenGLContext context;
    context.setRenderer(&renderer);
    int calls = 0;
    context.onFailure = [&](const juce::String&) { ++calls; };

    setenv("MARLOBENDIX_GL_FAIL", "create", 1);
    context.attachTo(window);
    EXPECT_TRUE(context.hasFailed());
    EXPECT_FALSE(context.isAttached());
    context.onFailure = nullptr; // cleared before the asynchronous report: nothing is called
    pump(100);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(context.hasFailed());

    // Moving, resizing or showing the component again does not re-attach it.
    unsetenv("MARLOBENDIX_GL_FAIL");
    window.setSize(420, 310);
    window.setVisible(false);
    window.setVisible(true);
    pump(200);
    EXPECT_FALSE(context.isAttached());
    EXPECT_TRUE(context.hasFailed());
    context.detach();
    EXPECT_TRUE(context.hasFailed()); // only attachTo clears it

    context.attachTo(window);
    EXPECT_FALSE(context.hasFailed());
    EXPECT_TRUE(pumpUntil([&] { return renderer.frames > 0; }));
    context.detach();
}

TEST_F(GlTest, NoFrameBufferConfigurationIsAFailureToCreate)
{
    TestWindow window;
    CountingRenderer renderer;
    juce::OpenGLContext context;
    context.setRenderer(&renderer);
    // No visual offers this much depth and stencil: the display has no configuration for it.
    context.setPixelFormat(juce::OpenGLPixelFormat(8, 8, 128, 128));
    juce::StringArray messages;
    context.onFailure = [&](const juce::String& m) { messages.add(m); };

    context.attachTo(window);
    EXPECT_TRUE(context.hasFailed());
    EXPECT_FALSE(context.isAttached());
    ASSERT_TRUE(pumpUntil([&] { return !messages.isEmpty(); }));
    pump(500); // and the render thread never touches the missing configuration
    EXPECT_EQ(messages, juce::StringArray("the native OpenGL context could not be created"));
    EXPECT_EQ(renderer.frames, 0);
    context.detach();
}

namespace
{
class PacedTrigger : public GlTest, public ::testing::WithParamInterface<bool>
{
};
} // namespace

TEST_P(PacedTrigger, ARepaintRequestAsksForTheComponentLayerOnlyWhenNotPaced)
{
    const bool paced = GetParam();
    PaintCounting window;
    CountingRenderer renderer;
    juce::OpenGLContext context;
    context.setRenderer(&renderer);
    context.setPacedTrigger(paced);
    context.setRenderBeforeComponent(paced);
    EXPECT_FALSE(context.isComponentRepaintPending()); // nothing attached
    context.attachTo(window);
    ASSERT_TRUE(pumpUntil([&] { return renderer.frames > 0 && window.paints > 0 && !context.isComponentRepaintPending(); }));

    for (int i = 0; i < 5; ++i)
    {
        const int before = renderer.frames;
        context.triggerRepaint();
        // Without pacing the render thread now waits for this thread to bring the layer up to date.
        EXPECT_EQ(context.isComponentRepaintPending(), !paced) << i;
        ASSERT_TRUE(pumpUntil([&] { return renderer.frames > before; }));
    }

    // The component asking for itself is repainted either way.
    const int paints = window.paints;
    window.repaint();
    EXPECT_TRUE(context.isComponentRepaintPending());
    EXPECT_TRUE(pumpUntil([&] { return window.paints > paints; }));
    EXPECT_TRUE(pumpUntil([&] { return !context.isComponentRepaintPending(); }));
    context.detach();
    EXPECT_FALSE(context.isComponentRepaintPending());
}

INSTANTIATE_TEST_SUITE_P(Modes, PacedTrigger, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Paced" : "Usual"); });
