// Group copies between HZ order and rows of the query: 64-byte byte permutes, then one copy
// per row.
#include "pelyx_groupshuffle.h"

#include <immintrin.h>
#include <string.h>

namespace {

constexpr int kVectors = kGroupSamples / 64;

template <int Width>
void PutRows(const GroupShuffle& shuffle, const unsigned char* rows, unsigned char* query) {
  for (int r = 0; r < kGroupSamples / Width; r++)
    memcpy(query + shuffle.row[r], rows + r * Width, Width);
}

template <int Width>
void GetRows(const GroupShuffle& shuffle, const unsigned char* query, unsigned char* rows) {
  for (int r = 0; r < kGroupSamples / Width; r++)
    memcpy(rows + r * Width, query + shuffle.row[r], Width);
}

// Rows whose samples lie x_step apart in the query.
template <int Width>
void PutSpacedRows(const GroupShuffle& shuffle, const unsigned char* rows, unsigned char* query) {
  const int64_t step = shuffle.x_step;
  for (int r = 0; r < kGroupSamples / Width; r++) {
    unsigned char* const to = query + shuffle.row[r];
    for (int u = 0; u < Width; u++) to[u * step] = rows[r * Width + u];
  }
}

template <int Width>
void GetSpacedRows(const GroupShuffle& shuffle, const unsigned char* query, unsigned char* rows) {
  const int64_t step = shuffle.x_step;
  for (int r = 0; r < kGroupSamples / Width; r++) {
    const unsigned char* const from = query + shuffle.row[r];
    for (int u = 0; u < Width; u++) rows[r * Width + u] = from[u * step];
  }
}

#define PELYX_PERMUTE_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

// The places of a row's samples from to (within a span of 64 bytes), from the row's first.
uint64_t PlacesOf(const GroupShuffle& shuffle, int from, int to) {
  uint64_t places = 0;
  for (int u = from; u <= to; u++) places |= (uint64_t)1 << (u * shuffle.x_step);
  return places;
}

// Samples from to to of a packed row.
uint64_t SamplesOf(int from, int to) {
  return (((uint64_t)2 << to) - 1) & ~(((uint64_t)1 << from) - 1);
}

// Spaced rows spanning at most Span bytes (16, 32 or 64): the bytes under load at from,
// permuted by index (byte i takes byte index[i]) and stored at to under store, in the narrowest
// vector that holds the span, so that the bytes in between stay untouched.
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

template <int Width, int Span>
PELYX_PERMUTE_TARGET void PutMaskedRows(const GroupShuffle& shuffle, const unsigned char* rows,
                                        unsigned char* query) {
  const __mmask64 row = SamplesOf(0, Width - 1);
  for (int r = 0; r < kGroupSamples / Width; r++)
    MovePermuted<Span>(shuffle.spread_index, row, rows + r * Width, shuffle.places,
                       query + shuffle.row[r]);
}

template <int Width, int Span>
PELYX_PERMUTE_TARGET void GetMaskedRows(const GroupShuffle& shuffle, const unsigned char* query,
                                        unsigned char* rows) {
  const __mmask64 row = SamplesOf(0, Width - 1);
  for (int r = 0; r < kGroupSamples / Width; r++)
    MovePermuted<Span>(shuffle.pack_index, shuffle.places, query + shuffle.row[r], row,
                       rows + r * Width);
}

template <int Width, int Span>
void SelectMaskedRows(GroupShuffle* shuffle) {
  shuffle->put_rows = PutMaskedRows<Width, Span>;
  shuffle->get_rows = GetMaskedRows<Width, Span>;
}

template <int Width>
void SelectRows(GroupShuffle* shuffle) {
  const int64_t step = shuffle->x_step;
  if (step == 1) {
    shuffle->put_rows = PutRows<Width>;
    shuffle->get_rows = GetRows<Width>;
    return;
  }
  if constexpr (Width < 64) {
    if (shuffle->span == 16) return SelectMaskedRows<Width, 16>(shuffle);
    if (shuffle->span == 32) return SelectMaskedRows<Width, 32>(shuffle);
    if (shuffle->span == 64) return SelectMaskedRows<Width, 64>(shuffle);
  }
  shuffle->put_rows = PutSpacedRows<Width>;
  shuffle->get_rows = GetSpacedRows<Width>;
}

void SelectRowCopies(GroupShuffle* shuffle) {
  switch (shuffle->width) {
    case 1:
      return SelectRows<1>(shuffle);
    case 2:
      return SelectRows<2>(shuffle);
    case 4:
      return SelectRows<4>(shuffle);
    case 8:
      return SelectRows<8>(shuffle);
    case 16:
      return SelectRows<16>(shuffle);
    case 32:
      return SelectRows<32>(shuffle);
    case 64:
      return SelectRows<64>(shuffle);
    case 128:
      return SelectRows<128>(shuffle);
    default:
      return SelectRows<256>(shuffle);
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
// the query when Put, out of it otherwise. Each row inside goes through a vector of Span bytes,
// or sample by sample when Span is 0.
template <bool Put, int Span>
PELYX_PERMUTE_TARGET void MoveRowParts(const RowPart& part, unsigned char* rows,
                                       unsigned char* query) {
  const GroupShuffle& shuffle = part.shuffle;
  const int width = shuffle.width;
  const int64_t step = shuffle.x_step;
  const __mmask64 samples = Span ? SamplesOf(part.from[0], part.to[0]) : 0;
  const __mmask64 wanted = Span ? PlacesOf(shuffle, part.from[0], part.to[0]) : 0;
  for (int r = 0; r < kGroupSamples / width; r++) {
    if (!part.Inside(r)) continue;
    unsigned char* const packed = rows + r * width;
    unsigned char* const spaced = ByteAt(query, shuffle.row[r]);
    if constexpr (Span && Put)
      MovePermuted<Span>(shuffle.spread_index, samples, packed, wanted, spaced);
    else if constexpr (Span)
      MovePermuted<Span>(shuffle.pack_index, wanted, spaced, samples, packed);
    else
      for (int u = part.from[0]; u <= part.to[0]; u++)
        if (Put)
          spaced[u * step] = packed[u];
        else
          packed[u] = spaced[u * step];
  }
}

// Row parts through the narrowest vector that holds a row's span, else sample by sample.
template <bool Put>
void MoveRowPartsAnySpan(const RowPart& part, unsigned char* rows, unsigned char* query) {
  switch (part.shuffle.span) {
    case 16:
      return MoveRowParts<Put, 16>(part, rows, query);
    case 32:
      return MoveRowParts<Put, 32>(part, rows, query);
    case 64:
      return MoveRowParts<Put, 64>(part, rows, query);
    default:
      return MoveRowParts<Put, 0>(part, rows, query);
  }
}

// Byte q of the output takes input byte (index[q] & 127) + 128 * (high bit q).
PELYX_PERMUTE_TARGET void Permute(const unsigned char (*index)[64], const uint64_t* high,
                                  const __m512i* in, __m512i* out) {
  for (int v = 0; v < kVectors; v++) {
    const __m512i at = _mm512_load_si512(index[v]);
    const __m512i low_half = _mm512_permutex2var_epi8(in[0], at, in[1]);
    const __m512i high_half = _mm512_permutex2var_epi8(in[2], at, in[3]);
    out[v] = _mm512_mask_blend_epi8(high[v], low_half, high_half);
  }
}

// The group's four pieces of the block, and back.
PELYX_PERMUTE_TARGET void LoadChunks(const GroupShuffle& shuffle, const unsigned char* block,
                                     __m512i* in) {
  for (int c = 0; c < 4; c++) in[c] = _mm512_loadu_si512(block + shuffle.chunk[c]);
}

PELYX_PERMUTE_TARGET void StoreChunks(const GroupShuffle& shuffle, const __m512i* out,
                                      unsigned char* block) {
  for (int c = 0; c < 4; c++) _mm512_storeu_si512(block + shuffle.chunk[c], out[c]);
}

}  // namespace

int GroupShufflesAvailable() {
  static const int available = __builtin_cpu_supports("avx512vbmi") &&
                               __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vl");
  return available;
}

void BuildGroupShuffle(const int axis_of_bit[kGroupBits], const int64_t step[5],
                       GroupShuffle* shuffle) {
  shuffle->width = 1;
  for (int k = 0; k < kGroupBits; k++)
    if (!axis_of_bit[k]) shuffle->width *= 2;
  shuffle->x_step = step[0];
  const int64_t span = step[0] > 0 ? (shuffle->width - 1) * step[0] + 1 : 0;
  shuffle->span = !span || span > 64 ? 0 : span <= 16 ? 16 : span <= 32 ? 32 : 64;
  shuffle->places = shuffle->span ? PlacesOf(*shuffle, 0, shuffle->width - 1) : 0;
  // Each offset bit adds a fixed amount to the place in row order (rows of x, the row counting
  // the other bits in offset order) and to its row's indices and query place: tables grow by
  // doubling, one bit at a time.
  unsigned char place_of[kGroupSamples] = {0};
  int placed[5] = {0, 0, 0, 0, 0}, rows = 1;
  shuffle->row[0] = 0;
  memset(shuffle->row_index[0], 0, sizeof(shuffle->row_index[0]));
  for (int k = 0; k < kGroupBits; k++) {
    const int a = axis_of_bit[k], place = placed[a]++;
    const int weight = a ? shuffle->width * rows : 1 << place;
    for (int j = 0; j < 1 << k; j++) place_of[(1 << k) + j] = (unsigned char)(place_of[j] + weight);
    if (!a) continue;
    for (int r = 0; r < rows; r++) {
      memcpy(shuffle->row_index[rows + r], shuffle->row_index[r], sizeof(shuffle->row_index[r]));
      shuffle->row_index[rows + r][a - 1] += (unsigned char)(1 << place);
      shuffle->row[rows + r] = shuffle->row[r] + ((int64_t)1 << place) * step[a];
    }
    rows *= 2;
  }
  memset(shuffle->to_rows_high, 0, sizeof(shuffle->to_rows_high));
  memset(shuffle->to_block_high, 0, sizeof(shuffle->to_block_high));
  for (int j = 0; j < kGroupSamples; j++) {
    const int q = place_of[j];
    shuffle->to_rows[q >> 6][q & 63] = (unsigned char)(j & 127);
    shuffle->to_rows_high[q >> 6] |= (uint64_t)(j >> 7) << (q & 63);
    shuffle->to_block[j >> 6][j & 63] = (unsigned char)(q & 127);
    shuffle->to_block_high[j >> 6] |= (uint64_t)(q >> 7) << (j & 63);
  }
  memset(shuffle->spread_index, 0, sizeof(shuffle->spread_index));
  memset(shuffle->pack_index, 0, sizeof(shuffle->pack_index));
  for (int u = 0; u < shuffle->width && u * step[0] < 64; u++) {
    shuffle->spread_index[u * step[0]] = (unsigned char)u;
    shuffle->pack_index[u] = (unsigned char)(u * step[0]);
  }
  SelectRowCopies(shuffle);
}

PELYX_PERMUTE_TARGET void ReadGroup(const GroupShuffle& shuffle, const unsigned char* block,
                                    unsigned char* query) {
  __m512i in[kVectors], rows[kVectors];
  LoadChunks(shuffle, block, in);
  Permute(shuffle.to_rows, shuffle.to_rows_high, in, rows);
  shuffle.put_rows(shuffle, (const unsigned char*)rows, query);
}

PELYX_PERMUTE_TARGET void WriteGroup(const GroupShuffle& shuffle, const unsigned char* query,
                                     unsigned char* block) {
  __m512i rows[kVectors], out[kVectors];
  shuffle.get_rows(shuffle, query, (unsigned char*)rows);
  Permute(shuffle.to_block, shuffle.to_block_high, rows, out);
  StoreChunks(shuffle, out, block);
}

PELYX_PERMUTE_TARGET void ReadGroupPart(const GroupShuffle& shuffle, const unsigned char* block,
                                        unsigned char* query, const int from[5], const int to[5]) {
  __m512i in[kVectors], rows[kVectors];
  LoadChunks(shuffle, block, in);
  Permute(shuffle.to_rows, shuffle.to_rows_high, in, rows);
  MoveRowPartsAnySpan<true>(RowPart{shuffle, from, to}, (unsigned char*)rows, query);
}

PELYX_PERMUTE_TARGET void WriteGroupPart(const GroupShuffle& shuffle, const unsigned char* query,
                                         unsigned char* block, const int from[5], const int to[5]) {
  __m512i in[kVectors], rows[kVectors], out[kVectors];
  LoadChunks(shuffle, block, in);
  Permute(shuffle.to_rows, shuffle.to_rows_high, in, rows);
  MoveRowPartsAnySpan<false>(RowPart{shuffle, from, to}, (unsigned char*)rows,
                             (unsigned char*)query);
  Permute(shuffle.to_block, shuffle.to_block_high, rows, out);
  StoreChunks(shuffle, out, block);
}

void PrefetchGroup(const GroupShuffle& shuffle, const unsigned char* query) {
  for (int r = 0; r < kGroupSamples / shuffle.width; r++)
    __builtin_prefetch((const void*)((uintptr_t)query + (uintptr_t)shuffle.row[r]));
}
