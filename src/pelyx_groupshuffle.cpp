// Group copies between HZ order and rows of the query: a vector permutation to row order, then
// one copy per row.
#include "pelyx_groupshuffle.h"

#include <immintrin.h>
#include <string.h>

#include <algorithm>

#include "pelyx_simd.h"

namespace {

// The group in row order, with room for the vector loads and stores that pass its last row.
constexpr int kRowsRoom = kGroupSamples * 4 + 64;

template <int RowBytes>
void PutRows(const GroupShuffle& shuffle, const unsigned char* rows, unsigned char* query) {
  for (int r = 0; r < shuffle.rows; r++)
    memcpy(query + shuffle.row_at[r], rows + r * RowBytes, RowBytes);
}

template <int RowBytes>
void GetRows(const GroupShuffle& shuffle, const unsigned char* query, unsigned char* rows) {
  for (int r = 0; r < shuffle.rows; r++)
    memcpy(rows + r * RowBytes, query + shuffle.row_at[r], RowBytes);
}

// One row whose samples lie place_step bytes apart in the query, sample by sample.
template <int Bytes>
void PutSpacedRow(const GroupShuffle& shuffle, const unsigned char* packed, unsigned char* to) {
  for (int u = 0; u < shuffle.width; u++)
    memcpy(to + u * shuffle.place_step, packed + u * Bytes, Bytes);
}

template <int Bytes>
void GetSpacedRow(const GroupShuffle& shuffle, const unsigned char* from, unsigned char* packed) {
  for (int u = 0; u < shuffle.width; u++)
    memcpy(packed + u * Bytes, from + u * shuffle.place_step, Bytes);
}

template <int Bytes>
void PutSpacedRows(const GroupShuffle& shuffle, const unsigned char* rows, unsigned char* query) {
  for (int r = 0; r < shuffle.rows; r++)
    PutSpacedRow<Bytes>(shuffle, rows + r * shuffle.row_bytes, query + shuffle.row_at[r]);
}

template <int Bytes>
void GetSpacedRows(const GroupShuffle& shuffle, const unsigned char* query, unsigned char* rows) {
  for (int r = 0; r < shuffle.rows; r++)
    GetSpacedRow<Bytes>(shuffle, query + shuffle.row_at[r], rows + r * shuffle.row_bytes);
}

// Whether n bytes from each row's first place lie within the query's buffer, whose end is
// shuffle.query_end.
inline bool BeforeEnd(const GroupShuffle& shuffle, const unsigned char* query, int64_t n) {
  return (uintptr_t)query + (uintptr_t)(shuffle.last_row_at + n) <=
         (uintptr_t)shuffle.query_end;
}

// AVX2 spaced rows: whole vectors of the query read, blended and written back, except in groups
// near the buffer's end.
template <int Bytes>
void PutLaneRows(const GroupShuffle& shuffle, const unsigned char* rows, unsigned char* query) {
  if (!BeforeEnd(shuffle, query, 32 * shuffle.spread.outputs))
    return PutSpacedRows<Bytes>(shuffle, rows, query);
  BlendLaneRows(shuffle.spread, shuffle.rows, rows, shuffle.row_bytes, query, shuffle.row_at);
}

// Each row's gather writes past its packed samples, where the next row (or the room after the
// last) goes.
template <int Bytes>
void GetLaneRows(const GroupShuffle& shuffle, const unsigned char* query, unsigned char* rows) {
  if (!BeforeEnd(shuffle, query, shuffle.pack.in_extent))
    return GetSpacedRows<Bytes>(shuffle, query, rows);
  GatherLaneRows(shuffle.pack, shuffle.rows, query, shuffle.row_at, rows, shuffle.row_bytes);
}

#define PELYX_AVX2_TARGET __attribute__((target("avx2")))

// AVX2 spaced rows of samples of 4 bytes: masked stores, which leave the bytes between untouched
// without reading them. The stores' masks and indices, Stores of them (0: as many as the shuffle
// has), are loaded once for all rows.
template <int Stores>
PELYX_AVX2_TARGET void PutDwordRows(const GroupShuffle& shuffle, const unsigned char* rows,
                                    unsigned char* query) {
  constexpr int kMost = Stores ? Stores : 16;
  const int stores = Stores ? Stores : shuffle.dword_stores;
  __m256i mask[kMost], index[kMost];
  int64_t at[kMost];
  int from_half[kMost];
  for (int s = 0; s < stores; s++) {
    mask[s] = _mm256_load_si256((const __m256i*)shuffle.dword_mask[s]);
    index[s] = _mm256_load_si256((const __m256i*)shuffle.dword_index[s]);
    at[s] = shuffle.dword_at[s];
    from_half[s] = shuffle.dword_half[s];
  }
  for (int r = 0; r < shuffle.rows; r++) {
    const unsigned char* const packed = rows + r * shuffle.row_bytes;
    unsigned char* const to = query + shuffle.row_at[r];
    // In units of 16 bytes, as the permutation stored them.
    const __m256i half[2] = {
        _mm256_loadu2_m128i((const __m128i*)(packed + 16), (const __m128i*)packed),
        _mm256_loadu2_m128i((const __m128i*)(packed + 48), (const __m128i*)(packed + 32))};
    for (int s = 0; s < stores; s++)
      _mm256_maskstore_epi32((int*)(to + at[s]), mask[s],
                             _mm256_permutevar8x32_epi32(half[from_half[s]], index[s]));
  }
}

using PutRowsFunction = void (*)(const GroupShuffle&, const unsigned char*, unsigned char*);

PutRowsFunction SelectDwordRows(int stores) {
  switch (stores) {
    case 1:
      return PutDwordRows<1>;
    case 2:
      return PutDwordRows<2>;
    case 4:
      return PutDwordRows<4>;
    case 8:
      return PutDwordRows<8>;
    default:
      return PutDwordRows<0>;
  }
}

// Level none, spaced rows. Spread by 2: the elements of Bytes bytes of v, each followed by as
// many zero bytes.
template <int Bytes>
inline void SpreadByTwo(__m128i v, __m128i* low, __m128i* high) {
  const __m128i zero = _mm_setzero_si128();
  if constexpr (Bytes <= 8) {
    UnpackPair<Bytes == 1 ? 0 : Bytes == 2 ? 1 : Bytes == 4 ? 2 : 3>(v, zero, low, high);
  } else {
    *low = v, *high = zero;
  }
}

// The inverse: the even elements of Bytes bytes of low, then of high.
template <int Bytes>
inline __m128i PackByTwo(__m128i low, __m128i high) {
  if constexpr (Bytes == 1) {
    const __m128i even = _mm_set1_epi16(0xFF);
    return _mm_packus_epi16(_mm_and_si128(low, even), _mm_and_si128(high, even));
  } else if constexpr (Bytes == 2) {
    const auto pack = [](__m128i v) {
      v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x08), 0x08);
      return _mm_shuffle_epi32(v, 0x08);
    };
    return _mm_unpacklo_epi64(pack(low), pack(high));
  } else if constexpr (Bytes == 4) {
    return _mm_unpacklo_epi64(_mm_shuffle_epi32(low, 0x08), _mm_shuffle_epi32(high, 0x08));
  } else if constexpr (Bytes == 8) {
    return _mm_unpacklo_epi64(low, high);
  } else {
    return low;
  }
}

// Spreads the vectors of a packed row Levels times, elements of Bytes bytes at the first.
template <int Bytes, int Levels>
inline void Spread(__m128i* v, int count) {
  if constexpr (Levels > 0) {
    for (int i = count - 1; i >= 0; i--) SpreadByTwo<Bytes>(v[i], &v[2 * i], &v[2 * i + 1]);
    Spread<2 * Bytes, Levels - 1>(v, 2 * count);
  }
}

template <int Bytes, int Levels>
inline void Pack(__m128i* v, int count) {
  if constexpr (Levels > 0) {
    Pack<2 * Bytes, Levels - 1>(v, count);
    const int packed = count >> (Levels - 1);
    for (int i = 0; i < packed / 2; i++) v[i] = PackByTwo<Bytes>(v[2 * i], v[2 * i + 1]);
  }
}

// Rows of Packed vectors (16 bytes) when packed.
template <int Bytes, int Levels, int Packed>
void PutXmmRows(const GroupShuffle& shuffle, const unsigned char* rows, unsigned char* query) {
  if (!BeforeEnd(shuffle, query, 16 * shuffle.xmm_vectors))
    return PutSpacedRows<Bytes>(shuffle, rows, query);
  constexpr int kSpread = Packed << Levels;
  __m128i mask[kSpread];
  for (int i = 0; i < kSpread; i++) mask[i] = _mm_load_si128((const __m128i*)shuffle.xmm_mask[i]);
  for (int r = 0; r < shuffle.rows; r++) {
    __m128i v[kSpread];
    for (int i = 0; i < Packed; i++)
      v[i] = _mm_loadu_si128((const __m128i*)(rows + r * shuffle.row_bytes + 16 * i));
    Spread<Bytes, Levels>(v, Packed);
    unsigned char* const to = query + shuffle.row_at[r];
    for (int i = 0; i < kSpread && i < shuffle.xmm_vectors; i++) {
      const __m128i kept = _mm_loadu_si128((const __m128i*)(to + 16 * i));
      _mm_storeu_si128((__m128i*)(to + 16 * i),
                       _mm_or_si128(_mm_and_si128(mask[i], v[i]), _mm_andnot_si128(mask[i], kept)));
    }
  }
}

// Each row's packed vectors write past its samples, where the next row (or the room after the
// last) goes.
template <int Bytes, int Levels, int Packed>
void GetXmmRows(const GroupShuffle& shuffle, const unsigned char* query, unsigned char* rows) {
  if (!BeforeEnd(shuffle, query, 16 * shuffle.xmm_vectors))
    return GetSpacedRows<Bytes>(shuffle, query, rows);
  constexpr int kSpread = Packed << Levels;
  __m128i mask[kSpread];
  for (int i = 0; i < kSpread; i++) mask[i] = _mm_load_si128((const __m128i*)shuffle.xmm_mask[i]);
  for (int r = 0; r < shuffle.rows; r++) {
    __m128i v[kSpread];
    const unsigned char* const from = query + shuffle.row_at[r];
    for (int i = 0; i < kSpread; i++)
      v[i] = i < shuffle.xmm_vectors
                 ? _mm_and_si128(mask[i], _mm_loadu_si128((const __m128i*)(from + 16 * i)))
                 : _mm_setzero_si128();
    Pack<Bytes, Levels>(v, kSpread);
    for (int i = 0; i < Packed; i++)
      _mm_storeu_si128((__m128i*)(rows + r * shuffle.row_bytes + 16 * i), v[i]);
  }
}

template <int Bytes, int Levels, int Packed>
void SelectXmmRowsOf(GroupShuffle* shuffle) {
  if constexpr (Levels < 3) {
    if (shuffle->xmm_spread > Levels) return SelectXmmRowsOf<Bytes, Levels + 1, Packed>(shuffle);
  }
  if constexpr (Packed < 4) {
    if (shuffle->row_bytes > 16 * Packed)
      return SelectXmmRowsOf<Bytes, Levels, 2 * Packed>(shuffle);
  }
  // Rows within 256 bytes spread to at most 16 vectors; the others keep the sample copies.
  if constexpr ((Packed << Levels) <= 16) {
    shuffle->put_rows = PutXmmRows<Bytes, Levels, Packed>;
    shuffle->get_rows = GetXmmRows<Bytes, Levels, Packed>;
  }
}

// Rows of neighbours 2, 4 or 8 samples apart, within 256 bytes, at most 64 bytes of samples.
void LayOutXmmRows(GroupShuffle* shuffle) {
  const int64_t apart = shuffle->place_step / shuffle->sample_bytes;
  shuffle->xmm_spread = 0;
  if (!shuffle->pieces || shuffle->place_step % shuffle->sample_bytes) return;
  if (apart != 2 && apart != 4 && apart != 8) return;
  shuffle->xmm_spread = apart == 2 ? 1 : apart == 4 ? 2 : 3;
  shuffle->xmm_vectors = (int)(shuffle->span + 15) / 16;
  memset(shuffle->xmm_mask, 0, sizeof(shuffle->xmm_mask));
  for (int u = 0; u < shuffle->width; u++)
    for (int b = 0; b < shuffle->sample_bytes; b++) {
      const int64_t place = u * shuffle->place_step + b;
      shuffle->xmm_mask[place / 16][place % 16] = 0xFF;
    }
}

#define PELYX_PERMUTE_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

// Bytes from to to (at most 63) of a vector.
uint64_t BytesOf(int from, int to) {
  return (((uint64_t)2 << to) - 1) & ~(((uint64_t)1 << from) - 1);
}

// The places of a row's samples from to to, within a span of 64 bytes, from the row's first.
uint64_t PlacesOf(const GroupShuffle& shuffle, int from, int to) {
  uint64_t places = 0;
  for (int u = from; u <= to; u++)
    places |= BytesOf(0, shuffle.sample_bytes - 1) << (u * shuffle.place_step);
  return places;
}

// Rows spanning at most Span bytes (16, 32 or 64): the bytes under load at from, permuted by
// index (byte i takes byte index[i]) and stored at to under store, in the narrowest vector that
// holds the span.
template <int Span>
PELYX_PERMUTE_TARGET inline void MovePermuted(const unsigned char* index, __mmask64 load,
                                              const unsigned char* from, __mmask64 store,
                                              unsigned char* to) {
  if constexpr (Span == 16) {
    const __m128i v = _mm_maskz_loadu_epi8((__mmask16)load, from);
    _mm_mask_storeu_epi8(
        to, (__mmask16)store,
        _mm_maskz_permutexvar_epi8((__mmask16)store, _mm_load_si128((const __m128i*)index), v));
  } else if constexpr (Span == 32) {
    const __m256i v = _mm256_maskz_loadu_epi8((__mmask32)load, from);
    _mm256_mask_storeu_epi8(to, (__mmask32)store,
                            _mm256_maskz_permutexvar_epi8(
                                (__mmask32)store, _mm256_load_si256((const __m256i*)index), v));
  } else {
    const __m512i v = _mm512_maskz_loadu_epi8(load, from);
    _mm512_mask_storeu_epi8(to, store,
                            _mm512_maskz_permutexvar_epi8(store, _mm512_load_si512(index), v));
  }
}

template <int Span>
PELYX_PERMUTE_TARGET void PutMaskedRows(const GroupShuffle& shuffle, const unsigned char* rows,
                                        unsigned char* query) {
  const __mmask64 row = BytesOf(0, shuffle.row_bytes - 1);
  for (int r = 0; r < shuffle.rows; r++)
    MovePermuted<Span>(shuffle.spread_index[0], row, rows + r * shuffle.row_bytes,
                       shuffle.places[0], query + shuffle.row_at[r]);
}

template <int Span>
PELYX_PERMUTE_TARGET void GetMaskedRows(const GroupShuffle& shuffle, const unsigned char* query,
                                        unsigned char* rows) {
  const __mmask64 row = BytesOf(0, shuffle.row_bytes - 1);
  for (int r = 0; r < shuffle.rows; r++)
    MovePermuted<Span>(shuffle.pack_index[0], shuffle.places[0], query + shuffle.row_at[r], row,
                       rows + r * shuffle.row_bytes);
}

// Rows spanning 2 to 4 pieces of 64 bytes.
PELYX_PERMUTE_TARGET void PutPieceRows(const GroupShuffle& shuffle, const unsigned char* rows,
                                       unsigned char* query) {
  const __mmask64 row = BytesOf(0, shuffle.row_bytes - 1);
  for (int r = 0; r < shuffle.rows; r++) {
    const __m512i packed = _mm512_maskz_loadu_epi8(row, rows + r * shuffle.row_bytes);
    unsigned char* const to = query + shuffle.row_at[r];
    for (int p = 0; p < shuffle.pieces; p++)
      _mm512_mask_storeu_epi8(to + 64 * p, shuffle.places[p],
                              _mm512_maskz_permutexvar_epi8(
                                  shuffle.places[p], _mm512_load_si512(shuffle.spread_index[p]),
                                  packed));
  }
}

PELYX_PERMUTE_TARGET void GetPieceRows(const GroupShuffle& shuffle, const unsigned char* query,
                                       unsigned char* rows) {
  const __mmask64 row = BytesOf(0, shuffle.row_bytes - 1);
  for (int r = 0; r < shuffle.rows; r++) {
    const unsigned char* const from = query + shuffle.row_at[r];
    __m512i packed = _mm512_setzero_si512();
    for (int p = 0; p < shuffle.pieces; p++)
      packed = _mm512_mask_permutexvar_epi8(
          packed, shuffle.packed_from[p], _mm512_load_si512(shuffle.pack_index[p]),
          _mm512_maskz_loadu_epi8(shuffle.places[p], from + 64 * p));
    _mm512_mask_storeu_epi8(rows + r * shuffle.row_bytes, row, packed);
  }
}

// Rows of neighbours shorter than 16 bytes (longer ones go direct).
template <int RowBytes>
void SelectContiguousRows(GroupShuffle* shuffle) {
  if constexpr (RowBytes < 8) {
    if (shuffle->row_bytes > RowBytes) return SelectContiguousRows<2 * RowBytes>(shuffle);
  }
  shuffle->put_rows = PutRows<RowBytes>;
  shuffle->get_rows = GetRows<RowBytes>;
}

template <int Bytes>
void SelectSpacedRows(GroupShuffle* shuffle) {
  shuffle->put_rows = PutSpacedRows<Bytes>;
  shuffle->get_rows = GetSpacedRows<Bytes>;
  if (shuffle->level == kSimdNone && shuffle->xmm_spread) return SelectXmmRowsOf<Bytes, 1, 1>(shuffle);
  if (shuffle->level == kSimdAvx2 && shuffle->pieces) {
    shuffle->put_rows = Bytes == 4 ? SelectDwordRows(shuffle->dword_stores) : PutLaneRows<Bytes>;
    shuffle->get_rows = GetLaneRows<Bytes>;
  }
  if (shuffle->level != kSimdAvx512 || !shuffle->pieces) return;
  shuffle->put_rows = PutPieceRows;
  shuffle->get_rows = GetPieceRows;
  if (shuffle->narrow == 16) {
    shuffle->put_rows = PutMaskedRows<16>;
    shuffle->get_rows = GetMaskedRows<16>;
  } else if (shuffle->narrow == 32) {
    shuffle->put_rows = PutMaskedRows<32>;
    shuffle->get_rows = GetMaskedRows<32>;
  } else if (shuffle->narrow == 64) {
    shuffle->put_rows = PutMaskedRows<64>;
    shuffle->get_rows = GetMaskedRows<64>;
  }
}

void SelectRowCopies(GroupShuffle* shuffle) {
  shuffle->put_rows = nullptr;
  shuffle->get_rows = nullptr;
  if (shuffle->direct) return;
  if (shuffle->place_step == shuffle->sample_bytes) return SelectContiguousRows<1>(shuffle);
  switch (shuffle->sample_bytes) {
    case 1:
      return SelectSpacedRows<1>(shuffle);
    case 2:
      return SelectSpacedRows<2>(shuffle);
    default:
      return SelectSpacedRows<4>(shuffle);
  }
}

// The tables of spaced rows: AVX-512 pieces (also for the parts of rows spanning at most 64
// bytes), AVX2 lane gathers.
void LayOutSpacedRows(GroupShuffle* shuffle) {
  const int bytes = shuffle->sample_bytes;
  memset(shuffle->places, 0, sizeof(shuffle->places));
  memset(shuffle->packed_from, 0, sizeof(shuffle->packed_from));
  memset(shuffle->spread_index, 0, sizeof(shuffle->spread_index));
  memset(shuffle->pack_index, 0, sizeof(shuffle->pack_index));
  int16_t spread[256], pack[64];
  memset(spread, 0xFF, sizeof(spread));
  for (int u = 0; u < shuffle->width; u++)
    for (int b = 0; b < bytes; b++) {
      const int place = (int)(u * shuffle->place_step) + b, packed = u * bytes + b;
      const int p = place / 64, i = place % 64;
      shuffle->places[p] |= (uint64_t)1 << i;
      shuffle->spread_index[p][i] = (unsigned char)packed;
      shuffle->packed_from[p] |= (uint64_t)1 << packed;
      shuffle->pack_index[p][packed] = (unsigned char)i;
      spread[place] = (int16_t)packed;
      pack[packed] = (int16_t)place;
    }
  if (shuffle->level != kSimdAvx2 || shuffle->place_step == bytes) return;
  BuildLaneGather(shuffle->row_bytes, pack, &shuffle->pack);
  if (bytes != 4) return BuildLaneGather((int)shuffle->span, spread, &shuffle->spread);
  // One store per piece of 32 bytes and half of the packed row that it takes samples from.
  memset(shuffle->dword_index, 0, sizeof(shuffle->dword_index));
  memset(shuffle->dword_mask, 0, sizeof(shuffle->dword_mask));
  shuffle->dword_stores = 0;
  for (int u = 0; u < shuffle->width; u++) {
    const int place = (int)(u * shuffle->place_step) / 4, s = shuffle->dword_stores;
    if (!s || shuffle->dword_at[s - 1] != place / 8 * 32 || shuffle->dword_half[s - 1] != u / 8) {
      shuffle->dword_at[s] = place / 8 * 32;
      shuffle->dword_half[s] = u / 8;
      shuffle->dword_stores++;
    }
    shuffle->dword_index[shuffle->dword_stores - 1][place % 8] = u % 8;
    shuffle->dword_mask[shuffle->dword_stores - 1][place % 8] = -1;
  }
}

// Rows of a part of a group: each row inside along axes 1 to 4, its samples from[0]..to[0].
struct RowPart {
  const GroupShuffle& shuffle;
  const int* from;
  const int* to;

  bool Inside(int r) const {
    for (int a = 1; a < 5; a++) {
      const int u = shuffle.row_index[r][a - 1];
      if (u < from[a] || u > to[a]) return false;
    }
    return true;
  }
};

// Moves the part's samples between the group in row order (rows) and the query's buffer: into
// the query when Put, out of it otherwise. Each row inside moves in one piece when its samples
// are neighbours, else sample by sample.
template <bool Put, int Bytes>
void MoveRowPartsBySample(const RowPart& part, unsigned char* rows, unsigned char* query) {
  const GroupShuffle& shuffle = part.shuffle;
  const int64_t step = shuffle.place_step;
  const int first = part.from[0], count = part.to[0] - part.from[0] + 1;
  for (int r = 0; r < shuffle.rows; r++) {
    if (!part.Inside(r)) continue;
    unsigned char* const packed = rows + r * shuffle.row_bytes + first * Bytes;
    unsigned char* const spaced = ByteAt(query, shuffle.row_at[r] + first * step);
    if (step == Bytes) {
      if (Put)
        memcpy(spaced, packed, (size_t)count * Bytes);
      else
        memcpy(packed, spaced, (size_t)count * Bytes);
      continue;
    }
    for (int u = 0; u < count; u++)
      if (Put)
        memcpy(spaced + u * step, packed + u * Bytes, Bytes);
      else
        memcpy(packed + u * Bytes, spaced + u * step, Bytes);
  }
}

// The same through one vector of Span bytes per row.
template <bool Put, int Span>
PELYX_PERMUTE_TARGET void MoveRowParts(const RowPart& part, unsigned char* rows,
                                       unsigned char* query) {
  const GroupShuffle& shuffle = part.shuffle;
  const int bytes = shuffle.sample_bytes;
  const __mmask64 samples = BytesOf(part.from[0] * bytes, part.to[0] * bytes + bytes - 1);
  const __mmask64 wanted = PlacesOf(shuffle, part.from[0], part.to[0]);
  for (int r = 0; r < shuffle.rows; r++) {
    if (!part.Inside(r)) continue;
    unsigned char* const packed = rows + r * shuffle.row_bytes;
    unsigned char* const spaced = ByteAt(query, shuffle.row_at[r]);
    if constexpr (Put)
      MovePermuted<Span>(shuffle.spread_index[0], samples, packed, wanted, spaced);
    else
      MovePermuted<Span>(shuffle.pack_index[0], wanted, spaced, samples, packed);
  }
}

template <bool Put, int Bytes>
void MoveRowPartsOfWidth(const RowPart& part, unsigned char* rows, unsigned char* query) {
  if (part.shuffle.level != kSimdAvx512 || !part.shuffle.narrow)
    return MoveRowPartsBySample<Put, Bytes>(part, rows, query);
  switch (part.shuffle.narrow) {
    case 16:
      return MoveRowParts<Put, 16>(part, rows, query);
    case 32:
      return MoveRowParts<Put, 32>(part, rows, query);
    default:
      return MoveRowParts<Put, 64>(part, rows, query);
  }
}

template <bool Put>
void MoveRowPartsAnyWidth(const RowPart& part, unsigned char* rows, unsigned char* query) {
  switch (part.shuffle.sample_bytes) {
    case 1:
      return MoveRowPartsOfWidth<Put, 1>(part, rows, query);
    case 2:
      return MoveRowPartsOfWidth<Put, 2>(part, rows, query);
    default:
      return MoveRowPartsOfWidth<Put, 4>(part, rows, query);
  }
}

// The group's bytes from the block into row order: into the query's rows when direct (out is the
// query), else into rows (out is the buffer).
void ToRows(const GroupShuffle& shuffle, const unsigned char* block, unsigned char* out,
            int direct) {
  const PermuteSide& to = direct ? shuffle.in_query : shuffle.in_buffer;
  if (shuffle.level == kSimdNone)
    ApplyXmmNetwork(shuffle.to_rows_128, shuffle.to_rows_xmm[direct], block, out);
  else if (shuffle.level == kSimdAvx512 && shuffle.sample_bytes == 1)
    ApplyQuadPermute(shuffle.to_rows_bytes, block, shuffle.in_block, out, to);
  else if (shuffle.level == kSimdAvx512)
    ApplyZmmNetwork(shuffle.to_rows_512, block, shuffle.in_block, out, to);
  else
    ApplyYmmNetwork(shuffle.to_rows_256, shuffle.to_rows_route[direct], block, out);
}

void ToBlock(const GroupShuffle& shuffle, const unsigned char* in, int direct,
             unsigned char* block) {
  const PermuteSide& from = direct ? shuffle.in_query : shuffle.in_buffer;
  if (shuffle.level == kSimdNone)
    ApplyXmmNetwork(shuffle.to_block_128, shuffle.to_block_xmm[direct], in, block);
  else if (shuffle.level == kSimdAvx512 && shuffle.sample_bytes == 1)
    ApplyQuadPermute(shuffle.to_block_bytes, in, from, block, shuffle.in_block);
  else if (shuffle.level == kSimdAvx512)
    ApplyZmmNetwork(shuffle.to_block_512, in, from, block, shuffle.in_block);
  else
    ApplyYmmNetwork(shuffle.to_block_256, shuffle.to_block_route[direct], in, block);
}

// Routes the networks to rows and back between the block and the buffer ([0]) and, when
// direct, the query ([1]).
template <class Network, class Route>
void RouteBothWays(const GroupShuffle* shuffle, const Network& to_rows, const Network& to_block,
                   Route* rows_route, Route* block_route,
                   void (*route)(const Network&, const PermuteSide&, const PermuteSide&, Route*)) {
  for (int direct = 0; direct <= shuffle->direct; direct++) {
    const PermuteSide& rows = direct ? shuffle->in_query : shuffle->in_buffer;
    route(to_rows, shuffle->in_block, rows, &rows_route[direct]);
    route(to_block, rows, shuffle->in_block, &block_route[direct]);
  }
}

}  // namespace

int BuildGroupShuffle(const int axis_of_bit[kGroupBits], const int64_t step[5], int sample_bytes,
                      const int64_t chunk[4], const unsigned char* query_end, int level,
                      GroupShuffle* shuffle) {
  const int bytes = sample_bytes, byte_bits = bytes == 4 ? 2 : bytes == 2 ? 1 : 0;
  shuffle->level = level;
  shuffle->sample_bytes = bytes;
  shuffle->query_end = query_end;
  int x_bits = 0;
  for (int k = 0; k < kGroupBits; k++) x_bits += !axis_of_bit[k];
  shuffle->width = 1 << x_bits;
  shuffle->row_bytes = shuffle->width * bytes;
  shuffle->rows = kGroupSamples / shuffle->width;
  shuffle->place_step = step[0] * bytes;
  shuffle->span = (shuffle->width - 1) * shuffle->place_step + bytes;
  shuffle->narrow = shuffle->span > 64    ? 0
                    : shuffle->span <= 16 ? 16
                    : shuffle->span <= 32 ? 32
                                          : 64;
  shuffle->pieces =
      shuffle->span <= 256 && shuffle->row_bytes <= 64 ? (int)(shuffle->span + 63) / 64 : 0;
  // Offset bit k moves a sample's place in row order (rows of x, the row counting the other bits
  // in offset order) by 2^place_bit[k], and its row's indices and query place by fixed amounts:
  // the row tables grow by doubling.
  int place_bit[kGroupBits], placed[5] = {0, 0, 0, 0, 0}, rows = 1, row_bits = 0;
  shuffle->row_at[0] = 0;
  memset(shuffle->row_index[0], 0, sizeof(shuffle->row_index[0]));
  for (int k = 0; k < kGroupBits; k++) {
    const int a = axis_of_bit[k], place = placed[a]++;
    place_bit[k] = a ? x_bits + row_bits : place;
    if (!a) continue;
    for (int r = 0; r < rows; r++) {
      memcpy(shuffle->row_index[rows + r], shuffle->row_index[r], sizeof(shuffle->row_index[r]));
      shuffle->row_index[rows + r][a - 1] += (unsigned char)(1 << place);
      shuffle->row_at[rows + r] = shuffle->row_at[r] + ((int64_t)1 << place) * step[a] * bytes;
    }
    rows *= 2;
    row_bits++;
  }
  shuffle->last_row_at = *std::max_element(shuffle->row_at, shuffle->row_at + rows);
  // The group's units: in the block, four pieces of 64 samples; in row order, in the buffer and
  // in the query's rows.
  const int units = kGroupSamples * bytes / 16, per_chunk = 4 * bytes;
  shuffle->direct = shuffle->place_step == bytes && shuffle->row_bytes >= 16;
  shuffle->in_block.contiguous = 64 * bytes;
  shuffle->in_buffer.contiguous = kGroupSamples * bytes;
  shuffle->in_query.contiguous = std::min(shuffle->row_bytes, 64);
  for (int u = 0; u < units; u++) {
    shuffle->in_block.at[u] = chunk[u / per_chunk] * bytes + 16 * (u % per_chunk);
    shuffle->in_buffer.at[u] = 16 * u;
    if (shuffle->direct)
      shuffle->in_query.at[u] =
          shuffle->row_at[16 * u / shuffle->row_bytes] + 16 * u % shuffle->row_bytes;
  }
  // A sample's bytes keep their order; bit k of its index in the group moves to place_bit[k].
  int target[kGroupBits + 2], inverse[kGroupBits + 2];
  for (int p = 0; p < byte_bits; p++) target[p] = p;
  for (int k = 0; k < kGroupBits; k++) target[byte_bits + k] = byte_bits + place_bit[k];
  for (int p = 0; p < byte_bits + kGroupBits; p++) inverse[target[p]] = p;
  if (level == kSimdNone) {
    if (!BuildXmmNetwork(byte_bits + kGroupBits, byte_bits, target, &shuffle->to_rows_128) ||
        !BuildXmmNetwork(byte_bits + kGroupBits, byte_bits, inverse, &shuffle->to_block_128))
      return 0;
    RouteBothWays(shuffle, shuffle->to_rows_128, shuffle->to_block_128, shuffle->to_rows_xmm,
                  shuffle->to_block_xmm, RouteXmmNetwork);
  } else if (level == kSimdAvx512 && bytes == 1) {
    int16_t to_rows[kGroupSamples], to_block[kGroupSamples];
    for (int j = 0; j < kGroupSamples; j++) {
      int q = 0;
      for (int k = 0; k < kGroupBits; k++) q |= ((j >> k) & 1) << place_bit[k];
      to_rows[q] = (int16_t)j;
      to_block[j] = (int16_t)q;
    }
    BuildQuadPermute(to_rows, &shuffle->to_rows_bytes);
    BuildQuadPermute(to_block, &shuffle->to_block_bytes);
  } else if (level == kSimdAvx512) {
    BuildZmmNetwork(byte_bits + kGroupBits, byte_bits, target, &shuffle->to_rows_512);
    BuildZmmNetwork(byte_bits + kGroupBits, byte_bits, inverse, &shuffle->to_block_512);
  } else if (!BuildYmmNetwork(byte_bits + kGroupBits, target, &shuffle->to_rows_256) ||
             !BuildYmmNetwork(byte_bits + kGroupBits, inverse, &shuffle->to_block_256)) {
    return 0;
  } else {
    RouteBothWays(shuffle, shuffle->to_rows_256, shuffle->to_block_256, shuffle->to_rows_route,
                  shuffle->to_block_route, RouteYmmNetwork);
  }
  if (shuffle->pieces) LayOutSpacedRows(shuffle);
  if (level == kSimdNone) LayOutXmmRows(shuffle);
  SelectRowCopies(shuffle);
  return 1;
}

void ReadGroup(const GroupShuffle& shuffle, const unsigned char* block, unsigned char* query) {
  if (shuffle.direct) return ToRows(shuffle, block, query, 1);
  alignas(64) unsigned char rows[kRowsRoom];
  ToRows(shuffle, block, rows, 0);
  shuffle.put_rows(shuffle, rows, query);
}

void WriteGroup(const GroupShuffle& shuffle, const unsigned char* query, unsigned char* block) {
  if (shuffle.direct) return ToBlock(shuffle, query, 1, block);
  alignas(64) unsigned char rows[kRowsRoom];
  shuffle.get_rows(shuffle, query, rows);
  ToBlock(shuffle, rows, 0, block);
}

void ReadGroupPart(const GroupShuffle& shuffle, const unsigned char* block, unsigned char* query,
                   const int from[5], const int to[5]) {
  alignas(64) unsigned char rows[kRowsRoom];
  ToRows(shuffle, block, rows, 0);
  MoveRowPartsAnyWidth<true>(RowPart{shuffle, from, to}, rows, query);
}

void WriteGroupPart(const GroupShuffle& shuffle, const unsigned char* query, unsigned char* block,
                    const int from[5], const int to[5]) {
  alignas(64) unsigned char rows[kRowsRoom];
  ToRows(shuffle, block, rows, 0);
  MoveRowPartsAnyWidth<false>(RowPart{shuffle, from, to}, rows, (unsigned char*)query);
  ToBlock(shuffle, rows, 0, block);
}

void PrefetchGroup(const GroupShuffle& shuffle, const unsigned char* query, int fill) {
  for (int r = 0; r < shuffle.rows; r++) {
    const uintptr_t first = (uintptr_t)query + (uintptr_t)shuffle.row_at[r];
    const uintptr_t last = (first + (uintptr_t)shuffle.span - 1) & ~(uintptr_t)63;
    for (uintptr_t line = first & ~(uintptr_t)63; line <= last; line += 64)
      if (fill)
        __builtin_prefetch((const void*)line, 1);
      else
        __builtin_prefetch((const void*)line, 0);
  }
}
