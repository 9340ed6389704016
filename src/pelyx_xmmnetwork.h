// Bit permutations of the bytes of a group (up to 1024) by SSE2 unpacks alone, which every
// x86-64 processor has: the group's units (16 bytes) in registers, each step an unpack of the
// pairs of registers that one register bit tells apart.
#ifndef PELYX_XMMNETWORK_H
#define PELYX_XMMNETWORK_H

#include <emmintrin.h>

#include "pelyx_permute.h"

// The unpacks of elements of 2^K bytes (K 0 to 3): *low interleaves the low halves of a and b,
// element by element, *high their high halves.
template <int K>
inline void UnpackPair(__m128i a, __m128i b, __m128i* low, __m128i* high) {
  if constexpr (K == 0) {
    const __m128i l = _mm_unpacklo_epi8(a, b);
    *high = _mm_unpackhi_epi8(a, b), *low = l;
  } else if constexpr (K == 1) {
    const __m128i l = _mm_unpacklo_epi16(a, b);
    *high = _mm_unpackhi_epi16(a, b), *low = l;
  } else if constexpr (K == 2) {
    const __m128i l = _mm_unpacklo_epi32(a, b);
    *high = _mm_unpackhi_epi32(a, b), *low = l;
  } else {
    const __m128i l = _mm_unpacklo_epi64(a, b);
    *high = _mm_unpackhi_epi64(a, b), *low = l;
  }
}

// A step that unpacks elements of 2^k bytes with register bit r takes r's bit to place k of the
// bytes' index in the register, moves places k to 2 up by one and place 3 out to r.
//
// The steps run in stretches that pair registers by at most three bits: a stretch moves groups
// of 8 registers, which it keeps in registers from its first step to its last.
constexpr int kXmmMostSteps = 8;
constexpr int kXmmMostStretches = 4;
constexpr int kXmmGroup = 8;

struct XmmStretch {
  int steps;
  unsigned char op[kXmmMostSteps];  // per step: 3 k + the pair bit's place among the group's
  // The registers, group by group, as their places in a buffer of them: 16 times the index.
  int64_t at[kPermuteUnits];
};

// A network without steps is one stretch without steps.
struct XmmNetwork {
  int units;
  int steps;
  int out_unit[kPermuteUnits];  // the output's unit that register j holds at the end
  int stretches;
  XmmStretch stretch[kXmmMostStretches];
};

// The permutation of 2^bits bytes (bits 8 to 10) that moves bit p of a byte's index to bit
// target[p]; bits below element_bits (0, 1 or 2) stay where they are, and no step splits them.
// Register j starts with the input's unit j. The fewest steps that do it; 0 when that takes
// more than kXmmMostSteps steps or kXmmMostStretches stretches.
int BuildXmmNetwork(int bits, int element_bits, const int* target, XmmNetwork* network);

// A network's units resolved against the layouts of its two sides: the first stretch's register
// i is loaded from load[i] bytes from the input's base, the last stretch's register i is stored
// at store[i] from the output's.
struct XmmRoute {
  int64_t load[kPermuteUnits], store[kPermuteUnits];
};
void RouteXmmNetwork(const XmmNetwork& network, const PermuteSide& from, const PermuteSide& to,
                     XmmRoute* route);
void ApplyXmmNetwork(const XmmNetwork& network, const XmmRoute& route, const unsigned char* in,
                     unsigned char* out);

#endif
