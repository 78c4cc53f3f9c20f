/*
 * Turns two craft file formats held in memory, a binary mesh and a line-based notes text, into
 * plain structs. The mesh path checks the header, then the sizes, then every index, and fills its
 * result only once all of them pass, so a refused block gives the untouched default. The notes
 * path cuts the text into lines and each line into tokens, skips what it does not know and starts
 * from the defaults of CraftNotes. Tokens are views into the caller's text, so whatever outlives
 * the parse is copied out.
 */
#include "sky/CraftMesh.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvel::sky
{
namespace
{
// Assembles the value byte by byte, lowest byte first, so neither the host's byte order nor the
// pointer's alignment matters. The caller must have checked that four bytes are there.
std::uint32_t readU32(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

float readF32(const std::uint8_t* p) noexcept
{
    const std::uint32_t bits = readU32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A token as a float, independent of the process's locale; what does not
// start with a number gives 0, a value beyond a float's range its infinity.
float readFloat(std::string_view token) noexcept
{
    // from_chars takes a leading minus but no plus, so "+1.5" would otherwise read as 0.
    if (!token.empty() && token.front() == '+')
        token.remove_prefix(1);
    double d = 0.0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
    if (ec == std::errc::invalid_argument)
        return 0.0f;
    if (ec == std::errc::result_out_of_range)
    {
        // On a range error from_chars leaves d unset but still reports where the number ends. The
        // exponent's sign then tells the cases apart: "1e-999" becomes 0, "-1e999" negative
        // infinity.
        const std::string_view read(token.data(), static_cast<std::size_t>(end - token.data()));
        const auto e = read.find_first_of("eE");
        if (e != std::string_view::npos && e + 1 < read.size() && read[e + 1] == '-')
            return 0.0f;
        return read.front() == '-' ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    // A double such as 1e39 is finite but too large for a float, and converting it directly is
    // undefined, so infinity is chosen by hand.
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
        return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Splits at runs of blanks and never yields an empty token. The '\r' counts as blank, so lines
// with CRLF endings parse alike.
std::vector<std::string_view> tokens(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (i < line.size())
    {
        while (i < line.size() && blank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !blank(line[i]))
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Expects at least three tokens, which parseCraftNotes ensures. The token at 2 is not read; key
// and value pairs start at 3. A second line for the same channel replaces both of its rows
// completely.
void readChannel(const std::vector<std::string_view>& t, CraftNotes& notes)
{
    const float c = readFloat(t[1]);
    // Written as a negated range test so that NaN fails it too. It must come before the cast,
    // which truncates: 2.7 selects channel 2.
    if (!(c >= 0.0f && c < static_cast<float>(CraftNotes::channelCount)))
        return;
    const auto channel = static_cast<std::size_t>(c);

    struct Value
    {
        bool present = false;
        float v = 0.0f;
    };
    Value amp, period, wave, bulge, lift, gulp, radius;
    // Stopping at k + 1 drops a last key without a value. Unknown keys are skipped along with
    // their value, and a repeated key keeps its last one.
    for (std::size_t k = 3; k + 1 < t.size(); k += 2)
    {
        const std::string_view key = t[k];
        const Value value{true, readFloat(t[k + 1])};
        if (key == "amp")
            amp = value;
        else if (key == "period")
            period = value;
        else if (key == "wave")
            wave = value;
        else if (key == "bulge")
            bulge = value;
        else if (key == "lift")
            lift = value;
        else if (key == "gulp")
            gulp = value;
        else if (key == "radius")
            radius = value;
    }
    const auto finite = [](const Value& v) { return v.present && std::isfinite(v.v); };
    const auto orZero = [&](const Value& v) { return finite(v) ? v.v : 0.0f; };
    // Missing, non-finite and zero values all take the fallback, so a stored period or gulp is
    // never 0. The fallbacks 10 and 3 match the CraftNotes constructor.
    const auto nonZeroOr = [&](const Value& v, float fallback) { return finite(v) && v.v != 0.0f ? v.v : fallback; };

    float extra = 0.0f;
    // Bulge and lift share one slot: a non-zero bulge wins, and a bulge of 0 lets lift through.
    if (finite(bulge) && bulge.v != 0.0f)
        extra = bulge.v;
    else if (finite(lift))
        extra = lift.v;

    notes.chanA[channel] = {orZero(amp), nonZeroOr(period, 10.0f), orZero(wave), extra};
    notes.chanB[channel] = {nonZeroOr(gulp, 3.0f), orZero(radius), 0.0f, 0.0f};
}
} // namespace

CraftMesh parseMesh(const std::uint8_t* data, std::size_t size)
{
    CraftMesh mesh;
    static constexpr char magic[] = "CBMESH1";
    // The header is 16 bytes, with the counts at 8 and 12, so this length test must pass before
    // they are read.
    if (data == nullptr || size < 16 || std::memcmp(data, magic, 7) != 0)
        return mesh;

    const std::uint32_t vertexCount = readU32(data + 8);
    const std::uint32_t indexCount = readU32(data + 12);
    // In 64 bits: the counts come from the file, and 40 x a 32-bit count
    // overflows 32-bit arithmetic into a small, plausible size.
    const std::uint64_t vertexBytes = static_cast<std::uint64_t>(vertexCount) * CraftMesh::vertexBytes;
    const std::uint64_t indexBytes = static_cast<std::uint64_t>(indexCount) * 4u;
    // Three vertices and three indices need 16 + 120 + 12 = 148 bytes. A longer block is accepted
    // and its tail ignored.
    if (static_cast<std::uint64_t>(size) < 16u + vertexBytes + indexBytes)
        return mesh;
    // A partial last triangle would leave the index list unreadable as triangles.
    if (indexCount % 3 != 0)
        return mesh;

    const std::uint8_t* v = data + 16;
    const std::uint8_t* ix = v + vertexBytes;
    std::vector<std::uint32_t> indices(indexCount);
    for (std::uint32_t i = 0; i < indexCount; ++i)
    {
        indices[i] = readU32(ix + 4u * i);
        // Checked before anything is stored in the mesh, so a bad index still returns the empty
        // default.
        if (indices[i] >= vertexCount)
            return mesh;
    }

    for (std::uint32_t i = 0; i < vertexCount; ++i)
    {
        const std::uint8_t* p = v + static_cast<std::size_t>(i) * CraftMesh::vertexBytes;
        for (int a = 0; a < 3; ++a)
        {
            const float x = readF32(p + 4 * a);
            // fmin and fmax pass over a NaN coordinate instead of letting it spread into the
            // bounds. A mesh without vertices keeps its inverted starting bounds.
            mesh.min[a] = std::fmin(mesh.min[a], x);
            mesh.max[a] = std::fmax(mesh.max[a], x);
        }
    }
    mesh.vertexCount = vertexCount;
    mesh.indexCount = indexCount;
    mesh.vertices.assign(v, v + vertexBytes);
    mesh.indices = std::move(indices);
    mesh.valid = true;
    return mesh;
}

CraftMesh parseMesh(const std::vector<std::uint8_t>& bytes)
{
    return parseMesh(bytes.data(), bytes.size());
}

CraftNotes parseCraftNotes(std::string_view text)
{
    CraftNotes notes;
    while (!text.empty())
    {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a newline is still read: find gives npos, the line takes the rest,
        // and the empty view ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        const auto t = tokens(line);
        if (t.empty())
            continue;
        // A spin needs its file name and seven numbers. A shorter line is ignored, and tokens
        // beyond the ninth are not read.
        if (t[0] == "spin" && t.size() >= 9)
        {
            Spin s;
            s.file = std::string(t[1]);
            s.x = readFloat(t[2]);
            s.y = readFloat(t[3]);
            s.z = readFloat(t[4]);
            s.ax = readFloat(t[5]);
            s.ay = readFloat(t[6]);
            s.az = readFloat(t[7]);
            s.revPerSecond = readFloat(t[8]);
            notes.spins.push_back(std::move(s));
        }
        else if (t[0] == "channel" && t.size() >= 3)
        {
            readChannel(t, notes);
        }
    }
    return notes;
}
} // namespace quorvel::sky
