// Bit pattern expansion, Z and HZ addresses, level lattices and the guess of a pattern.
#include <string.h>

#include <algorithm>

#include "pelyx_internal.h"

// ---------------------------------------------------------------- pattern

int ExpandBitmaskPattern(const char* pattern, char* bitmask) {
  // Entries past maxh stay 0, which is axis 0, when the pattern has no group to repeat.
  memset(bitmask, 0, 512);
  const size_t length = strnlen(pattern, 511);
  const char* brace = (const char*)memchr(pattern, '{', length);
  // Entry 0 is the leading letter, so "V01{20}" gives maxh 2, and the group then fills entries 3,
  // 4, 5 and on with 2, 0, 2.
  const int maxh = (int)(brace ? brace - pattern : length) - 1;
  if (maxh < 0) return 0;
  bitmask[0] = pattern[0];
  for (int h = 1; h <= maxh; h++) bitmask[h] = (char)(pattern[h] - '0');
  if (!brace) return maxh;
  // The group's digits run up to "}" or the text's end; an empty group repeats nothing.
  const char* group = brace + 1;
  int g = 0;
  while (group + g < pattern + length && group[g] != '}') g++;
  if (!g) return maxh;
  for (int i = maxh + 1; i < 512; i++) bitmask[i] = (char)(group[(i - maxh - 1) % g] - '0');
  return maxh;
}

int SetBitmaskPattern(PelyxFile* file, const char* text) {
  if (strlen(text) > 511) return 0;
  strcpy(file->bitmask_pattern, text);
  return 1;
}

char* strrev(char* text) {
  // Null yields this shared, writable empty text, so callers can use the result without a test.
  static char empty[1] = "";
  if (!text) return empty;
  std::reverse(text, text + strlen(text));
  return text;
}

void GuessBitmaskPattern(char* out, PelyxPoint dims) {
  int extent[5], order[5];
  for (int a = 0; a < 5; a++) {
    extent[a] = PelyxGetPowerOf2(dims[a]);
    order[a] = a;
  }
  // Smallest extent first; the stable sort keeps axes of equal extent in increasing order.
  std::stable_sort(order, order + 5, [&](int a, int b) { return extent[a] < extent[b]; });
  out[0] = 'P';
  int n = 1;
  PelyxUint64 b = 1;
  for (int j = 0; j < 5; j++) {
    // b carries over from axis to axis: each round gives one digit to every axis not yet used up.
    // Digits come out finest first, so the final reversal puts the longest axis's extra bits in
    // front: extents 4 and 16 on axes 0 and 1, the rest 1, give "P110101".
    while (b < (PelyxUint64)extent[order[j]]) {
      int remaining[5], count = 0;
      for (int k = j; k < 5; k++) remaining[count++] = order[k];
      std::sort(remaining, remaining + count, [](int x, int y) { return x > y; });
      for (int k = 0; k < count && n < 511; k++) out[n++] = (char)('0' + remaining[k]);
      b <<= 1;
    }
  }
  out[n] = 0;
  strrev(out + 1);
}

// ---------------------------------------------------------------- addresses

// Both walks use entries maxh down to 1 only: coordinates or address bits beyond the
// lattice (and negative coordinates) are dropped, never read below entry 1.
PelyxAddress PelyxInterleave(const char* bitmask, int maxh, PelyxPoint p) {
  PelyxAddress z = 0;
  unsigned coordinate[5];
  // Unsigned, so that the right shifts bring in zeros and the early exit is reached for negative
  // coordinates too.
  for (int a = 0; a < 5; a++) coordinate[a] = (unsigned)p[a];
  for (int k = maxh, c = 0; k >= 1 && c < 64; k--, c++) {
    if (!(coordinate[0] | coordinate[1] | coordinate[2] | coordinate[3] | coordinate[4])) break;
    const int e = bitmask[k];
    z |= (PelyxAddress)(coordinate[e] & 1) << c;
    coordinate[e] >>= 1;
  }
  return z;
}

PelyxPoint PelyxDeinterleave(const char* bitmask, int maxh, PelyxAddress z) {
  PelyxPoint p = PelyxCreatePoint(0);
  int counter[5] = {0, 0, 0, 0, 0};
  for (int k = maxh; z && k >= 1; k--, z >>= 1) {
    const int e = bitmask[k];
    // Bits from 31 up would reach the sign; they are dropped but still counted.
    if (counter[e] < 31) p[e] |= (int)(z & 1) << counter[e];
    counter[e]++;
  }
  return p;
}

PelyxAddress PelyxHZAddress(const char* bitmask, int maxh, PelyxAddress z) {
  // The marker bit above the address keeps x nonzero, as the count of trailing zeros requires, and
  // records the level. With maxh 3, z = 2 becomes 1010, then 101 without its trailing zeros, then
  // 10: HZ address 2.
  PelyxAddress x = z | ((PelyxAddress)1 << maxh);
  x >>= __builtin_ctzll(x);
  return x >> 1;
}

PelyxAddress PelyxZAddress(const char* bitmask, int maxh, PelyxAddress hz) {
  const PelyxAddress top = (PelyxAddress)1 << maxh;
  // Undoes PelyxHZAddress: puts back the dropped 1, then shifts until a bit meets the marker's
  // place. The low 1 ensures that the loop ends. With maxh 3, hz = 2 gives 101, then 1010, and z =
  // 2.
  PelyxAddress c = 2 * hz + 1;
  while (!(c & top)) c <<= 1;
  return c & (top - 1);
}

PelyxAddress PelyxZStart(const char* bitmask, int maxh, int h) {
  // Level h holds the odd multiples of 2^(maxh - h); with maxh 3, level 2 runs from z = 2 to z =
  // 6. Level 0 is z = 0 alone.
  return h ? (PelyxAddress)1 << (maxh - h) : 0;
}

PelyxAddress PelyxZEnd(const char* bitmask, int maxh, int h) {
  return h ? ((PelyxAddress)1 << maxh) - ((PelyxAddress)1 << (maxh - h)) : 0;
}

PelyxAddress PelyxZBitmask(const char* bitmask, int maxh) {
  return (PelyxAddress)1 << maxh;
}

PelyxBox PelyxZBox(const char* bitmask, int maxh, int h) {
  if (!h) return PelyxCreateBox(PelyxCreatePoint(0), PelyxCreatePoint(0));
  return PelyxCreateBox(PelyxDeinterleave(bitmask, maxh, PelyxZStart(bitmask, maxh, h)),
                        PelyxDeinterleave(bitmask, maxh, PelyxZEnd(bitmask, maxh, h)));
}

PelyxPoint PelyxZDelta(const char* bitmask, int maxh, int h) {
  PelyxPoint delta = PelyxCreatePoint(1);
  if (!h) return delta;
  // Each level from the finest up to h doubles the spacing along its own axis.
  for (int level = maxh; level >= h; level--) delta[(int)bitmask[level]] <<= 1;
  return delta;
}

PelyxPoint PelyxZShift(const char* bitmask, int maxh, int h) {
  PelyxPoint delta = PelyxZDelta(bitmask, maxh, h), shift;
  for (int a = 0; a < 5; a++) shift[a] = PelyxGetLog2((PelyxAddress)delta[a]);
  return shift;
}

PelyxPoint PelyxGetShift(PelyxBox box, PelyxPoint nsamples) {
  PelyxPoint shift = PelyxCreatePoint(0);
  for (int a = 0; a < 5; a++) {
    // A single sample has no spacing, and would divide by zero below.
    if (nsamples[a] == 1) continue;
    const int quotient = (box.p2[a] - box.p1[a]) / (nsamples[a] - 1);
    shift[a] = quotient > 1 ? PelyxGetLog2((PelyxAddress)quotient) : 0;
  }
  return shift;
}

int PelyxGetBlockingH(PelyxAddress x) {
  // The level of an HZ address is its bit count: 0 is level 0, 1 is level 1, 2 and 3 are level 2,
  // 4 to 7 level 3.
  return x ? 64 - __builtin_clzll(x) : 0;
}

int PelyxGetLog2(PelyxAddress x) {
  // Rounds down; 0 also gives 0, since the builtin is undefined there.
  return x > 1 ? 63 - __builtin_clzll(x) : 0;
}
