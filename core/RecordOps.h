#pragma once
// Editor operations on the patch records beyond plain field writes: partial
// resets of a layer, the knob edit of a pair (alone or linked across the four
// layers), and the randomizers. They keep no state and post nothing; the
// caller holds the processor's callback lock around them (see CHalvorine.h).

#include "patch/PatchRecords.h"

namespace halvorine {

void resetLayerGate(CLayer& layer);
void resetLayerDelay(CLayer& layer);
// Delay and gate reset, then the pan, effect, distortion and limiter fields.
// panLfoAmt is kept.
void resetLayerEffects(CLayer& layer);

void clearParamSense(CMorphParam& pair);

// Moves component 0 (value, 0..1) or 1 (sense, -1..1) of `pair`, a pair of
// `layer` inside `program`. Linked, the same field moves in all four layers:
// with Shift to the edited layer's new value, without it by one shared delta
// that stops when the first of the four meets a bound.
void applyParamDelta(CProgram& program, CLayer& layer, CMorphParam& pair, float delta, bool linkLayers, int component,
                     bool shiftHeld);

// The knob edit with the sense mode and Ctrl already decoded: `senseMode`
// nonzero makes knobs edit senses; Ctrl inverts that for this one edit.
void editPair(CProgram& program, CLayer& layer, CMorphParam& pair, float delta, bool linkLayers, bool senseMode,
              bool ctrlHeld, bool shiftHeld);

// The randomizers draw from random15/randomFloat in a fixed order, so a seed
// gives the same patch every time.
void randomizeLayerMorph(CLayer& layer);
void randomizeLayer(CLayer& layer);
void randomizeProgram(CProgram& program);

} // namespace halvorine
