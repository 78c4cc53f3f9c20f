/*
 * Gives tests a GL context and an off-screen target to draw into and read back. EglContext makes
 * its context current on the constructing thread and reports through ready and problem instead of
 * throwing, so check ready before any GL call. HostTarget then needs that context for its whole
 * life, its destructor included: declare it after the EglContext so that it goes first. A test
 * draws after bind() and inspects the result with read() or image().
 */
#pragma once

// A GL 3.2 core context on Mesa's surfaceless EGL platform: no display, no
// window. Frames go into a frame buffer of our own that plays the host's part.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_opengl/juce_opengl.h>

#include <string>
#include <vector>

namespace quorvel::testing
{
class EglContext
{
public:
    EglContext()
    {
        auto getPlatformDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC) eglGetProcAddress("eglGetPlatformDisplayEXT");
        if (getPlatformDisplay == nullptr)
        {
            problem = "no eglGetPlatformDisplayEXT";
            return;
        }
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (display == EGL_NO_DISPLAY || eglInitialize(display, &major, &minor) != EGL_TRUE)
        {
            problem = "no surfaceless EGL display";
            return;
        }
        // EGL starts out bound to OpenGL ES; without this call the context below would not be a
        // desktop GL one.
        eglBindAPI(EGL_OPENGL_API);
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context == EGL_NO_CONTEXT || eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE)
        {
            problem = "no GL 3.2 core context";
            return;
        }
        // Must follow eglMakeCurrent, as the entry points are looked up for the current context.
        // One pointer from GL 2.0 then stands for the whole load having worked.
        juce::gl::loadFunctions();
        ready = juce::gl::glCreateProgram != nullptr;
        if (!ready)
            problem = "no GL entry points";
    }

    ~EglContext()
    {
        if (display != EGL_NO_DISPLAY)
        {
            // Released first, because EGL puts off destroying a context while it is still current.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (context != EGL_NO_CONTEXT)
                eglDestroyContext(display, context);
            eglTerminate(display);
        }
    }

    bool ready = false;
    std::string problem;

private:
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

// The host's frame buffer: 8-bit RGBA colour of a given size.
class HostTarget
{
public:
    // Leaves the new frame buffer bound with its viewport set, so bind() is needed only after
    // something else has changed them.
    HostTarget(int w, int h) : width(w), height(h)
    {
        using namespace juce::gl;
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glGenFramebuffers(1, &frameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glViewport(0, 0, w, h);
        glClearColor(1, 0, 1, 1);  // magenta shows any pixel the sky left unwritten
        glClear(GL_COLOR_BUFFER_BIT);
        // Back to GL's default, so that a later glClear by the code under test does not paint
        // magenta by accident.
        glClearColor(0, 0, 0, 0);
    }

    ~HostTarget()
    {
        using namespace juce::gl;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &frameBuffer);
        glDeleteRenderbuffers(1, &colour);
    }

    void bind() const
    {
        using namespace juce::gl;
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glViewport(0, 0, width, height);
    }

    // RGBA bytes, rows from the bottom (GL's order).
    std::vector<std::uint8_t> read() const
    {
        using namespace juce::gl;
        std::vector<std::uint8_t> pixels((size_t) width * (size_t) height * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, frameBuffer);
        // Rows must be packed tightly to fit the vector. With an alignment of 8 left set, a width
        // of 3 would pad each 12-byte row to 16 and write past the end.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    juce::Image image() const
    {
        const auto pixels = read();
        juce::Image img(juce::Image::ARGB, width, height, false);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // Turns GL's bottom-up rows into top-down ones: at height 4, y = 0 reads row 3.
                // JUCE stores ARGB premultiplied, so a pixel with zero alpha loses its colour
                // here; read() still has it.
                const auto* p = &pixels[((size_t) (height - 1 - y) * (size_t) width + (size_t) x) * 4];
                img.setPixelAt(x, y, juce::Colour(p[0], p[1], p[2], p[3]));
            }
        return img;
    }

    const int width, height;
    unsigned frameBuffer = 0, colour = 0;
};
} // namespace quorvel::testing
