#include "engine/FastMath.h"
#include "engine/PortableTanh.h"

#include <cmath>

namespace halvorine {

float sineQuarterTable[kSineQuarterEntries];
float tanhTable[kTanhEntries];
uint32_t exp2MantissaTable[kExp2Entries];

uint32_t* buildExp2Table(uint32_t* table)
{
    for (int i = 0; i <= 256; ++i)
        table[i] = (uint32_t)((std::pow(2.0, i * 0.00390625) - 1.0) * 8388608.0);
    return table;
}

namespace {

// The single-precision pi rounded down by one unit, widened: the tables were
// always built from this value, and entry 512 still comes out as exactly 1.0.
constexpr double kTablePi = (double)3.1415925f;

struct LookupTableInit
{
    LookupTableInit()
    {
        for (int i = 0; i < kSineQuarterEntries; ++i)
            sineQuarterTable[i] = (float)std::sin(i * kTablePi / 1024.0);
        for (int i = 0; i < kTanhEntries; ++i)
            tanhTable[i] = tableBuildTanhf((float)i * 8.0f / 2048.0f);
        buildExp2Table(exp2MantissaTable);
    }
};

// Built during static initialisation, in the order sine, tanh, exponent.
// Every user reaches the tables through the inline lookups, which pull this
// object file (and so this initialiser) into any program that links them.
const LookupTableInit lookupTableInit;

} // namespace
} // namespace halvorine
