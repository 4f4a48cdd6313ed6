#pragma once
// Calls a careful host never makes, sent by the render host on request to show
// that a plug-in survives them and loses nothing it should keep.

#include "tools/VstHost.h"

namespace halvorine {

class CHostProbe
{
public:
    // The key and velocity of the one good event that the broken lists carry.
    static constexpr int kGoodKey = 60;
    static constexpr int kGoodVelocity = 100;

    // Null pointers where an opcode needs one (capability query, pin
    // properties, program name, editor rectangle, chunk), then event lists
    // that are broken as a whole (no list, a negative count) or hold broken
    // events (null entries, byteSize too small, sysex without data or with a
    // size of 0 or less) around one good note-on of kGoodKey on channel 1 at
    // the coming block's first sample. Call it after resume, before the block.
    static void sendMalformedCalls(CVstHost& host);
};

} // namespace halvorine
