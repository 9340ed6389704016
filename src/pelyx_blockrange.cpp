// Block ranges of a block store: the checks of a request's range and buffers against one block,
// and the copy of a range out of a block held as its samples followed by its validity bits.
#include <string.h>

#include "pelyx.h"

// Sizes, checks and copies the part of one block of 2^bitsperblock samples that a request covers,
// from inclusive and to exclusive. The two size functions fix the block's layout, and the checks
// and the copy build on them. The copy tests no range or buffer size itself, so the range must
// already lie within one block.
int64_t PelyxGetBlockSampleBytes(const PelyxField* field, int bitsperblock) {
  return PelyxGetByteSize(field->dtype, field->ndtype, (int64_t)1 << bitsperblock);
}

int64_t PelyxGetBlockBitBytes(const PelyxField* field, int bitsperblock) {
  return field->bitfield ? PelyxGetByteSize(1, 1, (int64_t)1 << bitsperblock) : 0;
}

int PelyxIsBlockRange(const PelyxField* field, int bitsperblock, PelyxData data) {
  const PelyxAddress samples = (PelyxAddress)1 << bitsperblock;
  if (data.from >= data.to || data.to == (PelyxAddress)-1) return 0;
  // Masks the last sample, not the exclusive end: with bitsperblock 4, 16 to 32 passes because 31
  // masks to 16, while 16 to 33 fails.
  if ((data.from & ~(samples - 1)) != ((data.to - 1) & ~(samples - 1))) return 0;
  const int64_t n = (int64_t)(data.to - data.from);
  // A null buffer skips its size check, so a request may ask for bits alone.
  if (data.buffer && data.buffersize < PelyxGetByteSize(field->dtype, field->ndtype, n)) return 0;
  if (data.bitfield && field->bitfield && data.bitfieldsize < PelyxGetByteSize(1, 1, n)) return 0;
  return 1;
}

int PelyxIsWholeBlock(const PelyxField* field, int bitsperblock, PelyxData data) {
  const PelyxAddress samples = (PelyxAddress)1 << bitsperblock;
  if ((data.from & (samples - 1)) || data.to != data.from + samples) return 0;
  if (data.buffer && data.buffersize < PelyxGetBlockSampleBytes(field, bitsperblock)) return 0;
  if (data.bitfield && data.bitfieldsize < PelyxGetBlockBitBytes(field, bitsperblock)) return 0;
  return 1;
}

void PelyxCopyBlockRange(const PelyxField* field, int bitsperblock, const unsigned char* block,
                         PelyxData data) {
  const PelyxAddress samples = (PelyxAddress)1 << bitsperblock;
  const int n = (int)(data.to - data.from);
  // Offset within the block: from 20 with 16 samples gives 4.
  const int64_t start = (int64_t)(data.from & (samples - 1));
  const int whole = start == 0 && (PelyxAddress)n == samples;
  const int64_t sample_bytes = PelyxGetBlockSampleBytes(field, bitsperblock);
  if (data.buffer) {
    if (whole)
      memcpy(data.buffer, block, (size_t)sample_bytes);
    else
      PelyxCopySamples(field->dtype, field->ndtype, n, data.buffer, 0, block, start);
  }
  // Without field bits the caller's bitfield is left untouched.
  if (data.bitfield && field->bitfield) {
    // The bits follow the full block's samples, even for a partial range.
    const unsigned char* bits = block + sample_bytes;
    if (whole)
      memcpy(data.bitfield, bits, (size_t)PelyxGetBlockBitBytes(field, bitsperblock));
    else
      PelyxCopySamples(1, 1, n, data.bitfield, 0, bits, start);
  }
}
