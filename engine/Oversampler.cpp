#include "engine/Oversampler.h"

#include "engine/AlignedBuffer.h"

namespace halvorine {

namespace {

// Rows b0, b1, b2, fb1, fb2 and an unread sixth value. Every section has unit
// gain at 0 Hz, so a constant passes the cascade unchanged.
const float kDecimationRows[COversampler::kNumSections][kBiquadRowSize] = {
    { 0.07918577f, 0.14642897f, 0.07918577f, 0.9995846f, -0.30438513f, 0.0f },
    { 0.2453591f, 0.2701692f, 0.2453591f, 0.74891144f, -0.5097988f, 0.0f },
    { 0.49026388f, 0.265128f, 0.49026388f, 0.49469137f, -0.74034715f, 0.0f },
    { 0.67309904f, 0.20456076f, 0.67309904f, 0.36893344f, -0.91969234f, 0.0f },
};

const float kInterpolationRows[COversampler::kNumSections][kBiquadRowSize] = {
    { 0.07595242f, 0.13603663f, 0.07595242f, 1.0315722f, -0.31951365f, 0.0f },
    { 0.2494378f, 0.21401681f, 0.2494378f, 0.81704235f, -0.52993476f, 0.0f },
    { 0.5108631f, 0.13126467f, 0.5108631f, 0.6054255f, -0.75841635f, 0.0f },
    { 0.7007037f, 0.017873634f, 0.7007037f, 0.5078665f, -0.9271475f, 0.0f },
};

// The four sections of both channels, in place over n samples: what
// processBlock of each section in turn does, as a software pipeline. In step
// t section k takes sample t - k, which section k - 1 finished in the step
// before, so each section still filters its own input in order, bit for bit,
// while the eight recursions of a step are independent and overlap instead
// of one section waiting on its own previous sample all through the buffer.
void runCascades(CBiquadFPU* left, CBiquadFPU* right, float* l, float* r, int n)
{
    constexpr int K = COversampler::kNumSections;
    struct Section
    {
        float b0, b1, b2, fb1, fb2, x1, x2, y1, y2;
    };
    Section s[2][K];
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < K; ++k)
        {
            const CBiquadFPU& q = c == 0 ? left[k] : right[k];
            s[c][k] = { q.b0, q.b1, q.b2, q.fb1, q.fb2, q.x1, q.x2, q.y1, q.y2 };
        }
    float* const buffers[2] = { l, r };
    for (int t = 0; t < n + K - 1; ++t)
    {
        for (int k = 0; k < K; ++k)
        {
            const int i = t - k;
            if (i < 0 || i >= n)
                continue;
            for (int c = 0; c < 2; ++c)
            {
                Section& q = s[c][k];
                const float x = buffers[c][i];
                const float y =
                    CBiquadFPU::flushToZero(q.b1 * q.x1 + q.b0 * x + q.b2 * q.x2 + q.fb1 * q.y1 + q.fb2 * q.y2);
                q.x2 = q.x1;
                q.x1 = x;
                q.y2 = q.y1;
                q.y1 = y;
                buffers[c][i] = y;
            }
        }
    }
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < K; ++k)
        {
            CBiquadFPU& q = c == 0 ? left[k] : right[k];
            q.x1 = s[c][k].x1;
            q.x2 = s[c][k].x2;
            q.y1 = s[c][k].y1;
            q.y2 = s[c][k].y2;
        }
}

} // namespace

COversampler::COversampler()
{
    setMode(kModeDecimate);
}

COversampler::~COversampler()
{
    freeAlignedBuffer(bufferLeft);
    freeAlignedBuffer(bufferRight);
}

bool COversampler::setBufferSize(int m)
{
    freeAlignedBuffer(bufferLeft);
    freeAlignedBuffer(bufferRight);
    bufferLeft = nullptr;
    bufferRight = nullptr;
    capacity = 0;
    if (m <= 0)
        return true;
    float* l = allocateAlignedBuffer((size_t)m);
    float* r = allocateAlignedBuffer((size_t)m);
    if (l == nullptr || r == nullptr)
    {
        freeAlignedBuffer(l);
        freeAlignedBuffer(r);
        return false;
    }
    bufferLeft = l;
    bufferRight = r;
    capacity = m;
    return true;
}

void COversampler::setMode(int k)
{
    if (k == mode)
        return;
    const float (*rows)[kBiquadRowSize] = (k == kModeDecimate) ? kDecimationRows : kInterpolationRows;
    for (int r = 0; r < kNumSections; ++r)
    {
        sectionsLeft[r].setCoefficients(rows[r]);
        sectionsRight[r].setCoefficients(rows[r]);
    }
    for (int r = 0; r < kNumSections; ++r)
    {
        sectionsLeft[r].reset();
        sectionsRight[r].reset();
    }
    mode = k;
}

void COversampler::process(float* left, float* right, int n)
{
    if (n <= 0)
        return;
    if (mode == kModeInterpolate)
    {
        const int half = n / 2;
        for (int i = 0; i < half; ++i)
        {
            left[2 * i] = bufferLeft[i];
            left[2 * i + 1] = 0.0f;
            right[2 * i] = bufferRight[i];
            right[2 * i + 1] = 0.0f;
        }
        // An odd stretch has no rendered sample for its last place: it enters
        // the filters as silence. No gain of 2 after the stuffing, so this
        // mode plays 6 dB below the others.
        if (n & 1)
        {
            left[n - 1] = 0.0f;
            right[n - 1] = 0.0f;
        }
        runCascades(sectionsLeft, sectionsRight, left, right, n);
    }
    else
    {
        runCascades(sectionsLeft, sectionsRight, bufferLeft, bufferRight, 2 * n);
        for (int i = 0; i < n; ++i)
        {
            left[i] = bufferLeft[2 * i];
            right[i] = bufferRight[2 * i];
        }
    }
}

} // namespace halvorine
