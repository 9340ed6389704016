// Groups of 256 samples of 1, 2 or 4 bytes moved whole between a block, where they lie in HZ
// order, and the query's buffer, where they lie in rows along x: a vector permutation puts the
// group in row order, then each row is stored (or, writing, gathered) in one piece.
#ifndef PELYX_GROUPSHUFFLE_H
#define PELYX_GROUPSHUFFLE_H

#include <stdint.h>

#include "pelyx_permute.h"
#include "pelyx_xmmnetwork.h"

constexpr int kGroupBits = 8;
constexpr int kGroupSamples = 1 << kGroupBits;

// p + i for places that may lie outside the buffer (the first sample of a group partly inside
// the query); only the places inside are ever touched.
inline unsigned char* ByteAt(unsigned char* p, int64_t i) {
  return (unsigned char*)((uintptr_t)p + (uintptr_t)i);
}

struct GroupShuffle {
  int level;  // the vector level it moves by
  int sample_bytes;
  int width;      // samples per row: 2 to the number of the group's offset bits of x
  int row_bytes;  // width * sample_bytes
  int rows;
  int64_t place_step;  // bytes between the places of a row's samples in the query
  // Bytes from a row's first place to past its last; the narrowest vector (16, 32 or 64 bytes)
  // that holds them, 0 when they span more.
  int64_t span;
  int narrow;
  // Rows spaced apart (coarse levels) spanning at most 256 bytes, with at most 64 bytes of
  // samples, move by vector permutes: AVX-512 in pieces of 64 bytes, AVX2 by lane gathers
  // (except in groups whose rows reach within a vector of the query buffer's end, query_end) or
  // masked stores.
  int pieces;
  const unsigned char* query_end;
  // Bytes from the group's first sample's place to each row's first (the most: last_row_at), and
  // the row's index along axes 1 to 4.
  int64_t row_at[kGroupSamples], last_row_at;
  unsigned char row_index[kGroupSamples][4];
  // Block order to row order and back (one of the two pairs, by level); the group's units in
  // the block, in row order in a buffer, and (rows of neighbours at least 16 bytes long, direct)
  // in the query's rows.
  QuadPermute to_rows_bytes, to_block_bytes;  // AVX-512, one-byte samples
  ZmmNetwork to_rows_512, to_block_512;
  YmmNetwork to_rows_256, to_block_256;
  PermuteSide in_block, in_buffer, in_query;
  int direct;
  // The Ymm networks between the block and the buffer ([0]) or, when direct, the query ([1]).
  YmmRoute to_rows_route[2], to_block_route[2];
  // Level none: unpack networks, routed in the same way.
  XmmNetwork to_rows_128, to_block_128;
  XmmRoute to_rows_xmm[2], to_block_xmm[2];
  // AVX-512 spaced rows: place 64 p + i of a row takes packed byte spread_index[p][i] where
  // places[p] has bit i; packed byte i takes place pack_index[p][i] where packed_from[p] has
  // bit i.
  uint64_t places[4], packed_from[4];
  alignas(64) unsigned char spread_index[4][64];
  alignas(64) unsigned char pack_index[4][64];
  // AVX2 spaced rows: a packed row to its places (samples of 1 or 2 bytes), and back. Samples
  // of 4 bytes go to their places by masked stores of dwords: store s writes, at dword_at[s]
  // bytes from the row's first place and where dword_mask[s] is set, dword dword_index[s][i] of
  // half dword_half[s] (32 bytes) of the packed row.
  LaneGather spread, pack;
  // Level none, spaced rows whose samples lie 2^xmm_spread samples apart (0: not so): a packed
  // row is spread by unpacks with zeros and blended, under xmm_mask, into the xmm_vectors
  // vectors (16 bytes) from the row's first place; packed back the other way.
  int xmm_spread, xmm_vectors;
  alignas(16) unsigned char xmm_mask[16][16];
  int dword_stores;
  int dword_at[16], dword_half[16];
  alignas(32) int32_t dword_index[16][8];
  alignas(32) int32_t dword_mask[16][8];
  // Whole rows between the group in row order and the query, unless direct.
  void (*put_rows)(const GroupShuffle&, const unsigned char* rows, unsigned char* query);
  void (*get_rows)(const GroupShuffle&, const unsigned char* query, unsigned char* rows);
};

// Lays out a group of samples of sample_bytes (1, 2 or 4) bytes whose offset bit k belongs to
// axis axis_of_bit[k], the bits of one axis in increasing order of significance; step[a] is the
// query index step along axis a (step[0] at least 1); the group's samples lie in four pieces of
// 64 in the block, chunk[c] samples from its first; query_end is past the query buffer's last
// byte; level is at most the processor's. 0 when the level cannot move such groups.
int BuildGroupShuffle(const int axis_of_bit[kGroupBits], const int64_t step[5], int sample_bytes,
                      const int64_t chunk[4], const unsigned char* query_end, int level,
                      GroupShuffle* shuffle);

// block points at the group's first sample, query at its first sample's place.
void ReadGroup(const GroupShuffle& shuffle, const unsigned char* block, unsigned char* query);
void WriteGroup(const GroupShuffle& shuffle, const unsigned char* query, unsigned char* block);
// The same for the samples whose index along each axis a lies in from[a]..to[a]; the others
// keep their values.
void ReadGroupPart(const GroupShuffle& shuffle, const unsigned char* block, unsigned char* query,
                   const int from[5], const int to[5]);
void WriteGroupPart(const GroupShuffle& shuffle, const unsigned char* query, unsigned char* block,
                    const int from[5], const int to[5]);
// Asks for the lines of the rows of the group whose first sample's place is query, to be
// written when fill.
void PrefetchGroup(const GroupShuffle& shuffle, const unsigned char* query, int fill);

#endif
