// The permutation engines: layouts derived once from a byte map, then vector shuffles.
#include "pelyx_permute.h"

#include <immintrin.h>
#include <string.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#define PELYX_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
#define PELYX_AVX2_TARGET __attribute__((target("avx2")))

namespace {

// Adds value to list (of count entries) unless it is there; its position.
int PositionIn(int* list, int* count, int value) {
  for (int i = 0; i < *count; i++)
    if (list[i] == value) return i;
  list[*count] = value;
  return (*count)++;
}

// ---------------------------------------------------------------- AVX-512 networks

template <int Element>
PELYX_AVX512_TARGET inline __m512i Permute2(__m512i a, __m512i index, __m512i b) {
  if constexpr (Element == 2) return _mm512_permutex2var_epi16(a, index, b);
  if constexpr (Element == 4) return _mm512_permutex2var_epi32(a, index, b);
}

template <int Element>
PELYX_AVX512_TARGET inline __m512i Permute1(__m512i index, __m512i a) {
  if constexpr (Element == 2) return _mm512_maskz_permutexvar_epi16(~(__mmask32)0, index, a);
  if constexpr (Element == 4) return _mm512_maskz_permutexvar_epi32(~(__mmask16)0, index, a);
}

// 64 bytes of a side from its byte at, in Pieces runs (1, 2 or 4) of the side's units.
template <int Pieces>
PELYX_AVX512_TARGET inline __m512i Load64(const unsigned char* base, const PermuteSide& side,
                                          int at) {
  const int64_t* u = side.at + (unsigned)at / 16;
  if constexpr (Pieces == 1) return _mm512_loadu_si512(base + u[0]);
  if constexpr (Pieces == 2)
    return _mm512_maskz_inserti64x4(
        0xFF,
        _mm512_maskz_inserti64x4(0xFF, _mm512_setzero_si512(),
                                 _mm256_loadu_si256((const __m256i*)(base + u[0])), 0),
        _mm256_loadu_si256((const __m256i*)(base + u[2])), 1);
  if constexpr (Pieces == 4) {
    __m512i v = _mm512_zextsi128_si512(_mm_loadu_si128((const __m128i*)(base + u[0])));
    v = _mm512_maskz_inserti32x4(0xFFFF, v, _mm_loadu_si128((const __m128i*)(base + u[1])), 1);
    v = _mm512_maskz_inserti32x4(0xFFFF, v, _mm_loadu_si128((const __m128i*)(base + u[2])), 2);
    return _mm512_maskz_inserti32x4(0xFFFF, v, _mm_loadu_si128((const __m128i*)(base + u[3])),
                                    3);
  }
}

template <int Pieces>
PELYX_AVX512_TARGET inline void Store64(unsigned char* base, const PermuteSide& side, int at,
                                        __m512i v) {
  const int64_t* u = side.at + (unsigned)at / 16;
  if constexpr (Pieces == 1) _mm512_storeu_si512(base + u[0], v);
  if constexpr (Pieces == 2) {
    _mm256_storeu_si256((__m256i*)(base + u[0]), _mm512_maskz_extracti64x4_epi64(0xF, v, 0));
    _mm256_storeu_si256((__m256i*)(base + u[2]), _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
  }
  if constexpr (Pieces == 4) {
    _mm_storeu_si128((__m128i*)(base + u[0]), _mm512_maskz_extracti32x4_epi32(0xF, v, 0));
    _mm_storeu_si128((__m128i*)(base + u[1]), _mm512_maskz_extracti32x4_epi32(0xF, v, 1));
    _mm_storeu_si128((__m128i*)(base + u[2]), _mm512_maskz_extracti32x4_epi32(0xF, v, 2));
    _mm_storeu_si128((__m128i*)(base + u[3]), _mm512_maskz_extracti32x4_epi32(0xF, v, 3));
  }
}

// How many runs of a side's units make 64 bytes.
int PiecesOf(const PermuteSide& side) {
  return side.contiguous >= 64 ? 1 : side.contiguous >= 32 ? 2 : 4;
}

// Calls apply.template operator()<In, Out>() for the pieces of the two sides (one of them whole).
template <class Apply>
void WithPieces(const PermuteSide& from, const PermuteSide& to, Apply apply) {
  switch (PiecesOf(from) * 8 + PiecesOf(to)) {
    case 8 + 2:
      return apply(std::integral_constant<int, 1>(), std::integral_constant<int, 2>());
    case 8 + 4:
      return apply(std::integral_constant<int, 1>(), std::integral_constant<int, 4>());
    case 16 + 1:
      return apply(std::integral_constant<int, 2>(), std::integral_constant<int, 1>());
    case 32 + 1:
      return apply(std::integral_constant<int, 4>(), std::integral_constant<int, 1>());
    default:
      return apply(std::integral_constant<int, 1>(), std::integral_constant<int, 1>());
  }
}

// The registers go in sub-blocks of 2^Exchanges that no step mixes with others.
template <int Element, int Exchanges, int In, int Out>
PELYX_AVX512_TARGET void ApplyZmm(const ZmmNetwork& n, const unsigned char* in,
                                  const PermuteSide& from, unsigned char* out,
                                  const PermuteSide& to) {
  constexpr int kBlock = 1 << Exchanges;
  __m512i index[Exchanges ? Exchanges : 1][2];
  for (int j = 0; j < Exchanges; j++)
    for (int h = 0; h < 2; h++) index[j][h] = _mm512_load_si512(n.index[j][h]);
  const __m512i order = _mm512_load_si512(n.order);
  for (int base = 0; base < n.registers; base += kBlock) {
    __m512i v[kBlock];
    for (int k = 0; k < kBlock; k++) v[k] = Load64<In>(in, from, n.in_byte[base + k]);
    for (int j = 0; j < Exchanges; j++)
      for (int k = 0; k < kBlock; k++) {
        if (k & (1 << j)) continue;
        const __m512i a = v[k], b = v[k + (1 << j)];
        v[k] = Permute2<Element>(a, index[j][0], b);
        v[k + (1 << j)] = Permute2<Element>(a, index[j][1], b);
      }
    if (!Exchanges && n.ordered)
      for (int k = 0; k < kBlock; k++) v[k] = Permute1<Element>(order, v[k]);
    for (int k = 0; k < kBlock; k++) Store64<Out>(out, to, n.out_byte[base + k], v[k]);
  }
}

template <int Element, int Exchanges>
void ApplyZmmWith(const ZmmNetwork& n, const unsigned char* in, const PermuteSide& from,
                  unsigned char* out, const PermuteSide& to) {
  WithPieces(from, to, [&](auto i, auto o) {
    ApplyZmm<Element, Exchanges, decltype(i)::value, decltype(o)::value>(n, in, from, out, to);
  });
}

template <int Element>
void ApplyZmmOf(const ZmmNetwork& n, const unsigned char* in, const PermuteSide& from,
                unsigned char* out, const PermuteSide& to) {
  switch (n.exchanges) {
    case 0:
      return ApplyZmmWith<Element, 0>(n, in, from, out, to);
    case 1:
      return ApplyZmmWith<Element, 1>(n, in, from, out, to);
    case 2:
      return ApplyZmmWith<Element, 2>(n, in, from, out, to);
    case 3:
      return ApplyZmmWith<Element, 3>(n, in, from, out, to);
    default:  // 4 exchanges: elements of 4 bytes only (3 for 2 bytes)
      if constexpr (Element == 4) return ApplyZmmWith<Element, 4>(n, in, from, out, to);
  }
}

template <int In, int Out>
PELYX_AVX512_TARGET void ApplyQuad(const QuadPermute& p, const unsigned char* in,
                                   const PermuteSide& from, unsigned char* out,
                                   const PermuteSide& to) {
  __m512i v[4];
  for (int k = 0; k < 4; k++) v[k] = Load64<In>(in, from, p.in_byte[k]);
  for (int k = 0; k < 4; k++) {
    const __m512i index = _mm512_load_si512(p.index[k]);
    Store64<Out>(out, to, p.out_byte[k],
                 _mm512_mask_blend_epi8(p.high[k], _mm512_permutex2var_epi8(v[0], index, v[1]),
                                        _mm512_permutex2var_epi8(v[2], index, v[3])));
  }
}

// ---------------------------------------------------------------- AVX2 networks

// Unpacks of elements of 2^Place bytes: the register bit comes in at place Place.
template <int Place>
PELYX_AVX2_TARGET inline void Unpack(__m256i* a, __m256i* b) {
  const __m256i x = *a, y = *b;
  if constexpr (Place == 0) *a = _mm256_unpacklo_epi8(x, y), *b = _mm256_unpackhi_epi8(x, y);
  if constexpr (Place == 1) *a = _mm256_unpacklo_epi16(x, y), *b = _mm256_unpackhi_epi16(x, y);
  if constexpr (Place == 2) *a = _mm256_unpacklo_epi32(x, y), *b = _mm256_unpackhi_epi32(x, y);
  if constexpr (Place == 3) *a = _mm256_unpacklo_epi64(x, y), *b = _mm256_unpackhi_epi64(x, y);
}

template <int Exchanges, int Step, int Block>
PELYX_AVX2_TARGET inline void UnpackAll(__m256i* v) {
  if constexpr (Step < Exchanges) {
    for (int k = 0; k < Block; k++)
      if (!(k & (1 << Step))) Unpack<4 - Exchanges + Step>(&v[k], &v[k + (1 << Step)]);
    UnpackAll<Exchanges, Step + 1, Block>(v);
  }
}

template <int Exchanges, bool InPaired, bool OutPaired>
PELYX_AVX2_TARGET void ApplyYmm(const YmmNetwork& n, const YmmRoute& route,
                                const unsigned char* in, unsigned char* out) {
  constexpr int kBlock = 1 << Exchanges;
  const __m256i first = _mm256_load_si256((const __m256i*)n.shuffle[0]);
  const __m256i last = _mm256_load_si256((const __m256i*)n.shuffle[1]);
  // Read once: the stores to out may alias the network for all the compiler knows.
  const int registers = n.units / 2;
  const bool shuffle_first = n.shuffled[0], shuffle_last = n.shuffled[1];
  for (int base = 0; base < registers; base += kBlock) {
    __m256i v[kBlock];
    for (int k = 0; k < kBlock; k++) {
      const int64_t* load = route.load + 2 * (base + k);
      if constexpr (InPaired)
        v[k] = _mm256_loadu_si256((const __m256i*)(in + load[0]));
      else
        v[k] = _mm256_loadu2_m128i((const __m128i*)(in + load[1]), (const __m128i*)(in + load[0]));
      if (shuffle_first) v[k] = _mm256_shuffle_epi8(v[k], first);
    }
    UnpackAll<Exchanges, 0, kBlock>(v);
    for (int k = 0; k < kBlock; k++) {
      if (shuffle_last) v[k] = _mm256_shuffle_epi8(v[k], last);
      const int64_t* store = route.store + 2 * (base + k);
      if constexpr (OutPaired) {
        _mm256_storeu_si256((__m256i*)(out + store[0]), v[k]);
      } else {
        _mm_storeu_si128((__m128i*)(out + store[0]), _mm256_castsi256_si128(v[k]));
        _mm_storeu_si128((__m128i*)(out + store[1]), _mm256_extracti128_si256(v[k], 1));
      }
    }
  }
}

// The planners' state: at[p] is the output bit of the index bit now at position p; positions
// below inside are inside the registers (or units). exchange records each step's position inside
// and position outside.
struct Plan {
  int at[10] = {};
  int bits = 0, inside = 0;
  int steps = 0;
  int exchange[4][2] = {};

  // Exchanges until the positions inside hold the output's bits inside.
  void Exchange() {
    for (;;) {
      int leaving = -1, coming = -1;
      for (int p = 0; p < inside && leaving < 0; p++)
        if (at[p] >= inside) leaving = p;
      if (leaving < 0) return;
      for (int p = inside; p < bits && coming < 0; p++)
        if (at[p] < inside) coming = p;
      exchange[steps][0] = leaving;
      exchange[steps++][1] = coming;
      std::swap(at[leaving], at[coming]);
    }
  }
  // The index inside of the byte (or element) that lands at place t inside after step s: with
  // the last step the bits inside move to their output places.
  int Before(int s, int t) const {
    if (s < steps - 1) return t;
    int from = 0;
    for (int p = 0; p < inside; p++) from |= ((t >> at[p]) & 1) << p;
    return from;
  }
  bool Ordered() const {
    for (int p = 0; p < inside; p++)
      if (at[p] != p) return true;
    return false;
  }
  // Where the register (or unit) of index k, whose bit b stands for the position outside
  // order[b], starts on the input side and on the output side.
  void Starts(const int* order, int k, int* in, int* out) const {
    *in = *out = 0;
    for (int b = 0; b < bits - inside; b++) {
      *in |= ((k >> b) & 1) << order[b];
      *out |= ((k >> b) & 1) << at[order[b]];
    }
  }
  // The positions outside in the order of a register's (or unit's) index bits: first free (a
  // position that no step uses, unless -1), then the steps' ones, then the rest.
  void OutsideOrder(int free, int* order) const {
    int n = 0;
    if (free >= 0) order[n++] = free;
    for (int s = 0; s < steps; s++) order[n++] = exchange[s][1];
    for (int p = inside; p < bits; p++)
      if (p != free && !Used(p)) order[n++] = p;
  }
  bool Used(int p) const {
    for (int s = 0; s < steps; s++)
      if (exchange[s][1] == p) return true;
    return false;
  }
};

// ---------------------------------------------------------------- AVX2 lane gathers

PELYX_AVX2_TARGET inline __m256i GatherVector(const LaneGather& g, const unsigned char* in, int v) {
  __m256i acc = _mm256_setzero_si256();
  for (int t = g.first_term[v]; t < g.first_term[v + 1]; t++) {
    const __m256i lanes = _mm256_loadu2_m128i((const __m128i*)(in + g.term_hi[t]),
                                              (const __m128i*)(in + g.term_lo[t]));
    acc = _mm256_or_si256(
        acc, _mm256_shuffle_epi8(lanes, _mm256_load_si256((const __m256i*)g.control[t])));
  }
  return acc;
}

// The terms of a gather whose Outputs outputs take Terms terms each, loaded once for many rows.
template <int Outputs, int Terms>
struct HeldTerms {
  __m256i control[Outputs][Terms];
  int32_t lo[Outputs][Terms], hi[Outputs][Terms];
};

template <int Outputs, int Terms>
PELYX_AVX2_TARGET inline void Hold(const LaneGather& g, HeldTerms<Outputs, Terms>* held) {
  for (int v = 0; v < Outputs; v++)
    for (int t = 0; t < Terms; t++) {
      const int term = g.first_term[v] + t;
      held->control[v][t] = _mm256_load_si256((const __m256i*)g.control[term]);
      held->lo[v][t] = g.term_lo[term];
      held->hi[v][t] = g.term_hi[term];
    }
}

template <int Outputs, int Terms>
PELYX_AVX2_TARGET inline __m256i HeldVector(const HeldTerms<Outputs, Terms>& held,
                                            const unsigned char* in, int v) {
  __m256i acc = _mm256_setzero_si256();
  for (int t = 0; t < Terms; t++) {
    const __m256i lanes = _mm256_loadu2_m128i((const __m128i*)(in + held.hi[v][t]),
                                              (const __m128i*)(in + held.lo[v][t]));
    acc = _mm256_or_si256(acc, _mm256_shuffle_epi8(lanes, held.control[v][t]));
  }
  return acc;
}

template <int Outputs, int Terms>
PELYX_AVX2_TARGET void BlendHeldRows(const LaneGather& g, int rows, const unsigned char* in,
                                     int64_t in_step, unsigned char* out, const int64_t* out_at) {
  HeldTerms<Outputs, Terms> held;
  Hold(g, &held);
  __m256i taken[Outputs];
  for (int v = 0; v < Outputs; v++) taken[v] = _mm256_load_si256((const __m256i*)g.taken[v]);
  for (int r = 0; r < rows; r++, in += in_step) {
    unsigned char* const row = out + out_at[r];
    for (int v = 0; v < Outputs; v++) {
      __m256i* const at = (__m256i*)(row + 32 * v);
      _mm256_storeu_si256(
          at, _mm256_blendv_epi8(_mm256_loadu_si256(at), HeldVector(held, in, v), taken[v]));
    }
  }
}

template <int Outputs, int Terms>
PELYX_AVX2_TARGET void GatherHeldRows(const LaneGather& g, int rows, const unsigned char* in,
                                      const int64_t* in_at, unsigned char* out,
                                      int64_t out_step) {
  HeldTerms<Outputs, Terms> held;
  Hold(g, &held);
  for (int r = 0; r < rows; r++, out += out_step)
    for (int v = 0; v < Outputs; v++)
      _mm256_storeu_si256((__m256i*)(out + 32 * v), HeldVector(held, in + in_at[r], v));
}

}  // namespace

void BuildZmmNetwork(int bits, int element_bits, const int* target, ZmmNetwork* n) {
  // In elements: the bits of a byte's place in its element stay.
  const int sample_bits = bits - element_bits, inside = 6 - element_bits;
  Plan plan;
  plan.bits = sample_bits;
  plan.inside = inside;
  for (int p = 0; p < sample_bits; p++) plan.at[p] = target[p + element_bits] - element_bits;
  plan.Exchange();
  n->element_bytes = 1 << element_bits;
  n->registers = 1 << (sample_bits - inside);
  n->exchanges = plan.steps;
  n->ordered = plan.Ordered();
  int order[8];
  plan.OutsideOrder(-1, order);
  for (int k = 0; k < n->registers; k++) {
    int in, out;
    plan.Starts(order, k, &in, &out);
    n->in_byte[k] = in << element_bits;
    n->out_byte[k] = out << element_bits;
  }
  const int elements = 1 << inside;
  const auto put = [&](unsigned char* index, int t, int value) {
    memcpy(index + (t << element_bits), &value, (size_t)1 << element_bits);
  };
  for (int s = 0; s < plan.steps; s++) {
    const int i = plan.exchange[s][0];
    for (int h = 0; h < 2; h++)
      for (int t = 0; t < elements; t++) {
        const int from = plan.Before(s, t);
        put(n->index[s][h], t, ((from & ~(1 << i)) | (h << i)) + (((from >> i) & 1) << inside));
      }
  }
  for (int t = 0; t < elements; t++) put(n->order, t, plan.Before(0, t));
}

void BuildQuadPermute(const int16_t* source, QuadPermute* permute) {
  for (int v = 0; v < 4; v++) {
    permute->in_byte[v] = permute->out_byte[v] = 64 * v;
    permute->high[v] = 0;
    for (int i = 0; i < 64; i++) {
      const int from = source[64 * v + i];
      permute->index[v][i] = (unsigned char)(from & 127);
      permute->high[v] |= (uint64_t)(from >> 7) << i;
    }
  }
}

void ApplyQuadPermute(const QuadPermute& p, const unsigned char* in, const PermuteSide& from,
                      unsigned char* out, const PermuteSide& to) {
  WithPieces(from, to, [&](auto i, auto o) {
    ApplyQuad<decltype(i)::value, decltype(o)::value>(p, in, from, out, to);
  });
}

void ApplyZmmNetwork(const ZmmNetwork& network, const unsigned char* in, const PermuteSide& from,
                     unsigned char* out, const PermuteSide& to) {
  if (network.element_bytes == 2) return ApplyZmmOf<2>(network, in, from, out, to);
  ApplyZmmOf<4>(network, in, from, out, to);
}

// The byte shuffle within units that moves the bit at place a to place to[a], for a < 4; 1 when
// it moves any.
int UnitShuffle(const int to[4], unsigned char* control) {
  for (int y = 0; y < 32; y++) {
    int x = 0;
    for (int a = 0; a < 4; a++) x |= ((y % 16 >> to[a]) & 1) << a;
    control[y] = (unsigned char)x;
  }
  return to[0] != 0 || to[1] != 1 || to[2] != 2 || to[3] != 3;
}

int BuildYmmNetwork(int bits, const int* target, YmmNetwork* n) {
  Plan plan;
  plan.bits = bits;
  plan.inside = 4;
  for (int p = 0; p < bits; p++) plan.at[p] = target[p];
  int* const at = plan.at;
  // The unit bits that stay (from the lowest: an element's bytes keep their places) and those
  // that leave, on top; the step of each leaving one takes in one coming from outside.
  int to[4], staying = 0;
  for (int a = 0; a < 4; a++)
    if (at[a] < 4) to[a] = staying++;
  for (int a = 0, leaving = staying; a < 4; a++)
    if (at[a] >= 4) to[a] = leaving++;
  for (int p = 4; p < bits; p++)
    if (at[p] < 4) plan.exchange[plan.steps++][1] = p;
  if (plan.steps + 1 > bits - 4) return 0;
  n->units = 1 << (bits - 4);
  n->exchanges = plan.steps;
  n->shuffled[0] = UnitShuffle(to, n->shuffle[0]);
  int lane[4];
  for (int a = 0; a < 4; a++) lane[to[a]] = at[a];
  for (int s = 0; s < plan.steps; s++) {
    const int place = 4 - plan.steps + s, outside = plan.exchange[s][1];
    const int top = lane[3];
    for (int a = 3; a > place; a--) lane[a] = lane[a - 1];
    lane[place] = at[outside];
    at[outside] = top;
  }
  for (int a = 0; a < 4; a++) at[a] = a;
  n->shuffled[1] = UnitShuffle(lane, n->shuffle[1]);
  // Unit bit 0 pairs units in registers: a free position whose bit is bit 4 of the output (the
  // units of a register stored side by side), else of the input, else any; bit 1 + s belongs to
  // step s.
  int pair = -1;
  for (int p = 4; p < bits; p++)
    if (!plan.Used(p) && (pair < 0 || at[p] == 4 || (p == 4 && at[pair] != 4))) pair = p;
  int order[6];
  plan.OutsideOrder(pair, order);
  n->in_paired = n->out_paired = 1;
  for (int u = 0; u < n->units; u++) {
    int in, out;
    plan.Starts(order, u, &in, &out);
    n->in_unit[u] = in >> 4;
    n->out_unit[u] = out >> 4;
    if (u % 2) {
      n->in_paired &= n->in_unit[u - 1] % 2 == 0 && n->in_unit[u] == n->in_unit[u - 1] + 1;
      n->out_paired &= n->out_unit[u - 1] % 2 == 0 && n->out_unit[u] == n->out_unit[u - 1] + 1;
    }
  }
  return 1;
}

template <int Exchanges>
void ApplyYmmOf(const YmmNetwork& n, const YmmRoute& route, const unsigned char* in,
                unsigned char* out) {
  if (route.in_paired && route.out_paired)
    return ApplyYmm<Exchanges, true, true>(n, route, in, out);
  if (route.in_paired) return ApplyYmm<Exchanges, true, false>(n, route, in, out);
  if (route.out_paired) return ApplyYmm<Exchanges, false, true>(n, route, in, out);
  ApplyYmm<Exchanges, false, false>(n, route, in, out);
}

void RouteYmmNetwork(const YmmNetwork& network, const PermuteSide& from, const PermuteSide& to,
                     YmmRoute* route) {
  for (int u = 0; u < network.units; u++) {
    route->load[u] = from.at[network.in_unit[u]];
    route->store[u] = to.at[network.out_unit[u]];
  }
  // Units that follow each other lie side by side in runs of 32 bytes or more.
  route->in_paired = network.in_paired && from.contiguous >= 32;
  route->out_paired = network.out_paired && to.contiguous >= 32;
}

void ApplyYmmNetwork(const YmmNetwork& network, const YmmRoute& route, const unsigned char* in,
                     unsigned char* out) {
  switch (network.exchanges) {
    case 0:
      return ApplyYmmOf<0>(network, route, in, out);
    case 1:
      return ApplyYmmOf<1>(network, route, in, out);
    case 2:
      return ApplyYmmOf<2>(network, route, in, out);
    default:
      return ApplyYmmOf<3>(network, route, in, out);
  }
}

void BuildLaneGather(int bytes, const int16_t* source, LaneGather* g) {
  g->outputs = (bytes + 31) / 32;
  g->in_extent = 0;
  int terms = 0;
  for (int v = 0; v < g->outputs; v++) {
    g->first_term[v] = terms;
    // The input lanes of each half of v, in order of first use; a half's term t takes lane t.
    int lanes[2][16], count[2] = {0, 0};
    for (int o = 32 * v; o < 32 * v + 32; o++) {
      const int from = o < bytes ? source[o] : -1;
      g->taken[v][o % 32] = from < 0 ? 0 : 0xFF;
      if (from >= 0) PositionIn(lanes[o % 32 / 16], &count[o % 32 / 16], from / 16);
    }
    const int n = std::max(count[0], count[1]);
    for (int t = 0; t < n; t++) {
      // A half without a lane of its own for this term reads one that the other half reads.
      const int lo = t < count[0] ? lanes[0][t] : lanes[1][t];
      const int hi = t < count[1] ? lanes[1][t] : lanes[0][t];
      g->term_lo[terms + t] = 16 * lo;
      g->term_hi[terms + t] = 16 * hi;
      g->in_extent = std::max(g->in_extent, 16 * (std::max(lo, hi) + 1));
      for (int i = 0; i < 32; i++) {
        const int o = 32 * v + i, h = i / 16;
        const int from = o < bytes ? source[o] : -1;
        g->control[terms + t][i] =
            from >= 0 && t < count[h] && from / 16 == lanes[h][t] ? (unsigned char)(from % 16)
                                                                  : 0x80;
      }
    }
    terms += n;
  }
  g->first_term[g->outputs] = terms;
  g->terms_each = g->first_term[1];
  for (int v = 1; v < g->outputs; v++)
    if (g->first_term[v + 1] - g->first_term[v] != g->terms_each) g->terms_each = 0;
}

PELYX_AVX2_TARGET void BlendLaneRows(const LaneGather& g, int rows, const unsigned char* in,
                                     int64_t in_step, unsigned char* out, const int64_t* out_at) {
  // Spaced rows of powers of two: one term per output.
  if (g.terms_each == 1) switch (g.outputs) {
      case 1:
        return BlendHeldRows<1, 1>(g, rows, in, in_step, out, out_at);
      case 2:
        return BlendHeldRows<2, 1>(g, rows, in, in_step, out, out_at);
      case 4:
        return BlendHeldRows<4, 1>(g, rows, in, in_step, out, out_at);
      case 8:
        return BlendHeldRows<8, 1>(g, rows, in, in_step, out, out_at);
    }
  for (int r = 0; r < rows; r++, in += in_step)
    for (int v = 0; v < g.outputs; v++) {
      __m256i* const at = (__m256i*)(out + out_at[r] + 32 * v);
      _mm256_storeu_si256(at,
                          _mm256_blendv_epi8(_mm256_loadu_si256(at), GatherVector(g, in, v),
                                             _mm256_load_si256((const __m256i*)g.taken[v])));
    }
}

PELYX_AVX2_TARGET void GatherLaneRows(const LaneGather& g, int rows, const unsigned char* in,
                                      const int64_t* in_at, unsigned char* out,
                                      int64_t out_step) {
  // Packed rows of 16, 32 or 64 bytes from places a power of two apart.
  if (g.outputs <= 2) switch (g.outputs * 16 + g.terms_each) {
      case 16 + 1:
        return GatherHeldRows<1, 1>(g, rows, in, in_at, out, out_step);
      case 16 + 2:
        return GatherHeldRows<1, 2>(g, rows, in, in_at, out, out_step);
      case 16 + 4:
        return GatherHeldRows<1, 4>(g, rows, in, in_at, out, out_step);
      case 16 + 8:
        return GatherHeldRows<1, 8>(g, rows, in, in_at, out, out_step);
      case 32 + 2:
        return GatherHeldRows<2, 2>(g, rows, in, in_at, out, out_step);
      case 32 + 4:
        return GatherHeldRows<2, 4>(g, rows, in, in_at, out, out_step);
    }
  for (int r = 0; r < rows; r++, out += out_step)
    for (int v = 0; v < g.outputs; v++)
      _mm256_storeu_si256((__m256i*)(out + 32 * v), GatherVector(g, in + in_at[r], v));
}
