/*
 * Turns craft meshes and sprites into GL objects and draws the frame's one active craft into an
 * offscreen texture. loadCrafts and setCraftSprite fill the slots beforehand, and do nothing until
 * the programs they check are linked. drawCraft then picks the slot the pose names, projects its
 * bounds to pixels, sizes the target through ensureCraftTarget and draws just that window of the
 * view. It leaves its result in craftTexture, craftRect and craftUv; a craftRect width of 0 means
 * there is no craft to show.
 */
#include "sky/gl/SkyGl.h"

#include "sky/Crafts.h"
#include "sky/gl/SkyGlUniforms.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace juce::gl;

namespace quorvel::sky
{
namespace
{
// 3 x 3 matrices stored column by column, as GL takes them.
struct Mat3
{
    // Starts as the identity, which rotation and spinMatrix rely on when they have nothing to
    // turn.
    std::array<float, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};

    float& at(int row, int col) { return m[(size_t) (col * 3 + row)]; }
    float at(int row, int col) const { return m[(size_t) (col * 3 + row)]; }

    // Each argument is where one model axis lands: a for X, b for Y, c for Z.
    static Mat3 columns(std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c)
    {
        Mat3 r;
        r.m = {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
        return r;
    }

    // The right-hand matrix acts first on a vector, so products below read from right to left.
    Mat3 operator*(const Mat3& o) const
    {
        Mat3 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                float s = 0;
                for (int k = 0; k < 3; ++k)
                    s += at(i, k) * o.at(k, j);
                r.at(i, j) = s;
            }
        return r;
    }

    std::array<float, 3> operator*(const std::array<float, 3>& v) const
    {
        return {at(0, 0) * v[0] + at(0, 1) * v[1] + at(0, 2) * v[2], at(1, 0) * v[0] + at(1, 1) * v[1] + at(1, 2) * v[2],
                at(2, 0) * v[0] + at(2, 1) * v[1] + at(2, 2) * v[2]};
    }
};

// Rotation about a unit axis by an angle (right-handed).
Mat3 rotation(std::array<float, 3> axis, float angle)
{
    const float l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // A zero axis has no direction to divide by; the identity is returned instead.
    if (l <= 0)
        return {};
    const float x = axis[0] / l, y = axis[1] / l, z = axis[2] / l;
    const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    Mat3 r;
    r.at(0, 0) = t * x * x + c;
    r.at(0, 1) = t * x * y - s * z;
    r.at(0, 2) = t * x * z + s * y;
    r.at(1, 0) = t * x * y + s * z;
    r.at(1, 1) = t * y * y + c;
    r.at(1, 2) = t * y * z - s * x;
    r.at(2, 0) = t * x * z - s * y;
    r.at(2, 1) = t * y * z + s * x;
    r.at(2, 2) = t * z * z + c;
    return r;
}

// A prop turns about its own +Y, which is then carried onto its axis.
Mat3 spinMatrix(float ax, float ay, float az, float angle)
{
    const float l = std::sqrt(ax * ax + ay * ay + az * az);
    // A zero axis is left as it is: ay is then 0, the last branch below asks rotation for a zero
    // axis and gets the identity, so the prop spins about its own +Y.
    if (l > 0)
    {
        ax /= l;
        ay /= l;
        az /= l;
    }
    Mat3 carry;
    // The general branch turns about the cross product of +Y and the axis, (az, 0, -ax), by the
    // angle between them. That product vanishes when the axis lies along Y, so both ends are
    // handled apart: no turn for +Y, a half turn about X for -Y. For the axis (1, 0, 0) it turns
    // 90 degrees about -Z, which takes +Y to +X.
    if (ay > 0.9999f)
        carry = Mat3{};
    else if (ay < -0.9999f)
        carry = rotation({1, 0, 0}, (float) M_PI);
    else
        carry = rotation({az, 0, -ax}, std::acos(std::clamp(ay, -1.0f, 1.0f)));
    // The spin has to come first, while the prop still stands on its own Y; in the other order it
    // would swing around the body's Y.
    return carry * rotation({0, 1, 0}, angle);
}

std::array<float, 3> add(std::array<float, 3> a, std::array<float, 3> b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// Expects width * height * 4 tightly packed bytes and returns a texture the caller owns. The
// unpack alignment and the active unit's 2D binding are put back, so an upload between other GL
// work does not disturb them.
unsigned makeSpriteTexture(const std::uint8_t* rgba, int width, int height)
{
    GLint previousAlignment = 4, previousTexture = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // Rows are packed without padding: a 3 pixel row is 12 bytes, which an alignment of 8 left by
    // other code would read as 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Needed by the mipmapped minifying filter below; without the smaller levels the texture would
    // be incomplete.
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    glBindTexture(GL_TEXTURE_2D, (GLuint) previousTexture);
    return t;
}

// Channels whose vertices can count as thin in uploadMesh, provided their chanB entry is also
// positive.
bool isStrandChannel(int c) { return c == 1 || c == 2 || c == 5 || c == 6 || c == 7; }
} // namespace

// Reads each body and its props through readAsset. Props are appended to the slot and meshes to
// the shared list, with nothing cleared here, so a second run over filled slots would draw each
// prop twice.
void SkyGl::loadCrafts()
{
    if (!readAsset || programs[craftProgram] == 0)
        return;
    auto text = [&](const std::string& name) {
        const auto bytes = readAsset(name);
        return std::string(bytes.begin(), bytes.end());
    };
    for (int k = 0; k < 4; ++k)
    {
        const std::string name = craftKinds[(size_t) k].mesh;
        const CraftMesh mesh = parseMesh(readAsset(name + ".mesh"));
        if (!mesh.valid)
            continue;  // no craft of this kind, nor its props
        const CraftNotes notes = parseCraftNotes(text(name + ".txt"));
        auto& slot = craftSlots[(size_t) k];
        slot.meshIndex = uploadMesh(mesh, notes);
        // The margin widens the bounding box in drawCraft by the largest first chanA value of the
        // body's notes, plus 2. With values 0.5 and -3 it becomes 5; with none it stays 2.
        float largest = 0;
        for (const auto& a : notes.chanA)
            largest = std::max(largest, std::abs(a[0]));
        slot.margin = std::max(2.0f, 2.0f + largest);
        for (const auto& spin : notes.spins)
        {
            const CraftMesh prop = parseMesh(readAsset(spin.file));
            // A prop that does not parse is left out alone; the body and its other props still
            // load.
            if (!prop.valid)
                continue;
            // The notes share the mesh's name up to its first dot: "fan.mesh" leads to "fan.txt".
            const auto dot = spin.file.find('.');
            const CraftNotes propNotes = parseCraftNotes(text(spin.file.substr(0, dot) + ".txt"));
            Prop p;
            p.mesh = uploadMesh(prop, propNotes);
            p.x = spin.x;
            p.y = spin.y;
            p.z = spin.z;
            p.ax = spin.ax;
            p.ay = spin.ay;
            p.az = spin.az;
            p.revPerSecond = spin.revPerSecond;
            slot.props.push_back(p);
        }
    }
}

// Uploads one mesh and returns its index in meshes. Triangles are reordered so that one index
// buffer serves both passes: the solid ones first, then the rest, with solidCount marking the
// border. Indices look up kinds and thin directly, so each must be below vertexCount.
int SkyGl::uploadMesh(const CraftMesh& mesh, const CraftNotes& notes)
{
    MeshRecord r;
    r.min = mesh.min;
    r.max = mesh.max;
    r.chanA = notes.chanA;
    r.chanB = notes.chanB;

    const auto vertexCount = (size_t) mesh.vertexCount;
    std::vector<std::uint8_t> kinds(vertexCount);
    std::vector<bool> thin(vertexCount);
    for (size_t v = 0; v < vertexCount; ++v)
    {
        // A vertex is 40 bytes; the channel is the float at byte 28 and the kind is byte 35, the
        // same places the attribute pointers below name. memcpy reads the float without asking for
        // alignment.
        const std::uint8_t* p = mesh.vertices.data() + v * CraftMesh::vertexBytes;
        float channel = 0;
        std::memcpy(&channel, p + 28, 4);
        kinds[v] = p[35];
        // The small offset keeps a channel stored just under a whole number from dropping to the
        // one before: 4.99995 gives 5. A channel that is not finite counts as 0, which is no
        // strand channel.
        const int c = std::isfinite(channel) ? (int) std::floor(channel + 0.0001f) : 0;
        thin[v] = c >= 0 && c < 8 && isStrandChannel(c) && notes.chanB[(size_t) c][1] > 0.0f;
        // This flag follows the vertices, not the triangle split below. A mesh whose only
        // non-solid triangles mix kinds 0 and 1 keeps it false, and drawCraft skips its second
        // pass.
        if (kinds[v] == 2 || thin[v])
            r.hasSecondPass = true;
    }
    std::vector<std::uint32_t> ordered;
    ordered.reserve(mesh.indices.size());
    std::vector<std::uint32_t> others;
    // Works in whole triangles; one or two indices left at the end are dropped, so 7 indices give
    // two triangles.
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
    {
        const auto a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
        // One vertex of kind 2, one thin vertex or a mix of kinds is enough to move the whole
        // triangle behind the solid ones.
        const bool solid = kinds[a] == kinds[b] && kinds[b] == kinds[c] && kinds[a] != 2 && !thin[a] && !thin[b] && !thin[c];
        auto& into = solid ? ordered : others;
        into.insert(into.end(), {a, b, c});
    }
    r.solidCount = (int) ordered.size();
    ordered.insert(ordered.end(), others.begin(), others.end());
    r.indexCount = (int) ordered.size();

    // The array buffer binding is not part of vertex array state, so the two are saved and
    // restored separately.
    GLint previousVertexArray = 0, previousArrayBuffer = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previousArrayBuffer);
    glGenVertexArrays(1, &r.vertexArray);
    glBindVertexArray(r.vertexArray);
    glGenBuffers(1, &r.vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, r.vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr) mesh.vertices.size(), mesh.vertices.data(), GL_STATIC_DRAW);
    const GLsizei stride = 40;
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, (const void*) 0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, (const void*) 12);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, (const void*) 24);
    glEnableVertexAttribArray(3);
    // The three bytes at 32 are normalised, so 255 reaches the shader as 1.0. The kind byte after
    // them is not, so kind 2 arrives as 2.0.
    glVertexAttribPointer(3, 3, GL_UNSIGNED_BYTE, GL_TRUE, stride, (const void*) 32);
    glEnableVertexAttribArray(4);
    glVertexAttribPointer(4, 1, GL_UNSIGNED_BYTE, GL_FALSE, stride, (const void*) 35);
    glGenBuffers(1, &r.indexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r.indexBuffer);  // kept by the vertex array
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr) (ordered.size() * 4), ordered.data(), GL_STATIC_DRAW);
    // The vertex array is unbound while the index buffer is still bound to it; clearing the
    // element binding first would remove the indices from the mesh.
    glBindVertexArray((GLuint) previousVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, (GLuint) previousArrayBuffer);

    meshes.push_back(r);
    // An index is handed out because growing meshes may move its records, which would break a kept
    // pointer.
    return (int) meshes.size() - 1;
}

// For a sprite kind, one loaded hull among its four variant and side slots is enough, so drawCraft
// can still return false for a pose that asks for another slot.
bool SkyGl::hasCraft(int kind) const noexcept
{
    if (kind < 0 || kind >= craftKindCount)
        return false;
    if (craftKinds[(size_t) kind].meshed)
        return craftSlots[(size_t) kind].meshIndex >= 0;
    for (int i = 0; i < 4; ++i)
        if (spriteSlots[(size_t) (4 * kind + i)].hull != 0)
            return true;
    return false;
}

// Replaces the sprite of one slot. The checks come before the deletes, so a refused call leaves
// the earlier sprite usable. The nozzles and the exhaust direction (dx, dy) are kept for
// drawCraft's uniforms.
bool SkyGl::setCraftSprite(int kind, int variant, int side, const std::uint8_t* hullRgba, const std::uint8_t* glowRgba,
                           int width, int height, const std::vector<Nozzle>& nozzles, float dx, float dy)
{
    if (programs[compositeProgram] == 0 || programs[spriteProgram] == 0)
        return false;
    if (kind < 0 || kind >= craftKindCount || variant < 0 || variant > 1 || side < 0 || side > 1)
        return false;
    if (width <= 0 || height <= 0 || hullRgba == nullptr)
        return false;
    // Four slots per kind: kind 5, variant 1, side 0 is slot 22. drawCraft uses the same formula,
    // with side 1 for a craft flying left to right.
    auto& slot = spriteSlots[(size_t) (side + 2 * variant + 4 * kind)];
    if (slot.hull != 0)
        glDeleteTextures(1, &slot.hull);
    if (slot.glow != 0)
        glDeleteTextures(1, &slot.glow);
    slot.hull = makeSpriteTexture(hullRgba, width, height);
    if (glowRgba != nullptr)
        slot.glow = makeSpriteTexture(glowRgba, width, height);
    else
    {
        // Without a glow image a fully transparent one of the same size is made, so drawCraft can
        // bind a glow for every sprite without a special case.
        const std::vector<std::uint8_t> clear((size_t) width * (size_t) height * 4, 0);
        slot.glow = makeSpriteTexture(clear.data(), width, height);
    }
    slot.width = width;
    slot.height = height;
    slot.nozzles = nozzles;
    slot.exhaust = {dx, dy};
    return true;
}

// Works on a half-built target too: each name is tested, deleted and zeroed. The zeroed size and
// framebuffer make ensureCraftTarget build afresh.
void SkyGl::deleteCraftTarget()
{
    // Without multisampling both names are the same framebuffer, which is then deleted once, as
    // the resolve one.
    if (craftDrawFrameBuffer != craftResolveFrameBuffer && craftDrawFrameBuffer != 0)
        glDeleteFramebuffers(1, &craftDrawFrameBuffer);
    craftDrawFrameBuffer = 0;
    if (craftResolveFrameBuffer != 0)
        glDeleteFramebuffers(1, &craftResolveFrameBuffer);
    craftResolveFrameBuffer = 0;
    if (craftTexture != 0)
        glDeleteTextures(1, &craftTexture);
    craftTexture = 0;
    if (craftColourBuffer != 0)
        glDeleteRenderbuffers(1, &craftColourBuffer);
    craftColourBuffer = 0;
    if (craftDepthBuffer != 0)
        glDeleteRenderbuffers(1, &craftDepthBuffer);
    craftDepthBuffer = 0;
    craftW = craftH = craftSamples = 0;
}

// Makes the target at least width x height and reports whether it is usable. It never shrinks a
// target that is big enough; on failure nothing is kept and the next call tries again.
bool SkyGl::ensureCraftTarget(int width, int height)
{
    if (craftResolveFrameBuffer != 0 && craftW >= width && craftH >= height)
        return true;
    auto up64 = [](int v) { return (v + 63) / 64 * 64; };
    // Takes the larger of old and new size, rounded up to 64, so growing in one direction does not
    // lose the other: 256 x 128 asked for 300 x 100 becomes 320 x 128. This must precede
    // deleteCraftTarget, which zeroes craftW and craftH.
    const int w = up64(std::max(craftW, width)), h = up64(std::max(craftH, height));
    deleteCraftTarget();

    // Read after the delete, because deleting a bound object resets its binding to 0 and an
    // earlier reading could name an object that is gone.
    GLint previous = 0, previousTexture = 0, previousRenderBuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &previousRenderBuffer);

    // The multisampled colour buffer uses the texture's own format, so the resolve blit in
    // drawCraft copies between equal formats.
    const GLenum format = halfFloat ? (GLenum) GL_RGBA16F : (GLenum) GL_RGBA8;
    glGenTextures(1, &craftTexture);
    glBindTexture(GL_TEXTURE_2D, craftTexture);
    if (halfFloat)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &craftResolveFrameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, craftResolveFrameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, craftTexture, 0);

    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    bool ready = false;
    if (maxSamples > 1)
    {
        const int samples = std::min(maxSamples, 2);
        glGenFramebuffers(1, &craftDrawFrameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, craftDrawFrameBuffer);
        glGenRenderbuffers(1, &craftColourBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, craftColourBuffer);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, craftColourBuffer);
        glGenRenderbuffers(1, &craftDepthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, craftDepthBuffer);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, craftDepthBuffer);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        {
            ready = true;
            craftSamples = samples;
        }
        else
        {
            // An incomplete multisampled framebuffer is taken apart, and its names zeroed, before
            // the plain path below makes its own depth buffer.
            glBindFramebuffer(GL_FRAMEBUFFER, craftResolveFrameBuffer);
            glDeleteFramebuffers(1, &craftDrawFrameBuffer);
            glDeleteRenderbuffers(1, &craftColourBuffer);
            glDeleteRenderbuffers(1, &craftDepthBuffer);
            craftDrawFrameBuffer = craftColourBuffer = craftDepthBuffer = 0;
        }
    }
    // The fallback draws straight into the texture's framebuffer with a depth buffer added. Giving
    // both names the same value is what tells deleteCraftTarget and the end of drawCraft that
    // there is nothing to resolve.
    if (!ready)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, craftResolveFrameBuffer);
        glGenRenderbuffers(1, &craftDepthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, craftDepthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, craftDepthBuffer);
        craftDrawFrameBuffer = craftResolveFrameBuffer;
        craftSamples = 0;
        ready = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint) previous);
    glBindTexture(GL_TEXTURE_2D, (GLuint) previousTexture);
    glBindRenderbuffer(GL_RENDERBUFFER, (GLuint) previousRenderBuffer);
    if (!ready)
    {
        deleteCraftTarget();
        return false;
    }
    craftW = w;
    craftH = h;
    return true;
}

// Returns true when craftTexture holds a craft for this frame. The framebuffer binding, viewport
// and clear values are left changed, so whatever draws next must set its own.
bool SkyGl::drawCraft(const SkyState& state, int W, int H)
{
    // Cleared before the first return, so a frame that draws nothing cannot show the last frame's
    // rectangle.
    craftRect[2] = 0.0f;
    const CraftPose pose = craftPose(state.crafts);
    if (!pose.active)
    {
        if (craftResolveFrameBuffer != 0)
            deleteCraftTarget();
        return false;
    }
    // Written as a negated comparison so that an alpha that is not a number is refused as well.
    if (programs[craftProgram] == 0 || programs[spriteProgram] == 0 || !(pose.alpha > 0.0f))
        return false;
    if (pose.kind < 0 || pose.kind >= craftKindCount || W <= 0 || H <= 0)
        return false;

    const float aspect = (float) W / (float) H;
    // The view's half height is 0.25 at distance 1, and its half width follows the aspect: a 2:1
    // view gives 0.5.
    const float tanX = aspect * 0.25f;
    const bool meshed = craftKinds[(size_t) pose.kind].meshed;

    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    Mat3 M;
    std::array<float, 3> T{};
    float nearZ = 0.5f, farZ = 1.0f;
    const MeshRecord* mesh = nullptr;
    const SpriteSlot* sprite = nullptr;
    float hw = 0, hh = 0, theta = 0;

    if (meshed)
    {
        const auto& slot = craftSlots[(size_t) pose.kind];
        if (slot.meshIndex < 0)
            return false;
        mesh = &meshes[(size_t) slot.meshIndex];
        const auto& mn = mesh->min;
        const auto& mx = mesh->max;
        const float L = std::max(mx[1] - mn[1], mx[0] - mn[0]);
        // Only the top part of the body, 60 units or 0.35 L deep, sets the centre height, so
        // low-hanging parts do not push the craft up. With L = 100 and Z from -200 to 20, lowZ is
        // -40 and the centre -10, not -90.
        const float lowZ = std::max(mn[2], mx[2] - std::max(60.0f, 0.35f * L));
        // Chooses the distance at which L fills pose.size of the view's width. L = 60, size 0.3
        // and tanX 0.5 give 200, where the view is 200 wide and 60 is 0.3 of it. The floor keeps a
        // zero size from dividing by zero.
        const float dist = L / std::max(0.02f, 2.0f * pose.size * tanX);

        // Model Z becomes up, and model Y points left on screen for left to right flight, right
        // otherwise. Both are true rotations, so the mesh is not mirrored.
        const Mat3 facing = pose.leftToRight ? Mat3::columns({0, 0, -1}, {-1, 0, 0}, {0, 1, 0})
                                             : Mat3::columns({0, 0, 1}, {1, 0, 0}, {0, 1, 0});
        // Applied from the right: facing, yaw, roll, pitch. The constant 0.16 radians, about 9
        // degrees, tips the top away from the viewer at zero roll.
        M = rotation({0, 0, 1}, pose.pitch) * rotation({1, 0, 0}, pose.roll - 0.16f) * rotation({0, 1, 0}, pose.yaw) * facing;
        const std::array<float, 3> centre{(mn[0] + mx[0]) * 0.5f, (mn[1] + mx[1]) * 0.5f, (lowZ + mx[2]) * 0.5f};
        const auto turned = M * centre;
        const std::array<float, 3> at{(2.0f * pose.x - 1.0f) * tanX * dist, (2.0f * pose.y - 1.0f) * 0.25f * dist, -dist};
        // Puts the turned centre, not the model's origin, at the pose's place.
        T = {at[0] - turned[0], at[1] - turned[1], at[2] - turned[2]};

        const float g = slot.margin;
        const std::array<float, 3> lo{mn[0] - g, mn[1] - g, mn[2] - g}, hi{mx[0] + g, mx[1] + g, mx[2] + g};
        const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
        const float S = 0.6f * std::sqrt(dx * dx + dy * dy + dz * dz);
        nearZ = std::max(0.5f, dist - S);
        farZ = dist + S;
        for (int c = 0; c < 8; ++c)
        {
            const std::array<float, 3> p{(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
            const auto q = add(M * p, T);
            // A corner nearer than the near plane, or behind the eye, is projected as if on that
            // plane, which keeps the divisor positive.
            const float d = std::max(nearZ, -q[2]);
            const float px = (q[0] / (d * tanX) * 0.5f + 0.5f) * (float) W;
            const float py = (q[1] / (d * 0.25f) * 0.5f + 0.5f) * (float) H;
            minX = std::min(minX, px);
            maxX = std::max(maxX, px);
            minY = std::min(minY, py);
            maxY = std::max(maxY, py);
        }
    }
    else
    {
        const int variant = std::clamp(pose.variant, 0, 1);
        sprite = &spriteSlots[(size_t) ((pose.leftToRight ? 1 : 0) + 2 * variant + 4 * pose.kind)];
        if (sprite->hull == 0)
            return false;  // a missing sprite draws nothing
        // Target pixels per sprite pixel. W = 1000, size 0.2 and a 400 x 100 sprite give 0.5, so
        // hw is 100 and hh 25.
        const float s = (float) W * pose.size / (float) sprite->width;
        hw = (float) W * pose.size * 0.5f;
        hh = (float) sprite->height * s * 0.5f;
        theta = pose.roll * 0.5f + pose.pitch;
        const float cx = pose.x * (float) W, cy = pose.y * (float) H;
        const float c = std::cos(theta), sn = std::sin(theta);
        for (int k = 0; k < 4; ++k)
        {
            // The quad is padded beyond the sprite; the factors are 1 + 2 * 0.24 and 1 + 2 * 0.12,
            // matching U_uPad below, so the two places must change together.
            const float qx = ((k & 1) ? 1.48f : -1.48f) * hw, qy = ((k & 2) ? 1.24f : -1.24f) * hh;
            const float px = cx + qx * c - qy * sn, py = cy + qx * sn + qy * c;
            minX = std::min(minX, px);
            maxX = std::max(maxX, px);
            minY = std::min(minY, py);
            maxY = std::max(maxY, py);
        }
    }

    // An infinite bound has no int value, so it is refused before the casts below.
    if (!std::isfinite(minX) || !std::isfinite(maxX) || !std::isfinite(minY) || !std::isfinite(maxY))
        return false;
    const int x0 = std::max(0, (int) std::floor(minX) - 2);
    const int y0 = std::max(0, (int) std::floor(minY) - 2);
    const int x1 = std::min((int) std::ceil(maxX) + 2, W);
    const int y1 = std::min((int) std::ceil(maxY) + 2, H);
    const int w = x1 - x0, h = y1 - y0;
    // Uses the width before clipping to the view, so a craft crossing the edge does not need a
    // wider target as more of it appears. With bounds from -30.5 to 100.2 in a view 800 wide, w is
    // 103 but 135 is asked for.
    const int allocWidth = std::max(w, std::min((int) std::ceil(maxX - minX) + 4, W));
    if (craftResolveFrameBuffer != 0 && (double) h * allocWidth * 2.0 < (double) craftW * craftH)
        deleteCraftTarget();  // made again, smaller
    if (w <= 0 || h <= 0)
        return false;
    if (!ensureCraftTarget(allocWidth, h))
        return false;

    glBindFramebuffer(GL_FRAMEBUFFER, craftDrawFrameBuffer);
    glViewport(0, 0, w, h);
    // Depth writes must be on before the clear, since the mask also holds back clearing of the
    // depth buffer.
    glDepthMask(GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_BLEND);
    // This blend takes colours as already multiplied by their alpha, over a target cleared to
    // transparent.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    const float tone = state.eased.tone;
    const auto& dawn = state.eased.dawn;

    if (mesh != nullptr)
    {
        const auto& u = uniforms[craftProgram];
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glUseProgram(programs[craftProgram]);
        glUniform2f(u[U_uTan], tanX, 0.25f);
        // Scale and offset that take clip coordinates of the whole view to the window drawn here.
        // With W = 800, x0 = 200 and w = 100 they are 8 and 3, so pixel 250, at -0.375, lands at
        // 0, the window's middle.
        glUniform4f(u[U_uWindow], (float) W / (float) w, (float) H / (float) h, (float) (W - 2 * x0 - w) / (float) w,
                    (float) (H - 2 * y0 - h) / (float) h);
        glUniform2f(u[U_uNF], nearZ, farZ);
        glUniform1f(u[U_uTime], (float) std::fmod(pose.clock, 3600.0));
        glUniform1f(u[U_uPix], 0.5f / (float) H);
        float sx = (0.3f - pose.x) * aspect, sy = 0.1f - pose.y, sz = -1.2f;
        // At least 1.2 because of sz, so the division is always defined.
        const float sl = std::sqrt(sx * sx + sy * sy + sz * sz);
        glUniform3f(u[U_uSunDir], sx / sl, sy / sl, sz / sl);
        glUniform2f(u[U_uRow], (float) y0, (float) H);
        glUniform3f(u[U_uDawn], dawn[0], dawn[1], dawn[2]);
        setSkyColourUniforms(craftProgram);

        const auto& slot = craftSlots[(size_t) pose.kind];
        auto drawMesh = [&](const MeshRecord& m, const Mat3& turn, const std::array<float, 3>& move, bool secondPass) {
            glUniformMatrix3fv(u[U_uM], 1, GL_FALSE, turn.m.data());
            glUniform3f(u[U_uT], move[0], move[1], move[2]);
            glUniform4fv(u[U_uChanA], 8, m.chanA[0].data());
            glUniform4fv(u[U_uChanB], 8, m.chanB[0].data());
            glBindVertexArray(m.vertexArray);
            // The second pass starts behind the solid indices; the offset is in bytes, 4 per
            // index, so 300 solid indices start it at 1200.
            if (secondPass)
                glDrawElements(GL_TRIANGLES, m.indexCount - m.solidCount, GL_UNSIGNED_INT,
                               (const void*) (size_t) ((size_t) m.solidCount * 4));
            else
                glDrawElements(GL_TRIANGLES, m.indexCount, GL_UNSIGNED_INT, nullptr);
        };
        auto drawAll = [&](bool secondPass) {
            if (!secondPass || mesh->hasSecondPass)
                drawMesh(*mesh, M, T, secondPass);
            for (const auto& p : slot.props)
            {
                const auto& pm = meshes[(size_t) p.mesh];
                if (secondPass && !pm.hasSecondPass)
                    continue;
                // Whole turns are removed in double before the cast. At 40 turns a second and
                // clock 36000.01 the product is 1440000.4; a float there moves in steps of 0.125
                // turn, while the 0.4 left over stays exact enough for smooth motion.
                double turns = std::fmod((double) p.revPerSecond * pose.clock, 1.0);
                const float angle = (float) (2.0 * M_PI * turns);
                const Mat3 R = spinMatrix(p.ax, p.ay, p.az, angle);
                // The prop spins in its own space first; its place is given in body coordinates,
                // so it passes through M and T and follows the body.
                drawMesh(pm, M * R, add(M * std::array<float, 3>{p.x, p.y, p.z}, T), secondPass);
            }
        };
        glUniform4f(u[U_uLook], tone, pose.haze, pose.alpha, 0.0f);
        drawAll(false);
        // The second pass tests depth but does not write it, so its triangles do not hide one
        // another. GL_LEQUAL lets them pass at the depth the first pass laid down for the same
        // triangles.
        glDepthMask(GL_FALSE);
        glUniform4f(u[U_uLook], tone, pose.haze, pose.alpha, 1.0f);
        drawAll(true);
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);
    }
    else
    {
        const auto& u = uniforms[spriteProgram];
        glUseProgram(programs[spriteProgram]);
        // The quad has no vertex data, but a core profile still needs a vertex array bound to
        // draw.
        glBindVertexArray(emptyVertexArray);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, sprite->hull);
        glUniform1i(u[U_uHull], 0);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, sprite->glow);
        glUniform1i(u[U_uGlow], 1);
        glUniform4f(u[U_uQuad], pose.x * (float) W - (float) x0, pose.y * (float) H - (float) y0, hw, hh);
        glUniform2f(u[U_uTurn], std::cos(theta), std::sin(theta));
        glUniform2f(u[U_uPad], 0.24f, 0.12f);
        glUniform2f(u[U_uTarget], (float) w, (float) h);
        glUniform4f(u[U_uLook], tone, pose.haze, pose.far ? pose.alpha * 0.85f : pose.alpha,
                    (float) std::fmod(pose.clock, 3600.0));
        glUniform2f(u[U_uRow], (float) y0, (float) H);
        glUniform2f(u[U_uPx], (float) sprite->width, (float) sprite->height);
        float noz[16] = {};
        // At most four nozzles are sent. The fourth component is 1 for a filled entry and stays 0
        // for the rest, so one nozzle gives 1, 0, 0, 0.
        for (size_t i = 0; i < std::min<size_t>(4, sprite->nozzles.size()); ++i)
        {
            noz[i * 4 + 0] = sprite->nozzles[i].x;
            noz[i * 4 + 1] = sprite->nozzles[i].y;
            noz[i * 4 + 2] = sprite->nozzles[i].radius;
            noz[i * 4 + 3] = 1.0f;
        }
        glUniform4fv(u[U_uNoz], 4, noz);
        glUniform2f(u[U_uNozDir], sprite->exhaust[0], sprite->exhaust[1]);
        glUniform3f(u[U_uDawn], dawn[0], dawn[1], dawn[2]);
        setSkyColourUniforms(spriteProgram);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    glDisable(GL_BLEND);
    glUseProgram(0);
    // Resolves the samples into craftTexture, which a multisampled draw has not touched until now.
    // Source and destination are the same size, as such a blit requires.
    if (craftDrawFrameBuffer != craftResolveFrameBuffer)
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, craftDrawFrameBuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, craftResolveFrameBuffer);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }

    craftRect = {(float) x0 / (float) W, (float) y0 / (float) H, (float) w / (float) W, (float) h / (float) H};
    // The target is usually larger than the window, so this gives the part of the texture in use:
    // 100 x 50 in a 128 x 64 target is 0.78125 both ways.
    craftUv = {(float) w / (float) craftW, (float) h / (float) craftH};
    return true;
}
} // namespace quorvel::sky
