// Decoder of zlib streams: the zlib wrapper, stored, fixed and dynamic deflate blocks, and the
// Adler-32 check. Every length, code and distance that zlib refuses is refused here too.
#include "pelyx_inflate.h"

#include <stdint.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#else
#include <zlib.h>
#endif

// ---------------------------------------------------------------- stream format

// The wrapper: CMF (method in the low nibble, window size below 2^(8 + CINFO)) and FLG, whose
// FDICT bit asks for a preset dictionary; CMF * 256 + FLG is a multiple of 31. The Adler-32
// of the decoded bytes follows the last block, big-endian, at a byte boundary.
static const size_t kHeaderBytes = 2;
static const size_t kTrailerBytes = 4;
static const unsigned kMethodDeflate = 8;
static const unsigned kMaxWindowInfo = 7;
static const unsigned kPresetDictionary = 0x20;
static const unsigned kHeaderCheckDivisor = 31;

enum BlockType { kStoredBlock = 0, kFixedBlock = 1, kDynamicBlock = 2 };

// Literal/length symbols: 0-255 literals, 256 the end of the block, 257-285 lengths. A fixed
// block's code also has 286 and 287, and 30 and 31 among the distances: they decode as errors.
static const int kEndOfBlock = 256;
static const int kFirstLengthSymbol = 257;
static const int kMaxLitLenSymbols = 286;
static const int kMaxDistSymbols = 30;
static const int kFixedLitLenSymbols = 288;
static const int kFixedDistSymbols = 32;
static const int kPrecodeSymbols = 19;
static const int kMaxCodeLength = 15;
static const unsigned kMaxMatch = 258;

static const uint16_t kLengthBase[] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint16_t kDistBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t kDistExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header gives the code lengths of the code-length alphabet.
static const uint8_t kPrecodeOrder[kPrecodeSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
// Code-length symbols 16 (repeat the previous length), 17 and 18 (repeat zero).
static const unsigned kRepeatPrevious = 16, kRepeatZero = 17;

// ---------------------------------------------------------------- decoding tables

// A table entry: bits 0-5 the bits its symbol takes with the extra bits that follow the code,
// bits 8-11 the code's length (in a subtable link: the subtable's index bits), bits 12-15 the
// flags below, bits 16-31 the value: a literal, a length or distance base, a code-length
// symbol, or the subtable's first entry. An entry without flags is a length or a distance.
static const uint32_t kLiteral = 1u << 12;
static const uint32_t kEndCode = 1u << 13;
static const uint32_t kSubtable = 1u << 14;
static const uint32_t kInvalidCode = 1u << 15;

static uint32_t MakeEntry(unsigned value, unsigned code_length, unsigned extra, uint32_t flags) {
  return (uint32_t)value << 16 | flags | code_length << 8 | (code_length + extra);
}

static unsigned EntryBits(uint32_t entry) { return entry & 63; }

// A table holds 2^primary entries indexed by the next bits, then the subtables of the longer
// codes, indexed by the bits after the primary ones. The code-length code has no longer codes.
enum CodeKind { kPrecode, kLitLenCode, kDistCode };
static const int kPrecodeBits = 7;
static const int kLitLenBits = 10;
static const int kDistBits = 9;

// Entries for n codes: a subtable of 2^k entries (k at most 15 - primary) serves at least k + 1
// of them.
constexpr int TableSize(int primary, int n) {
  return (1 << primary) +
         (n / (kMaxCodeLength - primary + 1) + 1) * (1 << (kMaxCodeLength - primary));
}
static const int kLitLenTableSize = TableSize(kLitLenBits, kMaxLitLenSymbols);
static const int kDistTableSize = TableSize(kDistBits, kMaxDistSymbols);

static int PrimaryBits(CodeKind kind) {
  return kind == kPrecode ? kPrecodeBits : kind == kLitLenCode ? kLitLenBits : kDistBits;
}

static uint32_t SymbolEntry(CodeKind kind, int symbol, unsigned code_length) {
  if (kind == kPrecode) return MakeEntry(symbol, code_length, 0, 0);
  if (kind == kDistCode)
    return symbol < kMaxDistSymbols
               ? MakeEntry(kDistBase[symbol], code_length, kDistExtra[symbol], 0)
               : MakeEntry(0, code_length, 0, kInvalidCode);
  if (symbol < kEndOfBlock) return MakeEntry(symbol, code_length, 0, kLiteral);
  if (symbol == kEndOfBlock) return MakeEntry(0, code_length, 0, kEndCode);
  const int length = symbol - kFirstLengthSymbol;
  return symbol < kMaxLitLenSymbols
             ? MakeEntry(kLengthBase[length], code_length, kLengthExtra[length], 0)
             : MakeEntry(0, code_length, 0, kInvalidCode);
}

// The low length bits of code in reverse order (length at most 16).
static unsigned ReverseBits(unsigned code, int length) {
  code = (code & 0x5555) << 1 | (code >> 1 & 0x5555);
  code = (code & 0x3333) << 2 | (code >> 2 & 0x3333);
  code = (code & 0x0F0F) << 4 | (code >> 4 & 0x0F0F);
  code = (code & 0x00FF) << 8 | (code >> 8 & 0x00FF);
  return code >> (16 - length);
}

// Fills table with the canonical code of the n lengths. 0 when zlib refuses the lengths: an
// oversubscribed code, or an incomplete one other than a single one-bit code of literal/length
// or distance symbols and the empty distance code (those bit patterns decode as errors). An
// empty code-length code is refused too: zlib's would read every length as 0 and then miss the
// end-of-block code.
static int BuildTable(CodeKind kind, const uint8_t* lengths, int n, uint32_t* table) {
  const int primary = PrimaryBits(kind);
  int count[kMaxCodeLength + 1] = {0};
  for (int s = 0; s < n; s++) count[lengths[s]]++;
  count[0] = 0;
  int left = 1, longest = 0;
  for (int length = 1; length <= kMaxCodeLength; length++) {
    left = (left << 1) - count[length];
    if (left < 0) return 0;
    if (count[length]) longest = length;
  }
  if (left > 0) {
    const int one_bit = longest == 1 && kind != kPrecode;
    const int empty = longest == 0 && kind == kDistCode;
    if (!one_bit && !empty) return 0;
    for (int i = 0; i < 1 << primary; i++) table[i] = MakeEntry(0, 1, 0, kInvalidCode);
  }

  // Symbols by code length, then by value: the order of their canonical codes.
  int offset[kMaxCodeLength + 2] = {0};
  unsigned next_code[kMaxCodeLength + 1] = {0};
  for (int length = 1; length <= kMaxCodeLength; length++) {
    offset[length + 1] = offset[length] + count[length];
    next_code[length] = (next_code[length - 1] + count[length - 1]) << 1;
  }
  const int used = offset[kMaxCodeLength + 1];
  uint16_t sorted[kFixedLitLenSymbols];
  for (int s = 0; s < n; s++)
    if (lengths[s]) sorted[offset[lengths[s]]++] = (uint16_t)s;
  uint16_t reversed[kFixedLitLenSymbols];
  for (int i = 0; i < used; i++) {
    const int length = lengths[sorted[i]];
    reversed[i] = (uint16_t)ReverseBits(next_code[length]++, length);
  }

  // Codes longer than the primary bits that share their primary bits follow each other; the
  // last of them is the longest and sets the size of their subtable.
  const unsigned primary_mask = (1u << primary) - 1;
  int next_free = 1 << primary, sub_start = 0, sub_bits = 0;
  unsigned sub_prefix = ~0u;
  for (int i = 0; i < used; i++) {
    const int length = lengths[sorted[i]];
    const uint32_t entry = SymbolEntry(kind, sorted[i], length);
    if (length <= primary) {
      for (unsigned r = reversed[i]; r <= primary_mask; r += 1u << length) table[r] = entry;
      continue;
    }
    const unsigned prefix = reversed[i] & primary_mask;
    if (prefix != sub_prefix) {
      int last = i;
      while (last + 1 < used && (reversed[last + 1] & primary_mask) == prefix) last++;
      sub_prefix = prefix;
      sub_bits = lengths[sorted[last]] - primary;
      sub_start = next_free;
      next_free += 1 << sub_bits;
      table[prefix] = MakeEntry(sub_start, sub_bits, 0, kSubtable);
    }
    for (unsigned r = reversed[i] >> primary; r < 1u << sub_bits; r += 1u << (length - primary))
      table[sub_start + r] = entry;
  }
  return 1;
}

// The primary entry of the code that starts the bits.
template <int kPrimaryBits>
static inline uint32_t PrimaryEntry(const uint32_t* table, uint64_t bits) {
  return table[bits & ((1u << kPrimaryBits) - 1)];
}

// The entry of the code that starts the bits, from its primary entry.
template <int kPrimaryBits>
static inline uint32_t FollowSubtable(const uint32_t* table, uint32_t entry, uint64_t bits) {
  if (entry & kSubtable)
    entry = table[(entry >> 16) + ((bits >> kPrimaryBits) & ((1u << (entry >> 8 & 15)) - 1))];
  return entry;
}

// The entry of the code that starts the bits.
template <int kPrimaryBits>
static inline uint32_t Lookup(const uint32_t* table, uint64_t bits) {
  return FollowSubtable<kPrimaryBits>(table, PrimaryEntry<kPrimaryBits>(table, bits), bits);
}

// A length or distance: the entry's base plus the extra bits that follow its code in bits.
static inline unsigned EntryValue(uint32_t entry, uint64_t bits) {
  const uint64_t taken = bits & ((1ull << EntryBits(entry)) - 1);
  return (entry >> 16) + (unsigned)(taken >> (entry >> 8 & 15));
}

struct FixedTables {
  uint32_t litlen[kLitLenTableSize];
  uint32_t dist[kDistTableSize];
};

static const FixedTables& Fixed() {
  static const FixedTables tables = [] {
    FixedTables t;
    uint8_t lengths[kFixedLitLenSymbols];
    for (int s = 0; s < kFixedLitLenSymbols; s++)
      lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    BuildTable(kLitLenCode, lengths, kFixedLitLenSymbols, t.litlen);
    memset(lengths, 5, kFixedDistSymbols);
    BuildTable(kDistCode, lengths, kFixedDistSymbols, t.dist);
    return t;
  }();
  return tables;
}

// ---------------------------------------------------------------- bit stream

static inline uint64_t LoadLittleEndian64(const unsigned char* p) {
  uint64_t word;
  memcpy(&word, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

namespace {

// The input as bits, first bit lowest. Past the input's end zero bytes stand in; a decoding
// that took any of their bits fails (zlib would have waited for more input).
struct BitStream {
  const unsigned char* next;  // first byte not yet in bits
  const unsigned char* end;
  uint64_t bits;  // count bits of the stream; above them the low bits of *next, or zeros
  unsigned count;
  unsigned overrun;  // zero bytes put in past end

  // At least 56 bits; needs 8 bytes at next.
  void RefillFast() {
    bits |= LoadLittleEndian64(next) << count;
    next += (63 - count) >> 3;
    count |= 56;
  }

  // At least 56 bits; 0 once a bit past the input's end has been taken.
  int Refill() {
    if (end - next >= 8) {
      RefillFast();
      return 1;
    }
    for (; count <= 56; count += 8) {
      if (next < end)
        bits |= (uint64_t)*next++ << count;
      else
        overrun++;
    }
    return overrun * 8 <= count;
  }

  void Drop(unsigned n) {
    bits >>= n;
    count -= n;
  }

  unsigned Take(unsigned n) {
    const unsigned value = (unsigned)(bits & ((1ull << n) - 1));
    Drop(n);
    return value;
  }

  // Skips to the next byte boundary and gives back the whole bytes held, so that next is the
  // first byte not taken. 0 when a bit past the input's end has been taken.
  int ToByteBoundary() {
    Drop(count & 7);
    if (overrun * 8 > count) return 0;
    next -= count / 8 - overrun;
    bits = 0;
    count = 0;
    overrun = 0;
    return 1;
  }
};

struct Output {
  unsigned char* start;
  unsigned char* next;
  unsigned char* end;
};

}  // namespace

// ---------------------------------------------------------------- Huffman blocks

// The fast loop runs while a round's refill (8 bytes) and output (two literals, or a match whose
// copy writes up to kCopySlack bytes past its end) fit.
static const ptrdiff_t kRefillBytes = 8;
static const size_t kCopySlack = 16;
static const ptrdiff_t kFastOutputBytes = kMaxMatch + kCopySlack;

static inline void Copy8(unsigned char* to, const unsigned char* from) {
  uint64_t word;
  memcpy(&word, from, 8);
  memcpy(to, &word, 8);
}

static inline void Copy16(unsigned char* to, const unsigned char* from) {
  unsigned char bytes[16];
  memcpy(bytes, from, 16);
  memcpy(to, bytes, 16);
}

// Repeats the dist bytes before out to fill length bytes, in 8- and 16-byte words that may write
// up to kCopySlack bytes past the match; from a distance of 16 on, 16-byte words only. A distance
// below 8 first writes 8 bytes one by one, then copies from the nearest multiple of the distance
// that is at least 8 bytes back.
static inline void CopyMatchFast(unsigned char* out, unsigned dist, unsigned length) {
  static const uint8_t kWidePeriod[8] = {0, 0, 8, 9, 8, 10, 12, 14};
  unsigned char* const stop = out + length;
  const unsigned char* from = out - dist;
  if (dist >= 16) {
    for (;; out += 16, from += 16) {
      Copy16(out, from);
      if (out + 16 >= stop) return;
    }
  } else if (dist >= 8) {
    Copy8(out, from);
    Copy8(out + 8, from + 8);
    for (out += 16, from += 16; out < stop; out += 8, from += 8) Copy8(out, from);
  } else if (dist == 1) {
    const uint64_t word = *from * 0x0101010101010101ull;
    do {
      memcpy(out, &word, 8);
      memcpy(out + 8, &word, 8);
      out += 16;
    } while (out < stop);
  } else {
    for (int i = 0; i < 8; i++) out[i] = from[i];
    out += 8;
    for (from = out - kWidePeriod[dist]; out < stop; out += 8, from += 8) Copy8(out, from);
  }
}

// The primary distance entry of the bits after a literal/length entry's.
static inline uint32_t DistPrimaryAfter(const uint32_t* dist_table, uint32_t entry, uint64_t bits) {
  return PrimaryEntry<kDistBits>(dist_table, bits >> EntryBits(entry));
}

struct Match {
  unsigned length;
  unsigned dist;
  bool valid;  // false for an invalid distance code
};

// Takes the symbol of a literal/length entry that is not a literal: 1 for the end of the block,
// 0 for an invalid code, -1 for a length, with *match its length's extra bits and its distance
// taken (48 bits at most). dist_primary is the primary distance entry of the bits after entry's.
static inline int TakeEndOrMatch(BitStream& s, uint32_t entry, const uint32_t* dist_table,
                                 uint32_t dist_primary, Match* match) {
  if (entry & (kEndCode | kInvalidCode)) {
    s.Drop(EntryBits(entry));
    return (entry & kEndCode) != 0;
  }
  match->length = EntryValue(entry, s.bits);
  s.Drop(EntryBits(entry));
  const uint32_t d = FollowSubtable<kDistBits>(dist_table, dist_primary, s.bits);
  match->dist = EntryValue(d, s.bits);
  s.Drop(EntryBits(d));
  match->valid = !(d & kInvalidCode);
  return -1;
}

// Decodes one Huffman block up to its end-of-block code. 0 for an invalid code, a distance
// before the output's start, output past its end, or bits past the input's end. Works on copies
// of the stream and output state, so that the output's byte stores cannot alias them.
static int DecodeHuffmanBlock(BitStream& stream, Output& output, const uint32_t* litlen,
                              const uint32_t* dist_table) {
  BitStream s = stream;
  unsigned char* out = output.next;
  unsigned char* const start = output.start;
  unsigned char* const end = output.end;
  int ok = -1;  // until the block's end or an error

  // While input and room last: at least 56 bits at each round, whose first entry is looked up
  // before the refill that ends the previous round. A refill leaves 64 bits of the stream in
  // bits, and a round takes at most 49 of them, so the next code (15 bits) is held: three
  // literals (at most 15 bits each) or a match (at most 48 bits).
  if (s.end - s.next >= kRefillBytes && end - out >= kFastOutputBytes) {
    const unsigned char* const input_limit = s.end - kRefillBytes;
    unsigned char* const output_limit = end - kFastOutputBytes;
    s.RefillFast();
    uint32_t entry = Lookup<kLitLenBits>(litlen, s.bits);
    while (s.next <= input_limit && out <= output_limit) {
      // Looked up before knowing whether entry is a length, to start the load early.
      const uint32_t dist_primary = DistPrimaryAfter(dist_table, entry, s.bits);
      if (entry & kLiteral) {
        s.Drop(EntryBits(entry));
        *out++ = (unsigned char)(entry >> 16);
        entry = Lookup<kLitLenBits>(litlen, s.bits);
        if (entry & kLiteral) {
          s.Drop(EntryBits(entry));
          *out++ = (unsigned char)(entry >> 16);
          entry = Lookup<kLitLenBits>(litlen, s.bits);
          if (entry & kLiteral) {
            s.Drop(EntryBits(entry));
            *out++ = (unsigned char)(entry >> 16);
            entry = Lookup<kLitLenBits>(litlen, s.bits);
          }
        }
        s.RefillFast();
        continue;
      }
      Match match;
      if ((ok = TakeEndOrMatch(s, entry, dist_table, dist_primary, &match)) >= 0) break;
      entry = Lookup<kLitLenBits>(litlen, s.bits);
      s.RefillFast();
      if (!match.valid | ((ptrdiff_t)match.dist > out - start)) {
        ok = 0;
        break;
      }
      CopyMatchFast(out, match.dist, match.length);
      out += match.length;
    }
  }

  // Near the end of the input or of the room: one symbol at a time, checked against both.
  while (ok < 0) {
    if (!s.Refill()) {
      ok = 0;
      break;
    }
    const uint32_t entry = Lookup<kLitLenBits>(litlen, s.bits);
    if (entry & kLiteral) {
      if (out == end) {
        ok = 0;
        break;
      }
      s.Drop(EntryBits(entry));
      *out++ = (unsigned char)(entry >> 16);
      continue;
    }
    Match match;
    if ((ok = TakeEndOrMatch(s, entry, dist_table, DistPrimaryAfter(dist_table, entry, s.bits),
                             &match)) >= 0)
      break;
    if (!match.valid || (ptrdiff_t)match.dist > out - start ||
        (ptrdiff_t)match.length > end - out) {
      ok = 0;
      break;
    }
    const unsigned char* from = out - match.dist;
    for (unsigned i = 0; i < match.length; i++) out[i] = from[i];
    out += match.length;
  }
  stream = s;
  output.next = out;
  return ok;
}

// Reads a dynamic block's header and builds its tables; 0 where zlib refuses the header.
static int ReadDynamicTables(BitStream& s, uint32_t* litlen, uint32_t* dist_table) {
  if (!s.Refill()) return 0;
  const int nlen = (int)s.Take(5) + kFirstLengthSymbol;
  const int ndist = (int)s.Take(5) + 1;
  const int ncode = (int)s.Take(4) + 4;
  if (nlen > kMaxLitLenSymbols || ndist > kMaxDistSymbols) return 0;

  uint8_t precode_lengths[kPrecodeSymbols] = {0};
  for (int i = 0; i < ncode; i++) {
    if (!s.Refill()) return 0;
    precode_lengths[kPrecodeOrder[i]] = (uint8_t)s.Take(3);
  }
  uint32_t precode[1 << kPrecodeBits];
  if (!BuildTable(kPrecode, precode_lengths, kPrecodeSymbols, precode)) return 0;

  // The literal/length and distance lengths form one sequence: a repeat may cross from one to
  // the other, not past the end.
  uint8_t lengths[kMaxLitLenSymbols + kMaxDistSymbols];
  const int total = nlen + ndist;
  for (int have = 0; have < total;) {
    if (!s.Refill()) return 0;
    const uint32_t entry = Lookup<kPrecodeBits>(precode, s.bits);
    s.Drop(EntryBits(entry));
    const unsigned symbol = entry >> 16;
    if (symbol < kRepeatPrevious) {
      lengths[have++] = (uint8_t)symbol;
      continue;
    }
    uint8_t value = 0;
    unsigned repeat;
    if (symbol == kRepeatPrevious) {
      if (have == 0) return 0;
      value = lengths[have - 1];
      repeat = 3 + s.Take(2);
    } else if (symbol == kRepeatZero) {
      repeat = 3 + s.Take(3);
    } else {  // 18
      repeat = 11 + s.Take(7);
    }
    if (have + (int)repeat > total) return 0;
    memset(lengths + have, value, repeat);
    have += (int)repeat;
  }
  if (lengths[kEndOfBlock] == 0) return 0;
  return BuildTable(kLitLenCode, lengths, nlen, litlen) &&
         BuildTable(kDistCode, lengths + nlen, ndist, dist_table);
}

// ---------------------------------------------------------------- stored blocks

static int CopyStoredBlock(BitStream& s, Output& output) {
  if (!s.ToByteBoundary() || s.end - s.next < 4) return 0;
  const unsigned length = s.next[0] | s.next[1] << 8;
  const unsigned complement = s.next[2] | s.next[3] << 8;
  if (length != (~complement & 0xFFFF)) return 0;
  s.next += 4;
  if (length > (size_t)(s.end - s.next) || length > (size_t)(output.end - output.next)) return 0;
  memcpy(output.next, s.next, length);
  s.next += length;
  output.next += length;
  return 1;
}

// ---------------------------------------------------------------- Adler-32

#ifdef __SSE2__
static const uint32_t kAdlerModulus = 65521;
// The most bytes after which the sums, reduced before, still fit 32 bits.
static const size_t kAdlerRun = 5552;

static uint32_t SumLanes(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return (uint32_t)_mm_cvtsi128_si32(v);
}

// Per run, 16 bytes at a time: the bytes' sum, the sum of the sums before each chunk (each
// counts 16 times in s2) and the bytes weighted by their distance to the chunk's end.
static uint32_t Adler32(const unsigned char* p, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i first_weights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i last_weights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  uint32_t s1 = 1, s2 = 0;
  while (n > 0) {
    size_t run = n < kAdlerRun ? n : kAdlerRun;
    n -= run;
    const size_t chunks = run / 16;
    __m128i sums = zero, prior = zero, weighted = zero;
    for (size_t c = 0; c < chunks; c++, p += 16) {
      const __m128i bytes = _mm_loadu_si128((const __m128i*)p);
      prior = _mm_add_epi32(prior, sums);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(bytes, zero));
      weighted =
          _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), first_weights));
      weighted =
          _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), last_weights));
    }
    s2 += (uint32_t)(chunks * 16) * s1 + 16 * SumLanes(prior) + SumLanes(weighted);
    s1 += SumLanes(sums);
    for (run -= chunks * 16; run > 0; run--) {
      s1 += *p++;
      s2 += s1;
    }
    s1 %= kAdlerModulus;
    s2 %= kAdlerModulus;
  }
  return s2 << 16 | s1;
}
#else
static uint32_t Adler32(const unsigned char* p, size_t n) { return (uint32_t)adler32_z(1, p, n); }
#endif

// ---------------------------------------------------------------- streams

static int HeaderAccepted(const unsigned char* in) {
  const unsigned cmf = in[0], flg = in[1];
  return (cmf & 15) == kMethodDeflate && cmf >> 4 <= kMaxWindowInfo &&
         (cmf << 8 | flg) % kHeaderCheckDivisor == 0 && !(flg & kPresetDictionary);
}

static int Inflate(const unsigned char* in, size_t in_len, unsigned char* out, size_t room,
                   size_t* out_len) {
  if (in_len < kHeaderBytes || !HeaderAccepted(in)) return 0;
  BitStream s = {in + kHeaderBytes, in + in_len, 0, 0, 0};
  Output output = {out, out, out + room};
  uint32_t litlen[kLitLenTableSize], dist_table[kDistTableSize];
  unsigned last;
  do {
    if (!s.Refill()) return 0;
    last = s.Take(1);
    const unsigned type = s.Take(2);
    int ok = 0;
    if (type == kStoredBlock) {
      ok = CopyStoredBlock(s, output);
    } else if (type == kFixedBlock) {
      ok = DecodeHuffmanBlock(s, output, Fixed().litlen, Fixed().dist);
    } else if (type == kDynamicBlock) {
      ok = ReadDynamicTables(s, litlen, dist_table) &&
           DecodeHuffmanBlock(s, output, litlen, dist_table);
    }
    if (!ok) return 0;
  } while (!last);
  if (!s.ToByteBoundary() || (size_t)(s.end - s.next) < kTrailerBytes) return 0;
  const uint32_t check =
      (uint32_t)s.next[0] << 24 | (uint32_t)s.next[1] << 16 | (uint32_t)s.next[2] << 8 | s.next[3];
  const size_t decoded = (size_t)(output.next - out);
  if (Adler32(out, decoded) != check) return 0;
  *out_len = decoded;
  return 1;
}

int PelyxInflate(const unsigned char* in, size_t in_len, unsigned char* out, size_t room,
                 size_t* out_len) {
  if (room > 0) return Inflate(in, in_len, out, room, out_len);
  unsigned char byte;
  size_t decoded;
  if (!Inflate(in, in_len, &byte, 1, &decoded)) return 0;
  *out_len = 0;
  return 1;
}
