// Byte layout of the codec target's inputs, shared with the seed generator:
//   byte 0      bit 7: 0 decodes the payload, 1 encodes it as samples; the rest modulo 3
//               picks the codec name "zip", "jpg" or "exr"
//   byte 1      the sample type: index into kSampleTypes, modulo its size
//   bytes 2-11  the block shape dims: five 16-bit little-endian extents
//   bytes 12-15 the room of the output buffer: 32-bit little-endian, modulo kMaxRoom + 1
//   the rest    the payload (decoding) or the samples (encoding)
#ifndef PELYX_FUZZ_CODEC_INPUT_H
#define PELYX_FUZZ_CODEC_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "pelyx.h"

namespace pelyx_fuzz {

struct SampleType {
  int dtype;
  int ndtype;
};

// The six pixel formats of the image codecs, then two that they refuse.
inline const SampleType kSampleTypes[] = {
    {8, 1}, {8, 3}, {8, 4}, {0x10020, 1}, {0x10020, 3}, {0x10020, 4}, {16, 1}, {8, 2},
};
inline const int kSampleTypeCount = sizeof(kSampleTypes) / sizeof(kSampleTypes[0]);

inline const char* const kCodecNames[] = {"zip", "jpg", "exr"};

// The output buffer is allocated per input: a larger one is mapped and unmapped each time.
inline const uint32_t kMaxRoom = 1 << 16;

inline const size_t kCodecInputPrefixBytes = 16;

struct CodecInput {
  bool encode;
  const char* codec;
  SampleType type;
  PelyxPoint dims;
  uint32_t room;
  const uint8_t* payload;
  size_t payload_size;
};

// False for an input shorter than its prefix.
inline bool ParseCodecInput(const uint8_t* data, size_t size, CodecInput* out) {
  if (size < kCodecInputPrefixBytes) return false;
  out->encode = (data[0] & 0x80) != 0;
  out->codec = kCodecNames[(data[0] & 0x7F) % 3];
  out->type = kSampleTypes[data[1] % kSampleTypeCount];
  for (int a = 0; a < 5; a++) out->dims[a] = data[2 + 2 * a] | data[3 + 2 * a] << 8;
  const uint32_t room = (uint32_t)data[12] | (uint32_t)data[13] << 8 | (uint32_t)data[14] << 16 |
                        (uint32_t)data[15] << 24;
  out->room = room % (kMaxRoom + 1);
  out->payload = data + kCodecInputPrefixBytes;
  out->payload_size = size - kCodecInputPrefixBytes;
  return true;
}

// codec and type are indices into kCodecNames and kSampleTypes.
inline std::vector<uint8_t> MakeCodecInput(bool encode, int codec, int type, PelyxPoint dims,
                                           uint32_t room, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> bytes = {(uint8_t)((encode ? 0x80 : 0) | codec), (uint8_t)type};
  for (int a = 0; a < 5; a++) {
    bytes.push_back((uint8_t)dims[a]);
    bytes.push_back((uint8_t)(dims[a] >> 8));
  }
  for (int i = 0; i < 4; i++) bytes.push_back((uint8_t)(room >> (8 * i)));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

}  // namespace pelyx_fuzz

#endif
