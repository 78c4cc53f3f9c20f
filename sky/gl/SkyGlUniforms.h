/*
 * Pairs an integer index with the GLSL name of each uniform, so that a location found by name can
 * afterwards be reached by number. The enum and the string table are parallel lists, joined only
 * by position. Adding, moving or removing a uniform therefore means the same edit at the same
 * place in both. Several uniforms pack unrelated values into one vector, and a few are read
 * differently from program to program.
 */
#pragma once

// Every uniform the sky's programs use; each program looks up the whole list
// once per build, and the ones it lacks stay at -1 (setting those does nothing).

namespace quorvel::sky
{
// The enum is unscoped so that its values convert to int and can index arrays directly.
enum SkyUniform : int
{
    U_uNoise,
    U_uSunAt,
    U_uDawn,
    U_uSkyRose,
    U_uSkyDawn,
    U_uSunGlow,
    U_uAspect,
    U_uTexel,
    // Sideways travel per cloud layer: x moves the veils, y the towers and z the bank. The tops
    // pass and the cloud pass must get the same y and z, or the stored columns no longer line up.
    U_uDrift,
    U_uPhase,
    // x and y set how high and how full the clouds grow, z is the height around which the first
    // voice's tint fades out, and w clears the clouds around the planet. At w = 1 they are gone
    // within 1.4 planet radii of its centre and back to full at 2.8.
    U_uShape,
    U_uLight,
    // xy is the centre and z the radius, in units where the sky is 1 high and uAspect wide. Both
    // cloud and composite code divide by z, so it must not be zero.
    U_uPlanet,
    U_uTintA,
    U_uTintB,
    U_uTintTop,
    U_uVoices,
    // x is the strength, and zero skips the flash; yz is its centre and w its spread, which is a
    // divisor and must not be zero while x is above zero.
    U_uFlash,
    U_uFlashTint,
    U_uTops,
    U_uTopsOn,
    // x is rounded to a whole number and read differently by two blocks. In the clouds 0 draws all
    // layers, 1 the veils, 2 the towers and 3 the bank; in the composite 2 leaves out the planet
    // and rings and 3 leaves out the clouds. y raises the sun's position for the cloud lighting
    // alone.
    U_uBake,
    U_uClouds,
    U_uOrigin,
    U_uSize,
    U_uRingN,
    U_uSun,
    // A vec4 in the composite but a single float in the craft's vertex code, so the call that sets
    // it must match the program in use.
    U_uTime,
    U_uMix,
    U_uVoice,
    U_uCraft,
    // xy is the lower corner and zw the size, as fractions of the sky. A width of zero or less
    // skips the craft, which also keeps the division by zw from running.
    U_uCraftRect,
    U_uCraftUv,
    U_uM,
    U_uT,
    U_uTan,
    U_uWindow,
    U_uNF,
    // An array of eight vec4, one per motion channel, as is uChanB; the name without an index
    // gives the location of the first element.
    U_uChanA,
    U_uChanB,
    U_uPix,
    U_uSunDir,
    // x is the tone, y the haze and z the fade in both craft and sprite, but w picks the pass in
    // the craft's code and is the clock in the sprite's.
    U_uLook,
    // Turns a fragment's row into a sky height as (row + x) / y, so the haze takes the sky's
    // colour at that height. With x = 100 and y = 800, row 300 gives 0.5.
    U_uRow,
    U_uQuad,
    U_uTurn,
    U_uPad,
    U_uTarget,
    U_uHull,
    U_uGlow,
    U_uPx,
    // Four vec4: xy is the nozzle's place in uPx units counted down from the top, z its radius,
    // and w below 0.5 switches it off.
    U_uNoz,
    U_uNozDir,
    // Must stay last, since its value is the number of entries above it: uNoise is 0 and uNozDir
    // is 52, which makes it 53.
    uniformNameCount
};

// The order has to follow the enum exactly, and the compiler does not check that. A swapped pair
// would feed values to the wrong uniform, and a missing string would leave a null pointer at the
// end, because the array's size is fixed by the count and not by the list.
inline constexpr const char* uniformNames[uniformNameCount] = {
    "uNoise", "uSunAt", "uDawn", "uSkyRose", "uSkyDawn", "uSunGlow", "uAspect", "uTexel", "uDrift", "uPhase", "uShape", "uLight", "uPlanet", "uTintA", "uTintB", "uTintTop", "uVoices", "uFlash", "uFlashTint", "uTops", "uTopsOn", "uBake", "uClouds", "uOrigin", "uSize", "uRingN", "uSun", "uTime", "uMix", "uVoice", "uCraft", "uCraftRect", "uCraftUv", "uM", "uT", "uTan", "uWindow", "uNF", "uChanA", "uChanB", "uPix", "uSunDir", "uLook", "uRow", "uQuad", "uTurn", "uPad", "uTarget", "uHull", "uGlow", "uPx", "uNoz", "uNozDir",
};

// With 53 names in use, 11 more fit before this stops the build; past that, the per-program
// storage and this limit have to grow together.
static_assert(uniformNameCount <= 64, "SkyGl keeps 64 locations a program");
} // namespace quorvel::sky
