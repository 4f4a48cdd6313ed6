/*
 * Resets, edits and randomizes layer records in place. Edits enter through editPair, which picks
 * the value or the sense of a pair and either changes it alone or passes it to applyParamDelta,
 * which can carry the change to the same pair in every layer. The randomizers walk one table of
 * pair offsets and take their draws from a shared random sequence, so the order of the table and
 * of the statements decides which patch a seed gives.
 */
#include "core/RecordOps.h"

#include <cstddef>
#include <cstring>

#include "patch/SharedCurves.h"

namespace halvorine {

namespace {

// The pairs the randomizers touch, in record order, and how each scales its
// draw r: r * scale + offset. The pan pairs are left alone.
struct RandomRow
{
    // The pair's byte position inside CLayer; the constant added to a scaled draw is the field
    // add.
    uint16_t offset;
    float scale;
    float add;
};

constexpr float kRandomScale08 = 0.8f;

// Each row uses one draw per pass, so moving, adding or removing a row changes the result for
// every later draw. The ampGain row halves the draw and adds 0.5, so a draw of 0.5 becomes 0.75.
const RandomRow kRandomRows[] = {
    { offsetof(CLayer, lfo1Rate), 1.0f, 0.0f },     { offsetof(CLayer, lfo1Amt), 1.0f, 0.0f },
    { offsetof(CLayer, lfo2Rate), 1.0f, 0.0f },     { offsetof(CLayer, lfo2Amt), 1.0f, 0.0f },
    { offsetof(CLayer, modEnvAttack), 1.0f, 0.0f }, { offsetof(CLayer, modEnvDecay), 1.0f, 0.0f },
    { offsetof(CLayer, modEnvAmount), 1.0f, 0.0f }, { offsetof(CLayer, osc1FmAmt), 1.0f, 0.0f },
    { offsetof(CLayer, osc2Coarse), 1.0f, 0.0f },   { offsetof(CLayer, osc2Finetune), 1.0f, 0.0f },
    { offsetof(CLayer, oscPWidth), 1.0f, 0.0f },    { offsetof(CLayer, oscMix), 1.0f, 0.0f },
    { offsetof(CLayer, ampAttack), kRandomScale08, 0.0f },
    { offsetof(CLayer, ampDecay), 1.0f, 0.0f },     { offsetof(CLayer, ampSustain), 1.0f, 0.0f },
    { offsetof(CLayer, ampRelease), kRandomScale08, 0.0f },
    { offsetof(CLayer, ampGain), 0.5f, 0.5f },
    { offsetof(CLayer, filAttack), 1.0f, 0.0f },    { offsetof(CLayer, filDecay), 1.0f, 0.0f },
    { offsetof(CLayer, filSustain), 1.0f, 0.0f },   { offsetof(CLayer, filRelease), 1.0f, 0.0f },
    { offsetof(CLayer, filFreq), 1.0f, 0.0f },      { offsetof(CLayer, filResonance), 1.0f, 0.0f },
    { offsetof(CLayer, filEnvAmt), 1.0f, 0.0f },    { offsetof(CLayer, portTime), 1.0f, 0.0f },
    { offsetof(CLayer, dlyLevel), 1.0f, 0.0f },     { offsetof(CLayer, lDlyTime), 1.0f, 0.0f },
    { offsetof(CLayer, rDlyTime), 1.0f, 0.0f },
    { offsetof(CLayer, lDlyFdbck), kRandomScale08, 0.0f },
    { offsetof(CLayer, rDlyFdbck), kRandomScale08, 0.0f },
    { offsetof(CLayer, gatLevel), 1.0f, 0.0f },
};
static_assert(sizeof(kRandomRows) / sizeof(kRandomRows[0]) == 31, "the randomizers touch 31 pairs");

// The offset is not checked here: it must be the start of a CMorphParam within the layer, as the
// table rows and the inLayer test ensure.
CMorphParam& pairAt(CLayer& layer, uint16_t offset)
{
    return *reinterpret_cast<CMorphParam*>(reinterpret_cast<uint8_t*>(&layer) + offset);
}

// r * 1 + 0 is r exactly, so one formula serves every row.
float drawForRow(const RandomRow& row) { return randomFloat() * row.scale + row.add; }

// Takes one draw and keeps the remainder, so 17 with n = 5 gives 2; n must not be 0.
uint8_t drawMod(int n) { return uint8_t(random15() % n); }

float clampTo(float x, float lo, float hi)
{
    if (x < lo)
        x = lo;
    if (x > hi)
        x = hi;
    return x;
}

float& componentOf(CMorphParam& pair, int component) { return component == 0 ? pair.value : pair.sense; }

} // namespace

void resetLayerGate(CLayer& layer)
{
    std::memset(layer.gatePattern, 0, sizeof(layer.gatePattern));
    layer.gatLevel = { 0.0f, 0.0f };
}

// Each pair is assigned whole, so a sense left from earlier edits is cleared along with the value.
void resetLayerDelay(CLayer& layer)
{
    layer.dlyLevel = { 0.0f, 0.0f };
    layer.lDlyTime = { 0.15f, 0.0f };
    layer.rDlyTime = { 0.2f, 0.0f };
    layer.lDlyFdbck = { 0.25f, 0.0f };
    layer.rDlyFdbck = { 0.25f, 0.0f };
    layer.delayTopology = kDelayCrossFed;
    layer.delaySync = 1;
}

// Oscillator, filter, envelope, LFO and arpeggiator fields keep their contents.
void resetLayerEffects(CLayer& layer)
{
    resetLayerDelay(layer);
    resetLayerGate(layer);
    layer.panPosition = { 0.5f, 0.0f };
    layer.panLfoRate = { 0.5f, 0.0f };
    layer.panLfoPhase = 0.0f;
    layer.panSmoothed = 1.0f;
    layer.panSync = 1;
    layer.spare305 = 0;
    layer.layerFx = 0;
    layer.distortionType = kDistOff;
    layer.limiterOn = 0;
}

void clearParamSense(CMorphParam& pair) { pair.sense = 0.0f; }

// Adds delta to one component, limited to 0..1 for a value (component 0) and -1..1 for a sense.
// Without linking only this pair changes; with linking, Shift sets all layers to the same result,
// and otherwise all layers move by the same amount, keeping the differences between them.
void applyParamDelta(CProgram& program, CLayer& layer, CMorphParam& pair, float delta, bool linkLayers, int component,
                     bool shiftHeld)
{
    const float lo = component == 0 ? 0.0f : -1.0f;
    float& own = componentOf(pair, component);

    // Linking needs the pair's place inside its layer; a pair that is not
    // inside `layer` can only be edited alone.
    const std::ptrdiff_t offset = reinterpret_cast<uint8_t*>(&pair) - reinterpret_cast<uint8_t*>(&layer);
    const bool inLayer = offset >= 0 && offset + (std::ptrdiff_t) sizeof(CMorphParam) <= (std::ptrdiff_t) sizeof(CLayer);

    if (! linkLayers || ! inLayer)
    {
        own = clampTo(own + delta, lo, 1.0f);
        return;
    }

    // The edited pair is among these only when layer belongs to program, so callers must pass a
    // matching program and layer.
    float* linked[kNumLayers];
    for (int l = 0; l < kNumLayers; ++l)
        linked[l] = &componentOf(pairAt(program.layers[l], uint16_t(offset)), component);

    if (shiftHeld)
    {
        // Computed before the loop, because the loop also overwrites own. With own at 0.4 and a
        // delta of 0.1, every layer becomes 0.5 whatever it held.
        const float x = clampTo(own + delta, lo, 1.0f);
        for (float* v : linked)
            *v = x;
        return;
    }

    // Both start at the opposite end of the range, so the first in-range value replaces them or
    // equals them.
    float mx = lo;
    float mn = 1.0f;
    for (const float* v : linked)
    {
        if (*v > mx)
            mx = *v;
        if (*v < mn)
            mn = *v;
    }
    // The layer nearest the limit decides how far all may move: values 0.2, 0.5, 0.9 and 0.4 with
    // a delta of 0.3 get d = 0.1 and become 0.3, 0.6, 1.0 and 0.5.
    float d = delta;
    if (d > 1.0f - mx)
        d = 1.0f - mx;
    // With all stored values in range, at most one of the two limits changes d; both can apply
    // only when a record holds a value outside the range.
    if (d < lo - mn) // checked second, so it wins when both limits apply
        d = lo - mn;
    for (float* v : linked)
        *v += d;
}

void editPair(CProgram& program, CLayer& layer, CMorphParam& pair, float delta, bool linkLayers, bool senseMode,
              bool ctrlHeld, bool shiftHeld)
{
    if (! senseMode)
    {
        // With linking on, Ctrl has no effect in this mode and the value is edited in all layers.
        if (ctrlHeld && ! linkLayers)
            pair.sense = clampTo(pair.sense + delta, -1.0f, 1.0f);
        else
            applyParamDelta(program, layer, pair, delta, linkLayers, 0, shiftHeld);
    }
    else
    {
        // In sense mode Ctrl edits this layer's value alone, link or not.
        if (ctrlHeld)
            pair.value = clampTo(pair.value + delta, 0.0f, 1.0f);
        else
            applyParamDelta(program, layer, pair, delta, linkLayers, 1, shiftHeld);
    }
}

// Draws new senses only; the values and all switches stay. The senses use the same scale and add
// as the values.
void randomizeLayerMorph(CLayer& layer)
{
    for (const RandomRow& row : kRandomRows)
        pairAt(layer, row.offset).sense = drawForRow(row);
}

void randomizeLayer(CLayer& L)
{
    // Every draw in this exact order: a seed reproduces the patch.
    L.layerEnabled = drawMod(2);
    L.lfo1Wave = drawMod(5); // never the key-synced shapes
    L.lfo1Sync = 0;
    L.lfo1Dest = drawMod(5);
    L.arpOn = drawMod(2);
    // Drawn even when arpOn came out 0, so the number of draws does not depend on earlier results.
    L.arpMode = drawMod(5);
    L.lfo2Sync = 0;
    L.lfo2Dest = drawMod(3); // never "none"
    L.modEnvDest = drawMod(3);
    L.osc1Wave = drawMod(5);
    L.osc2Wave = drawMod(5);
    L.osc2KeyTrack = drawMod(2);
    L.oscFlags = drawMod(3); // sync or ring, never both
    L.filterType = drawMod(6); // never formant or phaser
    L.velToFilterEnv = drawMod(2);
    L.filterKeyTrack = drawMod(4);
    L.distortionType = drawMod(3);
    L.layerFx = drawMod(3); // chorus or phaser, never both
    L.voiceMode = drawMod(3);
    L.portaMode = drawMod(2);
    L.modWheelDest = drawMod(6);
    L.octave = drawMod(5);
    // All values are drawn before the first sense; merging the two loops would change the patch a
    // seed gives.
    for (const RandomRow& row : kRandomRows)
        pairAt(L, row.offset).value = drawForRow(row);
    for (const RandomRow& row : kRandomRows)
        pairAt(L, row.offset).sense = drawForRow(row);
    // Set without a draw. The pan fields, delaySync and limiterOn are not touched at all and keep
    // their contents.
    L.delayTopology = kDelayCrossFed;
    for (uint8_t& step : L.gatePattern)
        step = drawMod(2);
}

void randomizeProgram(CProgram& program)
{
    for (CLayer& layer : program.layers)
        randomizeLayer(layer);
    // Each layer's own draw may be 0, which could leave the whole program without an enabled
    // layer. Forcing the first one on after the loop leaves the draw sequence unchanged.
    program.layers[0].layerEnabled = 1;
}

} // namespace halvorine
