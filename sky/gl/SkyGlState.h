/*
 * Reads a set of OpenGL state from the current context into a plain value and later writes the
 * same set back. capture() fills a SavedGlState by queries, and restore() sends its values to GL,
 * so the two must cover the same fields, and a pass that changes further state needs it added to
 * both. Both act on whichever context is current, so the same one has to be current for each call.
 * The struct holds only object names and numbers and owns no GL object, so copying or dropping it
 * frees nothing.
 */
#pragma once

#include <juce_opengl/juce_opengl.h>

#include <array>

namespace quorvel::sky
{
// The GL state the sky's passes touch, taken before a frame and put back after
// it, so the host finds its context as it left it.
struct SavedGlState
{
    // Draw and read bindings are separate state in GL and the host may have two different
    // framebuffers bound, so each gets its own field.
    GLint drawFrameBuffer = 0, readFrameBuffer = 0;
    std::array<GLint, 4> viewport{};
    GLboolean blend = 0, depthTest = 0, scissorTest = 0, cullFace = 0;
    // GL keeps blend factors apart for colour and alpha, so all four are needed to rebuild a
    // host's setup that uses different ones.
    GLint blendSrcRgb = 0, blendDstRgb = 0, blendSrcAlpha = 0, blendDstAlpha = 0;
    GLboolean depthMask = 1;
    // Zero is no valid depth function, nor is it a valid texture unit enum in activeTexture below,
    // so only a value filled by capture() is fit to be restored.
    GLint depthFunc = 0;
    std::array<GLfloat, 4> clearColour{};
    GLfloat clearDepth = 1.0f;
    GLint program = 0, vertexArray = 0, arrayBuffer = 0, activeTexture = 0;
    // One 2D texture name for each of units 0 to 2; the loops in capture() and restore() must run
    // over exactly this many entries.
    std::array<GLint, 3> textures{};

    static SavedGlState capture()
    {
        using namespace juce::gl;
        SavedGlState s;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.drawFrameBuffer);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFrameBuffer);
        // GL writes four integers here (x, y, width, height), which is why the array must hold
        // four.
        glGetIntegerv(GL_VIEWPORT, s.viewport.data());
        s.blend = glIsEnabled(GL_BLEND);
        s.depthTest = glIsEnabled(GL_DEPTH_TEST);
        s.scissorTest = glIsEnabled(GL_SCISSOR_TEST);
        s.cullFace = glIsEnabled(GL_CULL_FACE);
        glGetIntegerv(GL_BLEND_SRC_RGB, &s.blendSrcRgb);
        glGetIntegerv(GL_BLEND_DST_RGB, &s.blendDstRgb);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.blendSrcAlpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &s.blendDstAlpha);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depthMask);
        glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunc);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColour.data());
        glGetFloatv(GL_DEPTH_CLEAR_VALUE, &s.clearDepth);
        glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertexArray);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
        // This has to be read before the loop below, because the loop changes the active unit and
        // the host's choice would be lost.
        glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
        // A texture binding belongs to the active unit, so each unit has to be made active before
        // its binding can be queried.
        for (GLint unit = 0; unit < 3; ++unit)
        {
            glActiveTexture((GLenum) (GL_TEXTURE0 + unit));
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.textures[(size_t) unit]);
        }
        // Puts the host's unit back, so that capturing leaves the context unchanged.
        glActiveTexture((GLenum) s.activeTexture);
        return s;
    }

    // Writes the saved values back without looking at the current state, so it works however the
    // passes left things. It is const and can be called again with the same result.
    void restore() const
    {
        using namespace juce::gl;
        auto enable = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint) drawFrameBuffer);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint) readFrameBuffer);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        enable(GL_BLEND, blend);
        enable(GL_DEPTH_TEST, depthTest);
        enable(GL_SCISSOR_TEST, scissorTest);
        enable(GL_CULL_FACE, cullFace);
        // The separate form is needed because glBlendFunc would force one factor pair on both
        // colour and alpha.
        glBlendFuncSeparate((GLenum) blendSrcRgb, (GLenum) blendDstRgb, (GLenum) blendSrcAlpha, (GLenum) blendDstAlpha);
        glDepthMask(depthMask);
        glDepthFunc((GLenum) depthFunc);
        glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
        glClearDepth(clearDepth);
        glUseProgram((GLuint) program);
        glBindVertexArray((GLuint) vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, (GLuint) arrayBuffer);
        for (GLint unit = 0; unit < 3; ++unit)
        {
            glActiveTexture((GLenum) (GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, (GLuint) textures[(size_t) unit]);
        }
        // This comes last because the loop above leaves unit 2 active.
        glActiveTexture((GLenum) activeTexture);
    }
};
} // namespace quorvel::sky
