#pragma once
// Small curves and random numbers shared by the record operations, the engine
// and the editor. The curves are pure; the random functions draw from a
// generator that each thread owns, so the audio thread and the message thread
// can draw at the same time without sharing state.

#include <cstdint>

namespace halvorine {

// Knob (0..1, already morphed) to an envelope length in samples at 44,100 Hz:
// 14 octaves from 86.5 samples to 1,417,216 samples (about 32 s).
float envelopeTimeCurve(float x);

// Cubic amount curve of the LFO and auto-pan amounts: 0.9 x^3.
float amountCurve(float x);

// 0..32767 from the calling thread's generator.
int32_t random15();

// random15() / 32768: 0 up to 32767/32768, never 1.
float randomFloat();

// Seeds the calling thread's generator. The processor constructor calls it
// with the current time; like the platform's srand it reaches the draws of
// the calling thread only. A thread that never seeds starts from a seed taken
// from the clock at its first draw.
void seedRandom(unsigned seed);

// The calling thread's generator state, as seedRandom takes it: a caller that
// takes a run of draws in another order (the voices rendered side by side)
// steps copies of it and hands the state after the run back to seedRandom.
// Tests seed with a fixed value before anything draws, so renders repeat.
uint32_t randomState();

} // namespace halvorine
