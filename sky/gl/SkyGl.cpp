/*
 * Draws an animated sky into whatever frame buffer the host has bound, in passes that feed each
 * other: a 128 by 2 strip, a reduced-size clouds texture, the craft, and a composite that reads
 * the clouds and craft textures. build has to succeed before render draws anything, and release
 * brings every GL name back to zero so that build can run again. Programs and their uniform
 * locations sit in two tables with the same index, so replacing a program means looking its
 * locations up again. The strip, the craft and GPU timing are optional, and the sky is drawn
 * without them when they cannot be set up.
 */
#include "sky/gl/SkyGl.h"

#include "sky/gl/SkyGlState.h"
#include "sky/gl/SkyGlUniforms.h"
#include "sky/gl/SkyShaderSources.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace juce::gl;

namespace quorvel::sky
{
namespace
{
// GLSL wants the version directive ahead of any other code, so this goes first and defines or
// shared blocks follow it. Version 150 is the language of GL 3.2.
const char* const header = "#version 150\n";

// Compiles one stage and attaches it to the program. The log is written only on failure, and the
// shader name is given up on both paths, so callers have just the program to delete.
bool compileShader(GLuint program, GLenum stage, const std::string& source, std::string& log)
{
    const GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE)
    {
        glAttachShader(program, shader);
        glDeleteShader(shader);  // freed with the program
        return true;
    }
    char info[2048] = {};
    GLsizei length = 0;
    glGetShaderInfoLog(shader, (GLsizei) sizeof(info), &length, info);
    // The reported length is clamped to the buffer because a negative value cast to size_t would
    // become an enormous count.
    log = std::string(stage == GL_VERTEX_SHADER ? "vertex: " : "fragment: ")
        + std::string(info, (size_t) std::clamp<GLsizei>(length, 0, (GLsizei) sizeof(info)));
    glDeleteShader(shader);
    return false;
}

struct Attribute
{
    const char* name;
    GLuint location;
};

// Returns a linked program that the caller owns, or 0 with the reason in log. A failure at any
// stage deletes the program, which also frees a stage already attached to it.
GLuint linkProgram(const std::string& vertex, const std::string& fragment, std::string& log,
                   const std::vector<Attribute>& attributes)
{
    const GLuint program = glCreateProgram();
    // The short circuit skips the fragment stage once the vertex stage has failed, so log keeps
    // the vertex message.
    if (!compileShader(program, GL_VERTEX_SHADER, vertex, log) || !compileShader(program, GL_FRAGMENT_SHADER, fragment, log))
    {
        glDeleteProgram(program);
        return 0;
    }
    // Locations take effect at link time, so they are bound before glLinkProgram. A name the
    // vertex shader does not use is ignored, which lets one list serve different shaders.
    glBindAttribLocation(program, 0, "aPos");
    glBindAttribLocation(program, 0, "aZero");
    for (const auto& a : attributes)
        glBindAttribLocation(program, a.location, a.name);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE)
        return program;
    char info[2048] = {};
    GLsizei length = 0;
    glGetProgramInfoLog(program, (GLsizei) sizeof(info), &length, info);
    log = "link: " + std::string(info, (size_t) std::clamp<GLsizei>(length, 0, (GLsizei) sizeof(info)));
    glDeleteProgram(program);
    return 0;
}

// Hashes two coordinates into one repeatable byte. Only their low 8 bits count, so the pattern
// repeats every 256 steps both ways, and the unsigned multiplications wrap by definition. The top
// byte is taken because multiplication carries the influence of the lower bits upwards.
std::uint8_t noiseByte(std::uint32_t a, std::uint32_t b) noexcept
{
    std::uint32_t h = (a & 255u) * 0x3779b100u + (b & 255u) * 0x9e3779b1u + 0x5bd1e995u;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    return (std::uint8_t) (h >> 24);
}

// Good for measuring intervals: a steady clock does not jump when the system time is changed, but
// its zero point means nothing.
double monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A block named `name` of a source text: what follows `name = R"GLSL(` up to the next `)GLSL"`.
bool findBlock(const std::string& text, const std::string& name, std::string& out)
{
    // The match is exact, including the single spaces around the equals sign, and case-sensitive.
    // Looking for "vertex" therefore passes over "craftVertex", but a block whose name ended in
    // lower-case "vertex" would match too.
    const std::string opener = name + " = R\"GLSL(";
    const auto at = text.find(opener);
    if (at == std::string::npos)
        return false;
    const auto from = at + opener.size();
    const auto to = text.find(")GLSL\"", from);
    if (to == std::string::npos)
        return false;
    out = text.substr(from, to - from);
    return true;
}

// Location 0 is left to the position that linkProgram binds for every program, so these start at
// 1.
const std::vector<Attribute> craftAttributes{{"aNrm", 1}, {"aUV", 2}, {"aCol", 3}, {"aKind", 4}};

// Time-elapsed queries are core from GL 3.3 and come with GL_ARB_timer_query
// before that. Their entry points prove nothing: GLX resolves every name.
bool timerQueriesOffered()
{
    if (glGenQueries == nullptr || glBeginQuery == nullptr || glGetQueryObjectui64v == nullptr)
        return false;
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // A 3.3 or 4.0 context is accepted here, while 3.2 goes on to the extension list.
    if (major > 3 || (major == 3 && minor >= 3))
        return true;
    if (glGetStringi == nullptr)
        return false;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, (GLuint) i));
        if (name != nullptr && std::strcmp(name, "GL_ARB_timer_query") == 0)
            return true;
    }
    return false;
}

// This and the deleters below take the name by reference and zero it, so a second call does
// nothing and a zero name always means there is no object.
void deleteProgram(GLuint& p)
{
    if (p != 0)
        glDeleteProgram(p);
    p = 0;
}
void deleteTexture(GLuint& t)
{
    if (t != 0)
        glDeleteTextures(1, &t);
    t = 0;
}
void deleteFrameBuffer(GLuint& f)
{
    if (f != 0)
        glDeleteFramebuffers(1, &f);
    f = 0;
}
void deleteRenderBuffer(GLuint& r)
{
    if (r != 0)
        glDeleteRenderbuffers(1, &r);
    r = 0;
}
void deleteVertexArray(GLuint& v)
{
    if (v != 0)
        glDeleteVertexArrays(1, &v);
    v = 0;
}
void deleteBuffer(GLuint& b)
{
    if (b != 0)
        glDeleteBuffers(1, &b);
    b = 0;
}

GLint currentFrameBuffer()
{
    GLint fb = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
    return fb;
}

// Facing the craft's own frame (its nose is -y, z up) and the travel's turns.
struct Vec3
{
    float x, y, z;
};

// Already of unit length: the squares add up to cos²17° (sin²22° + cos²22°) + sin²17° = 1. The
// values are about (-0.358, 0.887, 0.292).
const Vec3 ringAxis{(float) (-std::sin(22.0 * M_PI / 180.0) * std::cos(17.0 * M_PI / 180.0)),
                    (float) (std::cos(22.0 * M_PI / 180.0) * std::cos(17.0 * M_PI / 180.0)),
                    (float) std::sin(17.0 * M_PI / 180.0)};

// A zero vector comes back unchanged instead of being divided by zero.
Vec3 normalised(Vec3 v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0.0f ? Vec3{v.x / l, v.y / l, v.z / l} : v;
}

// The given vector is about 0.971 long, so this becomes roughly (-0.803, -0.185, -0.566).
const Vec3 sunFromPlanet = normalised({-0.78f, -0.18f, -0.55f});
} // namespace

bool skySpoilRequested()
{
    const char* spoil = std::getenv("QUORVEL_SKY_SPOIL");
    return spoil != nullptr && *spoil != 0;
}

SkyGl::SkyGl(AssetReader reader) : readAsset(std::move(reader))
{
    // Zero is a valid uniform location, whereas GL silently ignores writes to -1. The tables
    // therefore start at -1 rather than at their zero default.
    for (auto& u : uniforms)
        u.fill(-1);
}

SkyGl::~SkyGl() = default;

// The prefix goes into the fragment stage alone, ahead of the common block, so a define in it
// governs both the common and the fragment code. Returns 0 with log filled in on failure.
unsigned SkyGl::linkFromBlocks(Program which, const std::string& vertexBlock, const std::string& commonBlock,
                               const std::string& fragmentBlock, const std::string& prefix, std::string& log)
{
    const std::string vs = std::string(header) + vertexBlock;
    const std::string fs = std::string(header) + prefix + commonBlock + fragmentBlock;
    static const std::vector<Attribute> none;
    return linkProgram(vs, fs, log, which == craftProgram ? craftAttributes : none);
}

// Needs the GL context current. The clouds and composite programs and the clouds target are
// required: losing any of them sets errorText, releases everything and returns false. The tops,
// craft and timing parts may fail without failing the build.
bool SkyGl::build(bool spoiled)
{
    release();
    errorText.clear();

    std::string log;
    // The spoiling line makes the compiler itself reject the source, so the ordinary failure path
    // below is what runs.
    programs[cloudsProgram] = linkFromBlocks(cloudsProgram, shaders::vertex, shaders::common, shaders::clouds,
                                             spoiled ? "this is not GLSL;\n" : "", log);
    if (programs[cloudsProgram] == 0)
    {
        errorText = "the clouds' shader: " + log;
        release();
        return false;
    }
    programs[compositeProgram] = linkFromBlocks(compositeProgram, shaders::vertex, shaders::common, shaders::composite, "", log);
    if (programs[compositeProgram] == 0)
    {
        errorText = "the sky's shader: " + log;
        release();
        return false;
    }
    // The clouds' source is compiled a second time with a define that selects the tops pass. A
    // zero result is accepted: no tops target is made and render switches the lookup off.
    programs[topsProgram] = linkFromBlocks(topsProgram, shaders::vertex, shaders::common, shaders::clouds,
                                           "#define SKY_TOPS_PASS\n", log);

    // Craft and sprite programs are kept as a pair. If either fails both are dropped, so a nonzero
    // craft program implies a sprite program as well.
    programs[craftProgram] = linkFromBlocks(craftProgram, shaders::craftVertex, shaders::common, shaders::craft, "", log);
    if (programs[craftProgram] != 0)
        programs[spriteProgram] = linkFromBlocks(spriteProgram, shaders::spriteVertex, shaders::common, shaders::sprite, "", log);
    if (programs[craftProgram] == 0 || programs[spriteProgram] == 0)
    {
        std::fprintf(stderr, "sky: no craft here, a shader would not build: %s\n", log.c_str());
        deleteProgram(programs[craftProgram]);
        deleteProgram(programs[spriteProgram]);
    }

    lookUpUniforms();

    // The array buffer binding is not part of a vertex array's state, so it has to be saved and
    // put back separately.
    const GLint previousArrayBuffer = [] { GLint b = 0; glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &b); return b; }();
    GLint previousVertexArray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVertexArray);
    // The full-target passes draw three vertices from this array. Attribute 0 reads one float per
    // vertex, so the four zeros are enough. The buffer must be bound before glVertexAttribPointer,
    // which records whichever buffer is bound at that moment.
    glGenVertexArrays(1, &emptyVertexArray);
    glBindVertexArray(emptyVertexArray);
    glGenBuffers(1, &emptyBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, emptyBuffer);
    const float zeros[4] = {0, 0, 0, 0};
    glBufferData(GL_ARRAY_BUFFER, sizeof(zeros), zeros, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 1, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindVertexArray((GLuint) previousVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, (GLuint) previousArrayBuffer);

    {
        std::vector<std::uint8_t> texels(256 * 256 * 4);
        for (std::uint32_t y = 0; y < 256; ++y)
            for (std::uint32_t x = 0; x < 256; ++x)
            {
                auto* t = &texels[(y * 256 + x) * 4];
                // Green and blue are the red pattern shifted: green at (x, y) equals red at (x +
                // 37, y + 17), and blue equals red at (x + 101, y - 45), all modulo 256. Since the
                // hash has that same period, the texture repeats without a seam.
                t[0] = noiseByte(y, x);
                t[1] = noiseByte(y + 17, x + 37);
                // For y below 45 the unsigned subtraction wraps, and the mask in noiseByte brings
                // it back into range: row 0 becomes row 211.
                t[2] = noiseByte(y - 45, x + 101);
                t[3] = 255;
            }
        GLint previousAlignment = 4, previousTexture = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
        glGenTextures(1, &noiseTexture);
        glBindTexture(GL_TEXTURE_2D, noiseTexture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        // The default minifying filter expects mipmaps, and with none uploaded the texture would
        // count as incomplete. Nearest sampling also returns the exact bytes.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
        glBindTexture(GL_TEXTURE_2D, (GLuint) previousTexture);
    }

    // Half float gets a new chance on each build. The small target finds out now whether the
    // format can be rendered to; render makes the real size later.
    halfFloat = true;
    if (!makeCloudsTarget(16, 16))
    {
        errorText = "the clouds' frame buffer is incomplete on this GPU";
        release();
        return false;
    }

    if (programs[topsProgram] != 0)
        makeTopsTarget();

    // Four queries let a few frames wait for their results while later ones are being timed.
    if (timerQueriesOffered())
    {
        glGenQueries(4, queries.data());
        timing = true;
    }
    pending.fill(false);
    querySlot = 0;

    gpuTimes.clear();
    gpuTimes.reserve(61);
    gpuWrite = 0;

    loadCrafts();

    // The path is copied, so later environment changes have no effect, and an empty one turns live
    // reloading off. The two values of -1 make the first render check the file at once and treat
    // its timestamp as new.
    const char* live = std::getenv("QUORVEL_SKY_LIVE");
    livePath = live != nullptr ? live : "";
    liveStamp = -1;
    lastPoll = -1.0;
    return true;
}

// Refills the whole table, with -1 for absent programs and for names the linker dropped, so passes
// can set every uniform without checking. uniformNameCount must not exceed the 64 entries of a
// row.
void SkyGl::lookUpUniforms()
{
    for (int p = 0; p < programCount; ++p)
    {
        uniforms[(size_t) p].fill(-1);
        if (programs[(size_t) p] == 0)
            continue;
        for (int u = 0; u < uniformNameCount; ++u)
            uniforms[(size_t) p][(size_t) u] = glGetUniformLocation(programs[(size_t) p], uniformNames[u]);
    }
}

// Must run with the context current, since the destructor deletes nothing. It can be called
// repeatedly or before any build because each name is zeroed once deleted. errorText is left
// alone, which is why build can set it just before calling this.
void SkyGl::release()
{
    for (auto& p : programs)
        deleteProgram(p);
    for (auto& u : uniforms)
        u.fill(-1);
    deleteVertexArray(emptyVertexArray);
    deleteBuffer(emptyBuffer);
    deleteTexture(noiseTexture);
    deleteCloudsTarget();
    deleteFrameBuffer(topsFrameBuffer);
    deleteTexture(topsTexture);

    for (auto& m : meshes)
    {
        deleteVertexArray(m.vertexArray);
        deleteBuffer(m.vertexBuffer);
        deleteBuffer(m.indexBuffer);
    }
    meshes.clear();
    for (auto& c : craftSlots)
        c = CraftSlot{};
    for (auto& s : spriteSlots)
    {
        deleteTexture(s.hull);
        deleteTexture(s.glow);
        s = SpriteSlot{};
    }
    deleteCraftTarget();
    craftRect = {0, 0, 0, 0};

    // timing is true only while the four query names exist, so it has to be tested before it is
    // cleared.
    if (timing)
        glDeleteQueries(4, queries.data());
    queries.fill(0);
    pending.fill(false);
    timing = false;
}

// Halves each side at scale 1 and divides further on denser displays, rounding up: 1001 by 600
// gives 501 by 300 at scale 1 and 251 by 150 at scale 2. A non-finite scale counts as 1, others
// are clamped to 1 to 4, and no side falls below 1.
std::array<int, 2> SkyGl::cloudsSizeFor(int width, int height, float scale) noexcept
{
    float s = std::isfinite(scale) ? scale : 1.0f;
    s = std::clamp(s, 1.0f, 4.0f);
    return {std::max(1, (int) std::ceil((double) width / (2.0 * s))), std::max(1, (int) std::ceil((double) height / (2.0 * s)))};
}

void SkyGl::deleteCloudsTarget()
{
    deleteFrameBuffer(cloudsFrameBuffer);
    deleteTexture(cloudsTexture);
    cloudsW = cloudsH = 0;
}

// Cheap to call each frame, as an unchanged size returns at once. Otherwise the old target goes
// first, so a failure leaves no target and zero sizes. The caller's frame buffer and texture
// bindings are put back either way.
bool SkyGl::makeCloudsTarget(int width, int height)
{
    if (cloudsFrameBuffer != 0 && cloudsW == width && cloudsH == height)
        return true;
    deleteCloudsTarget();
    const GLint previous = currentFrameBuffer();
    GLint previousTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    bool complete = false;
    // The first attempt uses the current format and the second drops to 8 bits. If halfFloat was
    // already false, the first attempt was the 8-bit one and the loop stops. The fallback lasts
    // until the next build, so later resizes do not retry half float.
    for (int attempt = 0; attempt < 2 && !complete; ++attempt)
    {
        if (attempt == 1)
        {
            if (!halfFloat)
                break;
            halfFloat = false;  // the GPU refused half float: 8 bits a channel
        }
        glGenTextures(1, &cloudsTexture);
        glBindTexture(GL_TEXTURE_2D, cloudsTexture);
        if (halfFloat)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
        else
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // Linear filtering smooths the enlargement to the view's size, and clamping keeps opposite
        // edges from bleeding into each other.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glGenFramebuffers(1, &cloudsFrameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, cloudsFrameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, cloudsTexture, 0);
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (!complete)
        {
            // The previous frame buffer is bound again before the deletion because deleting a
            // bound one makes GL fall back to frame buffer 0.
            glBindFramebuffer(GL_FRAMEBUFFER, (GLuint) previous);
            deleteFrameBuffer(cloudsFrameBuffer);
            deleteTexture(cloudsTexture);
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint) previous);
    glBindTexture(GL_TEXTURE_2D, (GLuint) previousTexture);
    if (!complete)
        return false;
    cloudsW = width;
    cloudsH = height;
    return true;
}

// Failure is not reported. Both names simply return to zero, and render and hasTopsTarget read a
// zero topsFrameBuffer as having no tops pass.
void SkyGl::makeTopsTarget()
{
    const GLint previous = currentFrameBuffer();
    GLint previousTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGenTextures(1, &topsTexture);
    glBindTexture(GL_TEXTURE_2D, topsTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, 128, 2, 0, GL_RED, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &topsFrameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, topsFrameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, topsTexture, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, (GLuint) previous);
        deleteFrameBuffer(topsFrameBuffer);
        deleteTexture(topsTexture);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint) previous);
    glBindTexture(GL_TEXTURE_2D, (GLuint) previousTexture);
}

// Called by every render, but looks at the file at most twice a second and reads it only when its
// timestamp differs from the last one seen. Any failure leaves working programs in place.
void SkyGl::reloadLive()
{
    if (livePath.empty())
        return;
    const double now = monotonicSeconds();
    if (lastPoll >= 0.0 && now - lastPoll < 0.5)
        return;
    lastPoll = now;

    std::error_code ec;
    // The error_code form reports an absent or unreadable file without throwing, and the next poll
    // tries again.
    const auto written = std::filesystem::last_write_time(livePath, ec);
    if (ec)
        return;
    const std::int64_t stamp = (std::int64_t) written.time_since_epoch().count();
    if (stamp == liveStamp)
        return;
    // The stamp is stored before reading, so a file with a broken shader is reported once and not
    // again until it is saved again.
    liveStamp = stamp;
    std::ifstream in(livePath, std::ios::binary);
    if (!in)
        return;
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();

    std::string vertexBlock, commonBlock, cloudsBlock, compositeBlock;
    // These four blocks are required, whereas the craft and sprite blocks further down are
    // optional.
    if (!findBlock(text, "vertex", vertexBlock) || !findBlock(text, "common", commonBlock)
        || !findBlock(text, "clouds", cloudsBlock) || !findBlock(text, "composite", compositeBlock))
    {
        std::fprintf(stderr, "sky live: the four shaders are not all in %s\n", livePath.c_str());
        return;
    }

    std::string log;
    // Both required programs are linked before either old one is deleted. They share the vertex
    // and common blocks, so they are swapped together or not at all.
    const GLuint newClouds = linkFromBlocks(cloudsProgram, vertexBlock, commonBlock, cloudsBlock, "", log);
    if (newClouds == 0)
    {
        std::fprintf(stderr, "sky live: the clouds' shader, kept the last one: %s\n", log.c_str());
        return;
    }
    const GLuint newComposite = linkFromBlocks(compositeProgram, vertexBlock, commonBlock, compositeBlock, "", log);
    if (newComposite == 0)
    {
        glDeleteProgram(newClouds);
        std::fprintf(stderr, "sky live: the sky's shader, kept the last one: %s\n", log.c_str());
        return;
    }
    deleteProgram(programs[cloudsProgram]);
    deleteProgram(programs[compositeProgram]);
    programs[cloudsProgram] = newClouds;
    programs[compositeProgram] = newComposite;

    // Skipped when build had no tops program, as there is then no target to draw into. If the new
    // one does not link, the earlier one stays in use.
    if (programs[topsProgram] != 0)
    {
        const GLuint newTops = linkFromBlocks(topsProgram, vertexBlock, commonBlock, cloudsBlock, "#define SKY_TOPS_PASS\n", log);
        if (newTops != 0)
        {
            deleteProgram(programs[topsProgram]);
            programs[topsProgram] = newTops;
        }
    }

    std::string craftVertexBlock, craftBlock, spriteVertexBlock, spriteBlock;
    if (programs[craftProgram] != 0 && findBlock(text, "craftVertex", craftVertexBlock) && findBlock(text, "craft", craftBlock)
        && findBlock(text, "spriteVertex", spriteVertexBlock) && findBlock(text, "sprite", spriteBlock))
    {
        const GLuint newCraft = linkFromBlocks(craftProgram, craftVertexBlock, commonBlock, craftBlock, "", log);
        const GLuint newSprite = newCraft != 0 ? linkFromBlocks(spriteProgram, spriteVertexBlock, commonBlock, spriteBlock, "", log) : 0;
        if (newCraft != 0 && newSprite != 0)
        {
            deleteProgram(programs[craftProgram]);
            deleteProgram(programs[spriteProgram]);
            programs[craftProgram] = newCraft;
            programs[spriteProgram] = newSprite;
        }
        else
        {
            if (newCraft != 0)
                glDeleteProgram(newCraft);
            std::fprintf(stderr, "sky live: the craft's shaders, kept the last ones: %s\n", log.c_str());
        }
    }

    // Locations belong to a particular linked program, so those of the replaced ones are stale
    // until this runs.
    lookUpUniforms();
    std::fprintf(stderr, "sky live: shaders from %s\n", livePath.c_str());
}

// Tints fixed base colours by the dawn colour and converts them to linear light with a 2.2 power.
// At tone 0 the dawn and glow use the first colour of each pair, at 1 the second; at 0.5 the dawn
// base is (0.93, 0.46, 0.205).
std::array<Rgb, 3> SkyGl::skyColours(const Rgb& dawn, float tone) noexcept
{
    auto paint = [&](Rgb c) {
        // Dawn is measured against this reference, so a dawn equal to it changes nothing. A dawn
        // with half the reference green halves the green of whatever is painted.
        const float ref[3] = {1.0f, 0.5412f, 0.2392f};
        for (int i = 0; i < 3; ++i)
            c[(size_t) i] = std::clamp(c[(size_t) i] * dawn[(size_t) i] / ref[i], 0.0f, 1.0f);
        return c;
    };
    auto power = [](Rgb c) {
        for (auto& v : c)
            v = std::pow(std::max(v, 0.0f), 2.2f);
        return c;
    };
    auto blend = [](Rgb a, Rgb b, float t) {
        Rgb r;
        for (size_t i = 0; i < 3; ++i)
            r[i] = a[i] * (1.0f - t) + b[i] * t;
        return r;
    };
    const Rgb rose{0.62f, 0.30f, 0.42f};
    // The rose follows the dawn by only 60 percent. With the dawn's green at half the reference,
    // 0.30 is painted to 0.15 and blended to 0.21 before the power.
    const Rgb skyRose = power(blend(rose, paint(rose), 0.6f));
    const Rgb skyDawn = power(paint(blend({0.86f, 0.38f, 0.17f}, {1.0f, 0.54f, 0.24f}, tone)));
    const Rgb sunGlow = power(paint(blend({0.95f, 0.42f, 0.16f}, {1.0f, 0.58f, 0.28f}, tone)));
    return {skyRose, skyDawn, sunGlow};
}

// glUniform writes to the program in use, so p must be the current one, and frameColours must
// already hold this frame's values.
void SkyGl::setSkyColourUniforms(Program p)
{
    const auto& u = uniforms[(size_t) p];
    glUniform3f(u[U_uSkyRose], frameColours[0][0], frameColours[0][1], frameColours[0][2]);
    glUniform3f(u[U_uSkyDawn], frameColours[1][0], frameColours[1][1], frameColours[1][2]);
    glUniform3f(u[U_uSunGlow], frameColours[2][0], frameColours[2][1], frameColours[2][2]);
}

void SkyGl::render(const SkyState& state, int x, int y, int width, int height, float scale)
{
    if (programs[compositeProgram] == 0 || width <= 0 || height <= 0)
        return;
    reloadLive();
    if (programs[compositeProgram] == 0)
        return;

    // Everything the passes change is put back as the host had it.
    const SavedGlState saved = SavedGlState::capture();

    // Reallocates only when the view's size or scale changes the result.
    const auto size = cloudsSizeFor(width, height, scale);
    if (!makeCloudsTarget(size[0], size[1]))
    {
        errorText = "the clouds' frame buffer is incomplete on this GPU";
        saved.restore();
        return;
    }

    lastViewport = {x, y, width, height};
    frameColours = skyColours(state.eased.dawn, state.eased.tone);

    // Taken from the captured state, because the passes below bind other frame buffers before the
    // composite needs the host's.
    const GLint hostFrameBuffer = saved.drawFrameBuffer;

    // Finished results are collected first to free their slots. If the next slot is still waiting,
    // this frame goes untimed rather than stalling on the GPU.
    collectGpuTimes(false);
    bool timed = false;
    if (timing && !pending[(size_t) querySlot])
    {
        glBeginQuery(GL_TIME_ELAPSED, queries[(size_t) querySlot]);
        timed = true;
    }

    // A host scissor rectangle, blending or depth test would cut or mix the full-target passes, so
    // they are all turned off here.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glBindVertexArray(emptyVertexArray);

    const float aspect = (float) width / (float) height;
    const auto& e = state.eased;
    // Horizontal positions are scaled by the aspect so they keep the same share of the width: a
    // view of 800 by 400 has aspect 2 and puts the sun at x = 0.6, which is 30 percent across.
    const float sunAt[2] = {aspect * 0.3f, 0.1f};
    const float planet[3] = {aspect * 0.63f, 0.43f, 0.15f};
    const auto& ph = state.phase;

    // The tops and clouds passes must receive identical drift, phase and shape, since one computes
    // what the other looks up.
    auto shapeUniforms = [&](const std::array<int, uniformCount>& u) {
        glUniform3f(u[U_uDrift], ph[veilsDrift], ph[towersDrift], ph[bankDrift]);
        glUniform3f(u[U_uPhase], ph[billow], ph[life], ph[rise]);
        glUniform4f(u[U_uShape], e.density, e.amount, e.spread, e.clearBand);
    };

    // Runs before the clouds pass, which samples this texture through unit 2 in the same frame.
    if (topsFrameBuffer != 0)
    {
        const auto& u = uniforms[topsProgram];
        glBindFramebuffer(GL_FRAMEBUFFER, topsFrameBuffer);
        glViewport(0, 0, 128, 2);
        glUseProgram(programs[topsProgram]);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, noiseTexture);
        glUniform1i(u[U_uNoise], 1);
        shapeUniforms(u);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }

    {
        const auto& u = uniforms[cloudsProgram];
        glBindFramebuffer(GL_FRAMEBUFFER, cloudsFrameBuffer);
        glViewport(0, 0, cloudsW, cloudsH);
        glUseProgram(programs[cloudsProgram]);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, noiseTexture);
        glUniform1i(u[U_uNoise], 1);
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, topsTexture);
        glUniform1i(u[U_uTops], 2);
        // Without a tops target texture 0 is bound, and this tells the shader not to rely on it.
        glUniform1f(u[U_uTopsOn], topsFrameBuffer != 0 ? 1.0f : 0.0f);
        glUniform1f(u[U_uAspect], aspect);
        glUniform1f(u[U_uTexel], 1.0f / (float) cloudsH);
        glUniform2f(u[U_uSunAt], sunAt[0], sunAt[1]);
        shapeUniforms(u);
        glUniform4f(u[U_uLight], e.tone, e.mix, state.duckShade, state.levelWet);
        glUniform3f(u[U_uPlanet], planet[0], planet[1], planet[2]);
        glUniform3f(u[U_uTintA], e.tintA[0], e.tintA[1], e.tintA[2]);
        glUniform3f(u[U_uTintB], e.tintB[0], e.tintB[1], e.tintB[2]);
        glUniform3f(u[U_uTintTop], e.tintTop[0], e.tintTop[1], e.tintTop[2]);
        glUniform3f(u[U_uDawn], e.dawn[0], e.dawn[1], e.dawn[2]);
        glUniform4f(u[U_uVoices], state.levelLoop, state.levelVoiceB, e.voiceBShown, e.towers);
        glUniform4f(u[U_uFlash], state.flash, state.flashX * aspect, state.flashY, 0.24f);
        glUniform3f(u[U_uFlashTint], state.flashTint[0], state.flashTint[1], state.flashTint[2]);
        glUniform4f(u[U_uBake], 0, 0, 0, 0);
        setSkyColourUniforms(cloudsProgram);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }

    // Comes before the composite, which samples craftTexture and places it by craftRect and
    // craftUv.
    const bool craftDrawn = drawCraft(state, width, height);

    {
        const auto& u = uniforms[compositeProgram];
        // Bound again so the composite does not depend on the vertex array drawCraft left behind.
        glBindVertexArray(emptyVertexArray);
        glBindFramebuffer(GL_FRAMEBUFFER, (GLuint) hostFrameBuffer);
        glViewport(x, y, width, height);
        glUseProgram(programs[compositeProgram]);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, cloudsTexture);
        glUniform1i(u[U_uClouds], 0);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, noiseTexture);
        glUniform1i(u[U_uNoise], 1);
        // gl_FragCoord counts from the frame buffer's corner rather than the viewport's, so the
        // view's offset goes along with its size.
        glUniform2f(u[U_uOrigin], (float) x, (float) y);
        glUniform2f(u[U_uSize], (float) width, (float) height);
        glUniform1f(u[U_uAspect], aspect);
        glUniform2f(u[U_uSunAt], sunAt[0], sunAt[1]);
        // The last component weighs the two levels and is capped at 1: levelWet 1 with levelLoop
        // 0.5 gives 0.7.
        glUniform4f(u[U_uVoice], e.tintA[0], e.tintA[1], e.tintA[2], std::min(1.0f, 0.4f * state.levelWet + 0.6f * state.levelLoop));
        glUniform3f(u[U_uPlanet], planet[0], planet[1], planet[2]);
        glUniform3f(u[U_uDawn], e.dawn[0], e.dawn[1], e.dawn[2]);
        glUniform3f(u[U_uRingN], ringAxis.x, ringAxis.y, ringAxis.z);
        glUniform3f(u[U_uSun], sunFromPlanet.x, sunFromPlanet.y, sunFromPlanet.z);
        glUniform4f(u[U_uTime], (float) state.clock, state.spin, state.levelInput, e.tone);
        glUniform1f(u[U_uMix], e.mix);
        glUniform4f(u[U_uBake], 0, 0, 0, 0);
        setSkyColourUniforms(compositeProgram);
        glActiveTexture(GL_TEXTURE2);
        // With no craft this frame, texture 0 is bound and the rectangle's width is sent as 0, so
        // an earlier frame's craft is not shown.
        glBindTexture(GL_TEXTURE_2D, craftDrawn ? craftTexture : 0);
        glUniform1i(u[U_uCraft], 2);
        glUniform4f(u[U_uCraftRect], craftRect[0], craftRect[1], craftDrawn ? craftRect[2] : 0.0f, craftRect[3]);
        glUniform2f(u[U_uCraftUv], craftUv[0], craftUv[1]);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }

    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The query spans all the passes, the craft included. The slot moves on only after a timed
    // frame, so a skipped frame tries the same slot again.
    if (timed)
    {
        glEndQuery(GL_TIME_ELAPSED);
        pending[(size_t) querySlot] = true;
        querySlot = (querySlot + 1) % 4;
    }

    // The passes' own bindings are cleared first and the host's put back last, so the host's state
    // is what remains.
    glBindVertexArray(0);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    saved.restore();
}

// Moves finished query results into the ring of recent times. With wait set, the availability
// check is skipped and reading a result blocks until the GPU has it.
void SkyGl::collectGpuTimes(bool wait)
{
    if (!timing)
        return;
    for (size_t slot = 0; slot < 4; ++slot)
    {
        if (!pending[slot])
            continue;
        if (!wait)
        {
            GLint available = 0;
            glGetQueryObjectiv(queries[slot], GL_QUERY_RESULT_AVAILABLE, &available);
            if (available == 0)
                continue;
        }
        GLuint64 ns = 0;
        glGetQueryObjectui64v(queries[slot], GL_QUERY_RESULT, &ns);
        pending[slot] = false;
        // Nanoseconds to milliseconds: 4,200,000 becomes 4.2.
        const float ms = (float) ((double) ns * 1e-6);
        // While the ring fills, gpuWrite keeps step with the size and returns to 0 at the 61st
        // sample, so the next one overwrites the oldest stored.
        if (gpuTimes.size() < 61)
            gpuTimes.push_back(ms);
        else
            gpuTimes[(size_t) gpuWrite] = ms;
        gpuWrite = (gpuWrite + 1) % 61;
    }
}

// Returns the median, which a single slow frame hardly moves, or -1 when nothing has been
// measured.
float SkyGl::frameMs() const
{
    if (gpuTimes.empty())
        return -1.0f;
    std::array<float, 61> sorted{};
    // Works on a copy because nth_element reorders its input and the ring relies on its order.
    // collectGpuTimes caps the ring at 61, so the copy fits.
    std::copy(gpuTimes.begin(), gpuTimes.end(), sorted.begin());
    const auto n = gpuTimes.size();
    std::nth_element(sorted.begin(), sorted.begin() + (std::ptrdiff_t) (n / 2), sorted.begin() + (std::ptrdiff_t) n);
    // For an even count this is the upper of the two middle values: 2, 4, 6 and 9 give 6.
    return sorted[n / 2];
}
} // namespace quorvel::sky
