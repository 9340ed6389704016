// Unpack networks: a breadth-first search over what the registers' places hold, then unpacks.
#include "pelyx_xmmnetwork.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace {

constexpr int kPlaces = 4;  // index bits of a byte within a register

// The original index bits at places element_bits to 3, as a number in base bits.
int KeyOf(const int* place_bit, int element_bits, int bits) {
  int key = 0;
  for (int q = kPlaces - 1; q >= element_bits; q--) key = key * bits + place_bit[q];
  return key;
}

// Unpacks elements of 2^k bytes with register bit r: the bit there goes to place k, places k to
// 2 move up, place 3 goes to r. place_bit[q] is the original bit at place q (registers' bits at
// places 4 and up).
void Step(int* place_bit, int r, int k) {
  const int out = place_bit[kPlaces - 1];
  for (int q = kPlaces - 1; q > k; q--) place_bit[q] = place_bit[q - 1];
  place_bit[k] = place_bit[r];
  place_bit[r] = out;
}

// The fewest steps from the start (place q holding bit q) to every state: a state is what places
// element_bits to 3 hold, the registers' bits being interchangeable. Each state reached keeps the
// state it came from and the bit and k of the step from there.
struct StepTree {
  static constexpr int kMostStates = 8 * 8 * 8 * 8;  // the most: one-byte samples
  int first;
  int16_t from[kMostStates];
  int8_t bit[kMostStates], k[kMostStates];
};

StepTree GrowStepTree(int bits, int element_bits) {
  StepTree tree;
  const int start_bit[kPlaces] = {0, 1, 2, 3};
  tree.first = KeyOf(start_bit, element_bits, bits);
  for (int key = 0; key < StepTree::kMostStates; key++) tree.from[key] = -1;
  tree.from[tree.first] = (int16_t)tree.first;
  int16_t queue[StepTree::kMostStates];
  int tail = 0;
  queue[tail++] = (int16_t)tree.first;
  for (int head = 0; head < tail; head++) {
    int place_bit[kPlaces], held = 0;
    for (int q = element_bits, key = queue[head]; q < kPlaces; q++, key /= bits) {
      place_bit[q] = key % bits;
      held |= 1 << place_bit[q];
    }
    for (int b = element_bits; b < bits; b++) {
      if (held >> b & 1) continue;
      for (int k = element_bits; k < kPlaces; k++) {
        // b in the first register bit's place; what place 3 holds goes there.
        int next[kPlaces + 1];
        memcpy(next, place_bit, sizeof(place_bit));
        next[kPlaces] = b;
        Step(next, kPlaces, k);
        const int key = KeyOf(next, element_bits, bits);
        if (tree.from[key] >= 0) continue;
        tree.from[key] = queue[head];
        tree.bit[key] = (int8_t)b;
        tree.k[key] = (int8_t)k;
        queue[tail++] = (int16_t)key;
      }
    }
  }
  return tree;
}

// Samples of 1, 2 and 4 bytes: groups of 2^8, 2^9 and 2^10 bytes.
const StepTree& StepTreeOf(int bits, int element_bits) {
  static const StepTree trees[3] = {GrowStepTree(8, 0), GrowStepTree(9, 1), GrowStepTree(10, 2)};
  return trees[bits - 8];
}

// One step on a group of 8 registers: those whose bit L is clear take the low halves' elements
// of their pair, interleaved; their partners the high halves'.
template <int K, int L>
inline void GroupStep(__m128i* r) {
  constexpr int b = 1 << L;
#pragma GCC unroll 8
  for (int i = 0; i < kXmmGroup; i++)
    if (!(i & b)) UnpackPair<K>(r[i], r[i | b], &r[i], &r[i | b]);
}

// A stretch's groups, group g's register i from in + load[8 g + i] to out + store[8 g + i].
void RunStretch(const XmmStretch& stretch, int units, const unsigned char* in,
                const int64_t* load, unsigned char* out, const int64_t* store) {
  for (int g = 0; g < units; g += kXmmGroup) {
    __m128i r[kXmmGroup];
#pragma GCC unroll 8
    for (int i = 0; i < kXmmGroup; i++)
      r[i] = _mm_loadu_si128((const __m128i*)(in + load[g + i]));
    for (int s = 0; s < stretch.steps; s++) {
      switch (stretch.op[s]) {
        case 0: GroupStep<0, 0>(r); break;
        case 1: GroupStep<0, 1>(r); break;
        case 2: GroupStep<0, 2>(r); break;
        case 3: GroupStep<1, 0>(r); break;
        case 4: GroupStep<1, 1>(r); break;
        case 5: GroupStep<1, 2>(r); break;
        case 6: GroupStep<2, 0>(r); break;
        case 7: GroupStep<2, 1>(r); break;
        case 8: GroupStep<2, 2>(r); break;
        case 9: GroupStep<3, 0>(r); break;
        case 10: GroupStep<3, 1>(r); break;
        default: GroupStep<3, 2>(r); break;
      }
    }
#pragma GCC unroll 8
    for (int i = 0; i < kXmmGroup; i++) _mm_storeu_si128((__m128i*)(out + store[g + i]), r[i]);
  }
}

// Cuts the steps (step s pairs registers by pair_bit[s], in elements of 2^element_bits[s]
// bytes) into stretches, each as long as it pairs registers by at most 3 bits; those bits,
// padded with the lowest others, tell a group's registers apart.
int CutStretches(const int* pair_bit, const int* element_bits, XmmNetwork* n) {
  int register_bits = 0;
  while ((1 << register_bits) < n->units) register_bits++;
  n->stretches = 0;
  int first = 0;
  do {
    int bits[3], count = 0, last = first;
    const auto held = [&](int bit) { return std::find(bits, bits + count, bit) != bits + count; };
    for (; last < n->steps; last++) {
      if (held(pair_bit[last])) continue;
      if (count == 3) break;
      bits[count++] = pair_bit[last];
    }
    for (int b = 0; count < 3; b++)
      if (!held(b)) bits[count++] = b;
    if (n->stretches == kXmmMostStretches) return 0;
    XmmStretch& stretch = n->stretch[n->stretches++];
    stretch.steps = last - first;
    for (int s = first; s < last; s++) {
      int place = 0;
      while (bits[place] != pair_bit[s]) place++;
      stretch.op[s - first] = (unsigned char)(3 * element_bits[s] + place);
    }
    // Group g, register i: the group's bits from i, the others from g.
    for (int u = 0; u < n->units; u++) {
      const int g = u / kXmmGroup, i = u % kXmmGroup;
      int unit = 0;
      for (int p = 0; p < 3; p++) unit |= ((i >> p) & 1) << bits[p];
      for (int b = 0, rest = 0; b < register_bits; b++) {
        if (held(b)) continue;
        unit |= ((g >> rest++) & 1) << b;
      }
      stretch.at[u] = 16 * unit;
    }
    first = last;
  } while (first < n->steps);
  return 1;
}

}  // namespace

int BuildXmmNetwork(int bits, int element_bits, const int* target, XmmNetwork* n) {
  n->units = 1 << (bits - kPlaces);
  int goal_bit[kPlaces];
  for (int p = 0; p < bits; p++)
    if (target[p] < kPlaces) goal_bit[target[p]] = p;
  const StepTree& tree = StepTreeOf(bits, element_bits);
  const int first = tree.first, goal = KeyOf(goal_bit, element_bits, bits);
  const int16_t* from = tree.from;
  const int8_t *step_bit = tree.bit, *step_k = tree.k;
  if (from[goal] < 0) return 0;
  int path[kXmmMostSteps], steps = 0;
  for (int key = goal; key != first; key = from[key]) {
    if (steps == kXmmMostSteps) return 0;
    path[steps++] = key;
  }
  // The steps from the start, with the registers' bits where they are.
  n->steps = steps;
  int place_bit[kPlaces + 8], pair_bit[kXmmMostSteps];
  int step_element_bits[kXmmMostSteps];
  for (int p = 0; p < bits; p++) place_bit[p] = p;
  for (int s = 0; s < steps; s++) {
    const int key = path[steps - 1 - s];
    int r = kPlaces;
    while (place_bit[r] != step_bit[key]) r++;
    pair_bit[s] = r - kPlaces;
    step_element_bits[s] = step_k[key];
    Step(place_bit, r, step_k[key]);
  }
  for (int j = 0; j < n->units; j++) {
    int unit = 0;
    for (int r = kPlaces; r < bits; r++)
      unit |= ((j >> (r - kPlaces)) & 1) << (target[place_bit[r]] - kPlaces);
    n->out_unit[j] = unit;
  }
  return CutStretches(pair_bit, step_element_bits, n);
}

void RouteXmmNetwork(const XmmNetwork& n, const PermuteSide& from, const PermuteSide& to,
                     XmmRoute* route) {
  const XmmStretch& first = n.stretch[0];
  const XmmStretch& last = n.stretch[n.stretches - 1];
  for (int u = 0; u < n.units; u++) {
    route->load[u] = from.at[first.at[u] / 16];
    route->store[u] = to.at[n.out_unit[last.at[u] / 16]];
  }
}

void ApplyXmmNetwork(const XmmNetwork& n, const XmmRoute& route, const unsigned char* in,
                     unsigned char* out) {
  if (n.stretches == 1) return RunStretch(n.stretch[0], n.units, in, route.load, out, route.store);
  // Stretches in between pass the registers through a buffer.
  alignas(16) unsigned char buffer[kPermuteBytes];
  const int last = n.stretches - 1;
  for (int s = 0; s <= last; s++) {
    const XmmStretch& stretch = n.stretch[s];
    RunStretch(stretch, n.units, s ? buffer : in, s ? stretch.at : route.load,
               s < last ? buffer : out, s < last ? stretch.at : route.store);
  }
}
