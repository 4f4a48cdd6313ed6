#include "engine/FastMath.h"
#include "engine/PortableTanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace halvorine;

// The Windows build fills the tanh table with the portable tanhf so that it
// holds the Linux build's table. That holds while the portable one gives
// glibc's bits: at every table argument, and across the whole float range
// (a coarse sweep, both signs, the special values included).
TEST(PortableTanh, EqualsTheLibraryAtEveryTableArgument)
{
    for (int i = 0; i < kTanhEntries; ++i)
    {
        const float x = (float) i * 8.0f / 2048.0f;
        ASSERT_EQ(floatToBits(portableTanhf(x)), floatToBits(tanhf(x))) << "entry " << i;
    }
    EXPECT_EQ(floatToBits(portableTanhf(8.0f)), floatToBits(tanhf(8.0f)));
}

TEST(PortableTanh, EqualsTheLibraryAcrossTheRange)
{
    int differ = 0;
    for (uint32_t b = 0; b < 0x7F800000u; b += 4099)
    {
        for (uint32_t sign : { 0u, 0x80000000u })
        {
            const float x = bitsToFloat(b | sign);
            differ += floatToBits(portableTanhf(x)) != floatToBits(tanhf(x));
            differ += floatToBits(portableExpm1f(x)) != floatToBits(expm1f(x));
        }
    }
    EXPECT_EQ(differ, 0);
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(portableTanhf(inf), 1.0f);
    EXPECT_EQ(portableTanhf(-inf), -1.0f);
    EXPECT_TRUE(std::isnan(portableTanhf(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(portableExpm1f(-inf), -1.0f);
    EXPECT_EQ(portableExpm1f(inf), inf);
}
