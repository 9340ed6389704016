// Groups of 256 one-byte samples moved whole between a block, where they lie in HZ order, and
// the query's buffer, where they lie in rows along x: a 64-byte vector permute puts the group
// in row order, then each row is stored (or, writing, gathered) in one piece.
#ifndef PELYX_GROUPSHUFFLE_H
#define PELYX_GROUPSHUFFLE_H

#include <stdint.h>

constexpr int kGroupBits = 8;
constexpr int kGroupSamples = 1 << kGroupBits;

// p + i for places that may lie outside the buffer (the first sample of a group partly inside
// the query); only the places inside are ever touched.
inline unsigned char* ByteAt(unsigned char* p, int64_t i) {
  return (unsigned char*)((uintptr_t)p + (uintptr_t)i);
}

// A group's samples lie in four pieces of 64 in the block, at chunk[0..3] from its first (set
// by the caller).
struct GroupShuffle {
  int width;       // samples per row: 2 to the number of the group's offset bits of x
  int64_t x_step;  // query index step between the samples of a row
  // The narrowest vector (16, 32 or 64 bytes) that holds a row's places in the query, 0 when
  // they span more, and then (places) the row's places from its first.
  int span;
  uint64_t places;
  int64_t chunk[4];
  // Query index of each row's first sample, less the group's first sample's, and the row's
  // index along axes 1 to 4.
  int64_t row[kGroupSamples];
  unsigned char row_index[kGroupSamples][4];
  // Byte q of the group in row order is block byte (index & 127) + 128 * (high bit q) of the
  // group, 64 bytes a vector; to_block is the inverse permutation.
  alignas(64) unsigned char to_rows[4][64];
  uint64_t to_rows_high[4];
  alignas(64) unsigned char to_block[4][64];
  uint64_t to_block_high[4];
  // A spaced row spanning at most 64 bytes: sample u of a packed row goes to place u * x_step
  // (spread_index[u * x_step] = u) and back (pack_index[u] = u * x_step).
  alignas(64) unsigned char spread_index[64];
  alignas(64) unsigned char pack_index[64];
  void (*put_rows)(const GroupShuffle&, const unsigned char* rows, unsigned char* query);
  void (*get_rows)(const GroupShuffle&, const unsigned char* query, unsigned char* rows);
};

// 1 when the processor has the byte permutes that the group copies use.
int GroupShufflesAvailable();

// Lays out a group whose offset bit k belongs to axis axis_of_bit[k], the bits of one axis in
// increasing order of significance; step[a] is the query index step along axis a.
void BuildGroupShuffle(const int axis_of_bit[kGroupBits], const int64_t step[5],
                       GroupShuffle* shuffle);

// block points at the group's first sample, query at its first sample's place.
// Only when GroupShufflesAvailable().
void ReadGroup(const GroupShuffle& shuffle, const unsigned char* block, unsigned char* query);
void WriteGroup(const GroupShuffle& shuffle, const unsigned char* query, unsigned char* block);
// The same for the samples whose index along each axis a lies in from[a]..to[a]; the others
// keep their values.
void ReadGroupPart(const GroupShuffle& shuffle, const unsigned char* block, unsigned char* query,
                   const int from[5], const int to[5]);
void WriteGroupPart(const GroupShuffle& shuffle, const unsigned char* query, unsigned char* block,
                    const int from[5], const int to[5]);
// Asks for the rows of the group whose first sample's place is query.
void PrefetchGroup(const GroupShuffle& shuffle, const unsigned char* query);

#endif
