#pragma once
// tanhf with the algorithm and constants of the freely distributable libm
// that glibc's single-precision tanhf and expm1f come from: plain float
// arithmetic that gives the same bits wherever it is compiled without
// contraction. The Windows build fills the tanh lookup table with it, as the
// mingw-w64 runtime's own tanhf rounds 158 of the 2,049 entries differently
// from glibc's; the Linux build keeps the C library's.

namespace halvorine {

float portableExpm1f(float x);
float portableTanhf(float x);

// The function that builds the tanh lookup table on this platform.
float tableBuildTanhf(float x);

} // namespace halvorine
