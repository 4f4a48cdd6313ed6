// The four-lane kernel: SSE2, which every x86-64 CPU runs. A group of five
// to eight voices goes through it in two calls, the first four voices first,
// which adds them into the output in the same order.
#define HALVORINE_LANES 4
#define HALVORINE_LANE_NAMESPACE lanes4
#include "engine/VoiceLanesKernel.h"

namespace halvorine::detail {

void renderVoiceLanes4(const VoiceLaneJob& job)
{
    VoiceLaneJob part = job;
    for (int first = 0; first < job.count; first += 4)
    {
        part.voices = job.voices + first;
        part.slices = job.slices + first;
        part.randomStarts = job.randomStarts != nullptr ? job.randomStarts + first : nullptr;
        part.count = job.count - first < 4 ? job.count - first : 4;
        lanes4::renderLanes(part);
    }
}

} // namespace halvorine::detail
