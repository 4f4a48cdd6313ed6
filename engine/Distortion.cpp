/*
 * Distorts a voice sample through a stateless curve, either directly or between two low-pass
 * cascades at the doubled rate. Both cascades use the same coefficients but keep separate state,
 * which advances only on the oversampled path. One object therefore serves one continuous signal,
 * fed in time order.
 */
#include "engine/Distortion.h"

#include <cmath>

#include "patch/ProcessSettings.h"
#include "engine/FastMath.h"

namespace halvorine {

// Each row passes a constant level unchanged: in the first, b0 + b1 + b2 and 1 - fb1 - fb2 are
// both about 0.3808.
const float kDistortionRows[3][kBiquadRowSize] = {
    { 0.10123333f, 0.17833292f, 0.10123333f, 0.881616f, -0.26241556f, 0.0f },
    { 0.31715098f, 0.25590208f, 0.31715098f, 0.65957814f, -0.54978222f, 0.0f },
    { 0.57823688f, 0.19072722f, 0.57823688f, 0.50818837f, -0.85538936f, 0.0f },
};

CDistortion::CDistortion()
{
    up1.setCoefficients(kDistortionRows[0]);
    up2.setCoefficients(kDistortionRows[1]);
    up3.setCoefficients(kDistortionRows[2]);
    down1.setCoefficients(kDistortionRows[0]);
    down2.setCoefficients(kDistortionRows[1]);
    down3.setCoefficients(kDistortionRows[2]);
}

float CDistortion::shape(float x, uint8_t type)
{
    switch (type)
    {
    case kDistNegativeHalf:
        return x < 0.0f ? 0.5f * tableTanh(12.0f * x) : x;
    case kDistBothHalves:
        return 0.5f * tableTanh(12.0f * x);
    case kDistPositiveFolded:
        // The negative side folds instead of saturating: it reaches -0.5 near x = -0.131, then
        // swings back towards zero.
        return x < 0.0f ? 0.5f * std::sin(12.0f * x) : 0.5f * tableTanh(12.0f * x);
    default:
        return x;
    }
}

float CDistortion::process(float x, uint8_t type)
{
    return process(x, type, processSettings().hqDistortion.load(std::memory_order_relaxed) != 0);
}

float CDistortion::processOversampled(float x, uint8_t type)
{
    // The stuffed zero halves the level; the factor 2 restores it.
    const float a0 = up1.tick(2.0f * x);
    // Each section must take the earlier sample before the later one, because tick() moves its
    // state on.
    const float a1 = up1.tick(0.0f);
    const float b0 = up2.tick(a0);
    const float b1 = up2.tick(a1);
    const float c0 = up3.tick(b0);
    const float c1 = up3.tick(b1);
    const float s0 = shape(c0, type);
    const float s1 = shape(c1, type);
    const float d0 = down1.tick(s0);
    const float d1 = down1.tick(s1);
    const float e0 = down2.tick(d0);
    const float e1 = down2.tick(d1);
    const float r0 = down3.tick(e0);
    down3.tick(e1); // the decimated-away sample still has to pass through the state
    return r0;
}

} // namespace halvorine
