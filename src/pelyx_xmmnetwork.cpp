// Unpack networks: a breadth-first search over what the registers' places hold, then unpacks.
#include "pelyx_xmmnetwork.h"

#include <stdint.h>
#include <string.h>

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

// The registers whose bit Bit is clear take the low halves' elements of their pair,
// interleaved; their partners the high halves'. With Load the pairs come from the input (register
// j from in + load[j]), with Store they go to the output (register j to out + store[j]).
template <int K, int Bit, int Units, bool Load, bool Store>
void Exchange(__m128i* v, const unsigned char* in, const int64_t* load, unsigned char* out,
              const int64_t* store) {
  constexpr int b = 1 << Bit;
  if constexpr (b < Units) {
#pragma GCC unroll 32
    for (int i = 0; i < Units / 2; i++) {
      const int j = ((i & ~(b - 1)) << 1) | (i & (b - 1));
      const __m128i low = Load ? _mm_loadu_si128((const __m128i*)(in + load[j])) : v[j];
      const __m128i high = Load ? _mm_loadu_si128((const __m128i*)(in + load[j | b])) : v[j | b];
      if constexpr (Store) {
        __m128i l, h;
        UnpackPair<K>(low, high, &l, &h);
        _mm_storeu_si128((__m128i*)(out + store[j]), l);
        _mm_storeu_si128((__m128i*)(out + store[j | b]), h);
      } else {
        UnpackPair<K>(low, high, &v[j], &v[j | b]);
      }
    }
  }
}

using Exchanger = void (*)(__m128i*, const unsigned char*, const int64_t*, unsigned char*,
                           const int64_t*);

template <int Units, int K, bool Load, bool Store>
struct ExchangerRow {
  static constexpr Exchanger kBit[] = {
      Exchange<K, 0, Units, Load, Store>, Exchange<K, 1, Units, Load, Store>,
      Exchange<K, 2, Units, Load, Store>, Exchange<K, 3, Units, Load, Store>,
      Exchange<K, 4, Units, Load, Store>, Exchange<K, 5, Units, Load, Store>};
};

template <int Units, bool Load, bool Store>
Exchanger ExchangerOf(int k, int bit) {
  switch (k) {
    case 0:
      return ExchangerRow<Units, 0, Load, Store>::kBit[bit];
    case 1:
      return ExchangerRow<Units, 1, Load, Store>::kBit[bit];
    case 2:
      return ExchangerRow<Units, 2, Load, Store>::kBit[bit];
    default:
      return ExchangerRow<Units, 3, Load, Store>::kBit[bit];
  }
}

// The first step loads the registers, the last stores them.
template <int Units>
void Apply(const XmmNetwork& n, const XmmRoute& route, const unsigned char* in,
           unsigned char* out) {
  if (!n.steps) {
    for (int j = 0; j < Units; j++)
      _mm_storeu_si128((__m128i*)(out + route.store[j]),
                       _mm_loadu_si128((const __m128i*)(in + route.load[j])));
    return;
  }
  __m128i v[Units];
  const int last = n.steps - 1;
  for (int s = 0; s <= last; s++) {
    const int k = n.element_bits[s], bit = n.pair_bit[s];
    const Exchanger exchange = s == 0 && s == last ? ExchangerOf<Units, true, true>(k, bit)
                               : s == 0            ? ExchangerOf<Units, true, false>(k, bit)
                               : s == last         ? ExchangerOf<Units, false, true>(k, bit)
                                                   : ExchangerOf<Units, false, false>(k, bit);
    exchange(v, in, route.load, out, route.store);
  }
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
  int path[XmmNetwork::kMostSteps], steps = 0;
  for (int key = goal; key != first; key = from[key]) {
    if (steps == XmmNetwork::kMostSteps) return 0;
    path[steps++] = key;
  }
  // The steps from the start, with the registers' bits where they are.
  n->steps = steps;
  int place_bit[kPlaces + 8];
  for (int p = 0; p < bits; p++) place_bit[p] = p;
  for (int s = 0; s < steps; s++) {
    const int key = path[steps - 1 - s];
    int r = kPlaces;
    while (place_bit[r] != step_bit[key]) r++;
    n->pair_bit[s] = r - kPlaces;
    n->element_bits[s] = step_k[key];
    Step(place_bit, r, step_k[key]);
  }
  for (int j = 0; j < n->units; j++) {
    int unit = 0;
    for (int r = kPlaces; r < bits; r++)
      unit |= ((j >> (r - kPlaces)) & 1) << (target[place_bit[r]] - kPlaces);
    n->out_unit[j] = unit;
  }
  return 1;
}

void RouteXmmNetwork(const XmmNetwork& n, const PermuteSide& from, const PermuteSide& to,
                     XmmRoute* route) {
  for (int j = 0; j < n.units; j++) {
    route->load[j] = from.at[j];
    route->store[j] = to.at[n.out_unit[j]];
  }
}

void ApplyXmmNetwork(const XmmNetwork& n, const XmmRoute& route, const unsigned char* in,
                     unsigned char* out) {
  switch (n.units) {
    case 16:
      return Apply<16>(n, route, in, out);
    case 32:
      return Apply<32>(n, route, in, out);
    default:
      return Apply<64>(n, route, in, out);
  }
}
