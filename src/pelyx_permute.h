// Fixed permutations of the bytes of a group (up to 1024) that move the bits of a byte's index
// (a bit permutation), laid out once and applied many times in vector registers: AVX-512 and
// AVX2 exchange networks, and AVX2 lane gathers for the spaced rows of a query.
#ifndef PELYX_PERMUTE_H
#define PELYX_PERMUTE_H

#include <stdint.h>

// The most bytes one permutation moves: a group of 256 samples of 4 bytes, in units of 16.
constexpr int kPermuteBytes = 1024;
constexpr int kPermuteUnits = kPermuteBytes / 16;

// Where each unit (16 bytes) of one side of a permutation lies, in the side's own order: unit u
// holds the side's bytes 16 u to 16 u + 15 at at[u] from the side's base; contiguous is the
// length of the runs of units that lie one after the other (16, 32 or 64 bytes or more).
struct PermuteSide {
  int64_t at[kPermuteUnits];
  int contiguous;
};

// The permutation of 2^bits bytes (bits 8 to 10) that moves bit p of a byte's index to bit
// target[p]; bits below element_bits (0, 1 or 2) stay where they are. Each exchange step swaps
// an index bit inside the registers with one that tells two registers apart (registers k and
// k + 2^j of each sub-block of 2^exchanges registers at step j); the last step also puts the
// bits inside the registers in order.
struct ZmmNetwork {  // AVX-512: registers of 64 bytes, elements of element_bytes (2 or 4)
  int element_bytes;
  int registers;
  int exchanges;
  int ordered;  // without exchanges: 1 when one permute orders each register, 0 when none does
  int in_byte[16], out_byte[16];  // the first byte of register k, in each side's order
  alignas(64) unsigned char index[4][2][64];
  alignas(64) unsigned char order[64];
};

// AVX2: registers of two units, low and high. A byte shuffle within units puts the bits that
// leave the units on top; each exchange step is an unpack, which takes the register bit in at
// place 4 - exchanges + j, moves the bits above it up by one and the top one out; a last byte
// shuffle puts the units' bits in order.
struct YmmNetwork {
  int units;
  int exchanges;
  int shuffled[2];  // whether the first and the last shuffle move anything
  int in_unit[kPermuteUnits], out_unit[kPermuteUnits];  // unit 2 k + h is half h of register k
  int in_paired, out_paired;  // a register's units follow each other on that side
  alignas(32) unsigned char shuffle[2][32];
};

// element_bits is 1 or 2, for samples of 2 or 4 bytes (one-byte samples take the QuadPermute).
// The Ymm network keeps the low bits that a permutation leaves in place (a sample's bytes) and
// pairs units in its registers by an index bit that no exchange uses: 0 when every unit bit needs
// an exchange.
void BuildZmmNetwork(int bits, int element_bits, const int* target, ZmmNetwork* network);
int BuildYmmNetwork(int bits, const int* target, YmmNetwork* network);
// Move the bytes from in (laid out by from) to out (by to). Zmm needs AVX-512 BW, Ymm AVX2.
void ApplyZmmNetwork(const ZmmNetwork& network, const unsigned char* in, const PermuteSide& from,
                     unsigned char* out, const PermuteSide& to);
// A Ymm network's units resolved against the layouts of its two sides, once for many moves: unit
// u is read at load[u] bytes from the input's base and written at store[u] from the output's.
struct YmmRoute {
  int64_t load[kPermuteUnits], store[kPermuteUnits];
  int in_paired, out_paired;  // the units of each register lie side by side on that side
};
void RouteYmmNetwork(const YmmNetwork& network, const PermuteSide& from, const PermuteSide& to,
                     YmmRoute* route);
void ApplyYmmNetwork(const YmmNetwork& network, const YmmRoute& route, const unsigned char* in,
                     unsigned char* out);

// AVX-512, any permutation of 256 bytes (one-byte samples): output vector v (64 bytes) takes
// byte i from byte index[v][i] & 127 of input vectors 0 and 1, or of 2 and 3 where high[v] has
// bit i; in_byte and out_byte as in the networks.
struct QuadPermute {
  int in_byte[4], out_byte[4];
  uint64_t high[4];
  alignas(64) unsigned char index[4][64];
};

// Output byte o takes input byte source[o], for o < 256.
void BuildQuadPermute(const int16_t* source, QuadPermute* permute);
// Needs AVX-512 VBMI.
void ApplyQuadPermute(const QuadPermute& permute, const unsigned char* in,
                      const PermuteSide& from, unsigned char* out, const PermuteSide& to);

// AVX2: output vector v (32 bytes at 32 v) is the OR of its terms, each a byte shuffle of two
// 16-byte input lanes (at term_lo and term_hi from the input's start, contiguous); taken[v]
// marks its bytes that have a source.
struct LaneGather {
  int outputs;
  int in_extent;  // bytes read from the input's start
  int terms_each;  // the terms of every output, when all have as many; else 0
  int first_term[9];
  int32_t term_lo[32], term_hi[32];
  alignas(32) unsigned char control[32][32];
  alignas(32) unsigned char taken[8][32];
};

// Output byte o takes input byte source[o], or none when it is -1, for o < bytes (at most 256).
// At most 32 terms: bytes at most 64, or input bytes (the largest source) below 64.
void BuildLaneGather(int bytes, const int16_t* source, LaneGather* gather);
// Apply the gather to rows of a group, row r from in + r * in_step (Blend) or in + in_at[r]
// (Gather) to out + out_at[r] (Blend) or out + r * out_step (Gather), each row writing
// 32 * outputs bytes there: Gather gives the bytes without a source 0, Blend keeps them. Rows go
// in increasing order. Need AVX2.
void BlendLaneRows(const LaneGather& gather, int rows, const unsigned char* in, int64_t in_step,
                   unsigned char* out, const int64_t* out_at);
void GatherLaneRows(const LaneGather& gather, int rows, const unsigned char* in,
                    const int64_t* in_at, unsigned char* out, int64_t out_step);

#endif
