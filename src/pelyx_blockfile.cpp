// Block data files: block placement, file headers of block records, block reads and writes.
#include <endian.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pelyx_internal.h"

// ---------------------------------------------------------------- byte layout
//
// The header lies at the dataset's header offset. Every record word is a 32-bit big-endian
// integer on disk and in host order in the header buffer.
//
// Version 6: a prefix of 40 bytes, kept as read and never interpreted, then per record ten
// words: reserved, reserved, data offset low, data offset high, data length, data code,
// validity offset low, validity offset high, validity length, validity code. Offsets are
// absolute file positions (high * 2^32 + low, 0 when nothing is stored), lengths are signed
// byte counts as stored, and only the low 4 bits of a code count.
//
// Versions 1 to 5: a prefix of 16 bytes (none in version 1), then per record three words:
// offset (signed, 0 when absent), stored length (signed, <= 0 when absent) and flags. The
// samples start at the offset (raw: blockdim bytes; zip: the stored length), the validity bits
// at offset + stored length (raw: bitfielddim bytes; zip: a 4-byte big-endian length, then
// that many bytes of payload). Versions 1 and 2 keep the flags word unswapped and store
// "float32" samples big-endian.

static const int kWordBytes = 4;

static const int kVersion6PrefixBytes = 40;
static const int kVersion6RecordWords = 10;
enum Version6Word {
  kReserved0,
  kReserved1,
  kDataOffsetLow,
  kDataOffsetHigh,
  kDataLength,
  kDataCode,
  kBitsOffsetLow,
  kBitsOffsetHigh,
  kBitsLength,
  kBitsCode,
};

static const int kVersion5PrefixBytes = 16;
static const int kVersion5RecordWords = 3;
enum Version5Word { kOffset, kLength, kFlags };
static const uint32_t kFlagZip = 1;  // samples, and stored validity bits, are zip payloads
static const uint32_t kFlagBitsMask = 6;
static const uint32_t kFlagBitsStored = 2;  // (flags & kFlagBitsMask): bits follow the samples
static const uint32_t kFlagAllValid = 4;    // every sample valid (when no bits are stored)

static const uint32_t kCodeMask = 0xF;
enum DataCode { kDataRaw, kDataAllZero, kDataAllOnes, kDataZip, kDataJpg, kDataExr };
enum BitsCode { kBitsRaw, kBitsNoneValid, kBitsAllValid, kBitsZip };

namespace {

struct Version6Record {
  uint64_t data_offset;
  int32_t data_length;
  uint32_t data_code;
  uint64_t bits_offset;
  int32_t bits_length;
  uint32_t bits_code;
};

struct Version5Record {
  int32_t offset;
  int32_t length;
  uint32_t flags;
};

}  // namespace

static uint32_t LoadWord(const unsigned char* record, int word) {
  uint32_t value;
  memcpy(&value, record + word * kWordBytes, kWordBytes);
  return value;
}

static void StoreWord(unsigned char* record, int word, uint32_t value) {
  memcpy(record + word * kWordBytes, &value, kWordBytes);
}

static uint32_t LoadBigEndianWord(const unsigned char* bytes) {
  uint32_t value;
  memcpy(&value, bytes, kWordBytes);
  return be32toh(value);
}

// Turns count words between big-endian and host order, in place (the same operation both ways).
static void SwapBigEndianWords(unsigned char* bytes, int64_t count) {
  for (int64_t i = 0; i < count; i++, bytes += kWordBytes)
    StoreWord(bytes, 0, be32toh(LoadWord(bytes, 0)));
}

static Version6Record DecodeVersion6Record(const unsigned char* record) {
  Version6Record r;
  r.data_offset =
      (uint64_t)LoadWord(record, kDataOffsetHigh) << 32 | LoadWord(record, kDataOffsetLow);
  r.data_length = (int32_t)LoadWord(record, kDataLength);
  r.data_code = LoadWord(record, kDataCode) & kCodeMask;
  r.bits_offset =
      (uint64_t)LoadWord(record, kBitsOffsetHigh) << 32 | LoadWord(record, kBitsOffsetLow);
  r.bits_length = (int32_t)LoadWord(record, kBitsLength);
  r.bits_code = LoadWord(record, kBitsCode) & kCodeMask;
  return r;
}

// Leaves the two reserved words as they are.
static void EncodeVersion6Record(const Version6Record& r, unsigned char* record) {
  StoreWord(record, kDataOffsetLow, (uint32_t)r.data_offset);
  StoreWord(record, kDataOffsetHigh, (uint32_t)(r.data_offset >> 32));
  StoreWord(record, kDataLength, (uint32_t)r.data_length);
  StoreWord(record, kDataCode, r.data_code);
  StoreWord(record, kBitsOffsetLow, (uint32_t)r.bits_offset);
  StoreWord(record, kBitsOffsetHigh, (uint32_t)(r.bits_offset >> 32));
  StoreWord(record, kBitsLength, (uint32_t)r.bits_length);
  StoreWord(record, kBitsCode, r.bits_code);
}

static Version5Record DecodeVersion5Record(const unsigned char* record) {
  return Version5Record{(int32_t)LoadWord(record, kOffset), (int32_t)LoadWord(record, kLength),
                        LoadWord(record, kFlags)};
}

// ---------------------------------------------------------------- file access

// Reads exactly n bytes at offset; 0 for a negative length, an offset past what a file can
// hold, a failed or a short read.
static int ReadAt(int fd, uint64_t offset, int64_t n, void* out) {
  if (fd < 0 || n < 0 || offset > (uint64_t)(INT64_MAX - n)) return 0;
  unsigned char* to = (unsigned char*)out;
  while (n > 0) {
    const ssize_t got = pread(fd, to, (size_t)n, (off_t)offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    to += got;
    offset += got;
    n -= got;
  }
  return 1;
}

// Writes exactly n bytes at offset; 0 when any of them could not be written.
static int WriteAt(int fd, uint64_t offset, int64_t n, const void* in) {
  if (fd < 0 || n < 0 || offset > (uint64_t)(INT64_MAX - n)) return 0;
  const unsigned char* from = (const unsigned char*)in;
  while (n > 0) {
    const ssize_t put = pwrite(fd, from, (size_t)n, (off_t)offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return 0;
    from += put;
    offset += put;
    n -= put;
  }
  return 1;
}

// ---------------------------------------------------------------- geometry and sizes

int64_t Version5_GetHeaderSize(PelyxFile* file) {
  const int64_t records = 12 * (int64_t)file->nfields * file->blocksperfile;
  return file->version == 1 ? records : 16 + records;
}

int64_t Version6_GetHeaderSize(PelyxFile* file) {
  return 40 + 40 * (int64_t)file->nfields * file->blocksperfile;
}

int64_t PelyxGetHeaderSize(PelyxFile* file) {
  if (file->version <= 5) return Version5_GetHeaderSize(file);
  if (file->version == 6) return Version6_GetHeaderSize(file);
  return 0;
}

static PelyxAddress Interleave(PelyxFile* file) {
  return file->interleave < 1 ? 1 : (PelyxAddress)file->interleave;
}

int PelyxGetBlockInFile(PelyxFile* file, PelyxAddress block) {
  return (int)((block / Interleave(file)) % (PelyxAddress)file->blocksperfile);
}

PelyxAddress PelyxGetFirstBlockInFile(PelyxFile* file, PelyxAddress block) {
  if (block == (PelyxAddress)-1) return block;
  return block - Interleave(file) * (PelyxAddress)PelyxGetBlockInFile(file, block);
}

int64_t PelyxGetBlockScratchSize(PelyxFile* file) {
  const int64_t joint = PelyxCompressBound64((int64_t)file->max_blockdim + file->max_bitfielddim);
  const int64_t apart =
      PelyxCompressBound64(file->max_blockdim) + PelyxCompressBound64(file->max_bitfielddim);
  return joint > apart ? joint : apart;
}

// Record index of (field, slot): fields one after the other, each with all its slots.
static int64_t RecordIndex(PelyxFile* file, PelyxField* field, int slot) {
  const int64_t position = field - file->fields;
  PelyxAssert(position >= 0 && position < file->nfields);
  PelyxAssert(slot >= 0 && slot < file->blocksperfile);
  return position * file->blocksperfile + slot;
}

unsigned char* Version5_BlockHeader(void* header, PelyxFile* file, PelyxField* field, int slot) {
  const int prefix = file->version == 1 ? 0 : kVersion5PrefixBytes;
  return (unsigned char*)header + prefix +
         kVersion5RecordWords * kWordBytes * RecordIndex(file, field, slot);
}

// Bytes from the start of a version-6 header to the record of (field, slot).
static int64_t Version6_RecordOffset(PelyxFile* file, PelyxField* field, int slot) {
  return kVersion6PrefixBytes + kVersion6RecordWords * kWordBytes * RecordIndex(file, field, slot);
}

unsigned char* Version6_BlockHeader(void* header, PelyxFile* file, PelyxField* field, int slot) {
  return (unsigned char*)header + Version6_RecordOffset(file, field, slot);
}

// ---------------------------------------------------------------- headers

static int FlagsStayUnswapped(PelyxFile* file) { return file->version == 1 || file->version == 2; }

int Version5_ReadHeader(int fd, void* header, PelyxFile* file) {
  const int64_t size = Version5_GetHeaderSize(file);
  if (fd == -1 || size < 0 || file->header_offset < 0) return 0;
  if (!ReadAt(fd, (uint64_t)file->header_offset, size, header)) return 0;
  const int prefix = file->version == 1 ? 0 : kVersion5PrefixBytes;
  const int record_bytes = kVersion5RecordWords * kWordBytes;
  unsigned char* record = (unsigned char*)header + prefix;
  for (int64_t k = 0; k < (size - prefix) / record_bytes; k++, record += record_bytes) {
    SwapBigEndianWords(record + kOffset * kWordBytes, 1);
    SwapBigEndianWords(record + kLength * kWordBytes, 1);
    if (FlagsStayUnswapped(file))
      StoreWord(record, kFlags, LoadWord(record, kFlags) ? kFlagZip : 0);
    else
      SwapBigEndianWords(record + kFlags * kWordBytes, 1);
  }
  return 1;
}

int Version6_ReadHeader(int fd, void* header, PelyxFile* file) {
  const int64_t size = Version6_GetHeaderSize(file);
  if (fd == -1 || size < kVersion6PrefixBytes || file->header_offset < 0) return 0;
  if (!ReadAt(fd, (uint64_t)file->header_offset, size, header)) return 0;
  SwapBigEndianWords((unsigned char*)header + kVersion6PrefixBytes,
                     (size - kVersion6PrefixBytes) / kWordBytes);
  return 1;
}

int ReadHeader(int fd, void* header, PelyxFile* file) {
  if (file->version <= 5) return Version5_ReadHeader(fd, header, file);
  if (file->version == 6) return Version6_ReadHeader(fd, header, file);
  return 0;
}

int Version6_WriteHeader(int fd, void* header, PelyxFile* file) {
  const int64_t size = Version6_GetHeaderSize(file);
  if (fd == -1 || size < kVersion6PrefixBytes || file->header_offset < 0) return 0;
  unsigned char* words = (unsigned char*)header + kVersion6PrefixBytes;
  const int64_t count = (size - kVersion6PrefixBytes) / kWordBytes;
  SwapBigEndianWords(words, count);
  const int ok = WriteAt(fd, (uint64_t)file->header_offset, size, header);
  SwapBigEndianWords(words, count);
  return ok;
}

int Version5_WriteHeader(int fd, void* header, PelyxFile* file) { return 0; }

// ---------------------------------------------------------------- blocks

// Blocks pass through the codecs as one-dimensional runs of samples.
static PelyxPoint BlockDims(PelyxFile* file) {
  return PelyxPoint{{file->samplesperblock, 1, 1, 1, 1}};
}

// Decodes a payload of length bytes to exactly size bytes at out.
static int DecodeExactly(const char* codec, int dtype, int ndtype, PelyxFile* file,
                         const unsigned char* payload, int64_t length, unsigned char* out,
                         int size) {
  int decoded = size;
  return PelyxUncompress(codec, dtype, ndtype, (int)length, payload, &decoded, BlockDims(file),
                         out) &&
         decoded == size;
}

static const char* DataCodecName(uint32_t code) {
  return code == kDataZip ? "zip" : code == kDataJpg ? "jpg" : code == kDataExr ? "exr" : nullptr;
}

// Data code of a field's codec: only these exact names have one; others store raw samples.
static uint32_t DataCodeOf(const char* codec) {
  if (!strcmp(codec, "zip")) return kDataZip;
  if (!strcmp(codec, "jpg")) return kDataJpg;
  if (!strcmp(codec, "exr")) return kDataExr;
  return kDataRaw;
}

static int AllBytesAre(const unsigned char* bytes, int n, unsigned char value) {
  for (int i = 0; i < n; i++)
    if (bytes[i] != value) return 0;
  return 1;
}

// Brings a piece that was read into scratch into place: raw bytes copied, a payload decoded.
static int Settle(const char* codec, int dtype, int ndtype, PelyxFile* file,
                  const unsigned char* stored, int64_t length, unsigned char* place, int size) {
  if (!codec) {
    memcpy(place, stored, (size_t)size);
    return 1;
  }
  return DecodeExactly(codec, dtype, ndtype, file, stored, length, place, size);
}

// Whether the validity bits of a block are read from the file: the field keeps them and they
// are not all valid.
static int BitsAreStored(const Version6Record& r, const PelyxField* field) {
  return field->bitfielddim > 0 && r.bits_code != kBitsAllValid;
}

static int SamplesAreStored(const Version6Record& r) {
  return r.data_code != kDataAllZero && r.data_code != kDataAllOnes;
}

// Whether a record describes a block that can be read: known codes, bits that do not say the
// block holds no valid sample, and stored pieces with offsets and lengths that fit their codes.
static int IsReadableRecord(const Version6Record& r, const PelyxField* field) {
  if (field->bitfielddim > 0) {
    if (r.bits_code == kBitsNoneValid || r.bits_code > kBitsZip) return 0;
    const int length_ok =
        r.bits_code == kBitsRaw ? r.bits_length == field->bitfielddim : r.bits_length > 0;
    if (BitsAreStored(r, field) && (!r.bits_offset || !length_ok)) return 0;
  }
  if (r.data_code > kDataExr) return 0;
  const int length_ok =
      r.data_code == kDataRaw ? r.data_length == field->blockdim : r.data_length > 0;
  return !SamplesAreStored(r) || (r.data_offset && length_ok);
}

int Version6_ReadBlock(int fd, void* header, PelyxFile* file, PelyxField* field, PelyxAddress block,
                       void* blockbuffer, void* scratch) {
  unsigned char* samples = (unsigned char*)blockbuffer;
  return Version6_ReadBlockInto(fd, header, file, field, block, samples, samples + field->blockdim,
                                scratch);
}

// Bytes per sample of the field when its samples take whole bytes and parts lie in order
// inside its blocks; 0 otherwise.
static int64_t PartSampleBytes(const PelyxBlockParts& parts, const PelyxField* field) {
  const int bits = PelyxGetBitSize(field->dtype, field->ndtype, 1);
  if (bits <= 0 || bits % 8 || parts.count < 0 || parts.count > kBlockParts) return 0;
  const int64_t samples = (int64_t)field->blockdim / (bits / 8);
  for (int p = 0; p < parts.count; p++)
    if (parts.from[p] < (p ? parts.to[p - 1] : 0) || parts.to[p] <= parts.from[p] ||
        parts.to[p] > samples)
      return 0;
  return bits / 8;
}

// Reads the parts of a raw piece of length bytes of samples of sample_bytes bytes each, stored
// at offset, into samples. Fails where reading the whole piece would: when the file ends before
// the piece does.
static int ReadPartsAt(int fd, uint64_t offset, int64_t length, const PelyxBlockParts& parts,
                       int64_t sample_bytes, unsigned char* samples) {
  struct stat info;
  const int64_t end = parts.count ? parts.to[parts.count - 1] * sample_bytes : 0;
  if (end < length && (fstat(fd, &info) != 0 || offset > (uint64_t)info.st_size ||
                       (uint64_t)info.st_size - offset < (uint64_t)length))
    return 0;
  for (int p = 0; p < parts.count; p++) {
    const int64_t at = parts.from[p] * sample_bytes;
    if (!ReadAt(fd, offset + (uint64_t)at, (parts.to[p] - parts.from[p]) * sample_bytes,
                samples + at))
      return 0;
  }
  return 1;
}

int Version6_ReadBlockInto(int fd, void* header, PelyxFile* file, PelyxField* field,
                           PelyxAddress block, void* samples_out, unsigned char* bits,
                           void* scratch, const PelyxBlockParts* parts) {
  if (fd == -1 || block == (PelyxAddress)-1) return 0;
  const Version6Record r = DecodeVersion6Record(
      Version6_BlockHeader(header, file, field, PelyxGetBlockInFile(file, block)));
  unsigned char* samples = (unsigned char*)samples_out;
  unsigned char* work = (unsigned char*)scratch;
  const int64_t room = PelyxGetBlockScratchSize(file);

  if (!IsReadableRecord(r, field)) return 0;
  const int read_bits = BitsAreStored(r, field);
  if (field->bitfielddim > 0 && !read_bits) memset(bits, 0xFF, (size_t)field->bitfielddim);
  const int read_samples = SamplesAreStored(r);
  if (!read_samples)
    memset(samples, r.data_code == kDataAllZero ? 0 : 0xFF, (size_t)field->blockdim);

  // Where the stored bytes of each piece land: raw pieces in their area of the block buffer,
  // payloads in scratch. A piece whose bytes land elsewhere is settled afterwards.
  const char* samples_codec = DataCodecName(r.data_code);
  const char* bits_codec = r.bits_code == kBitsZip ? "zip" : nullptr;
  const int64_t DL = r.data_length, BL = r.bits_length;
  const unsigned char* stored_samples = samples;
  const unsigned char* stored_bits = bits;
  const int samples_first = r.bits_offset == r.data_offset + DL;
  if (read_samples && read_bits && (samples_first || r.data_offset == r.bits_offset + BL)) {
    if (!samples_codec && !bits_codec && samples_first && bits == samples + DL) {
      if (!ReadAt(fd, r.data_offset, DL + BL, samples)) return 0;
    } else {
      if (DL + BL > room) return 0;
      if (!ReadAt(fd, samples_first ? r.data_offset : r.bits_offset, DL + BL, work)) return 0;
      stored_samples = samples_first ? work : work + BL;
      stored_bits = samples_first ? work + DL : work;
    }
  } else {
    int64_t used = 0;
    if (read_samples) {
      if (samples_codec) {
        if (DL > room || !ReadAt(fd, r.data_offset, DL, work)) return 0;
        stored_samples = work;
        used = DL;
      } else if (parts && !read_bits && PartSampleBytes(*parts, field)) {
        if (!ReadPartsAt(fd, r.data_offset, DL, *parts, PartSampleBytes(*parts, field), samples))
          return 0;
      } else if (!ReadAt(fd, r.data_offset, DL, samples)) {
        return 0;
      }
    }
    if (read_bits) {
      if (bits_codec) {
        if (used + BL > room || !ReadAt(fd, r.bits_offset, BL, work + used)) return 0;
        stored_bits = work + used;
      } else if (!ReadAt(fd, r.bits_offset, BL, bits)) {
        return 0;
      }
    }
  }
  if (read_samples && stored_samples != samples &&
      !Settle(samples_codec, field->dtype, field->ndtype, file, stored_samples, DL, samples,
              field->blockdim))
    return 0;
  if (read_bits && stored_bits != bits &&
      !Settle(bits_codec, 1, 1, file, stored_bits, BL, bits, field->bitfielddim))
    return 0;
  return 1;
}

int Version6_ReadStoredBlock(int fd, PelyxFile* file, PelyxField* field, PelyxAddress block,
                             PelyxStoredBlock* out) {
  struct stat info;
  const int64_t header_end = (int64_t)file->header_offset + Version6_GetHeaderSize(file);
  if (fd < 0 || block == (PelyxAddress)-1 || file->header_offset < 0 || fstat(fd, &info) != 0 ||
      info.st_size < header_end)
    return 0;
  unsigned char record[kVersion6RecordWords * kWordBytes];
  const int64_t at = file->header_offset +
                     Version6_RecordOffset(file, field, PelyxGetBlockInFile(file, block));
  if (!ReadAt(fd, (uint64_t)at, sizeof(record), record)) return 0;
  SwapBigEndianWords(record, kVersion6RecordWords);
  const Version6Record r = DecodeVersion6Record(record);
  if (!IsReadableRecord(r, field)) return 0;
  // Every piece that is read must lie inside the file.
  const uint64_t size = (uint64_t)info.st_size;
  if (SamplesAreStored(r) &&
      (r.data_offset > size || (uint64_t)r.data_length > size - r.data_offset))
    return 0;
  if (BitsAreStored(r, field) &&
      (r.bits_offset > size || (uint64_t)r.bits_length > size - r.bits_offset))
    return 0;
  out->fd = fd;
  out->data_offset = r.data_offset;
  out->data_length = r.data_length;
  out->data_code = (int)r.data_code;
  out->bits_offset = field->bitfielddim > 0 ? r.bits_offset : 0;
  out->bits_length = field->bitfielddim > 0 ? r.bits_length : 0;
  out->bits_code = field->bitfielddim > 0 ? (int)r.bits_code : 0;
  return 1;
}

int Version6_WriteBlock(int fd, void* header, PelyxFile* file, PelyxField* field,
                        PelyxAddress block, void* blockbuffer, void* scratch) {
  if (fd == -1 || block == (PelyxAddress)-1) return 0;
  unsigned char* record =
      Version6_BlockHeader(header, file, field, PelyxGetBlockInFile(file, block));
  const Version6Record old = DecodeVersion6Record(record);
  const unsigned char* samples = (const unsigned char*)blockbuffer;
  const unsigned char* bits = samples + field->blockdim;
  const int blockdim = field->blockdim, bitfielddim = field->bitfielddim;

  Version6Record r = {};
  int store_bits = 0;
  if (bitfielddim > 0) {
    if (AllBytesAre(bits, bitfielddim, 0)) {
      // No valid sample: nothing is stored, and the block reads as absent.
      r.bits_code = kBitsNoneValid;
      EncodeVersion6Record(r, record);
      return 1;
    }
    if (AllBytesAre(bits, bitfielddim, 0xFF))
      r.bits_code = kBitsAllValid;
    else
      store_bits = 1;
  }

  const unsigned char* out;
  if (!field->compression[0]) {
    r.data_code = kDataRaw;
    r.data_length = blockdim;
    if (store_bits) r.bits_length = bitfielddim;
    out = samples;
  } else {
    unsigned char* work = (unsigned char*)scratch;
    const uint32_t code = DataCodeOf(field->compression);
    int length = PelyxCompressBound(blockdim);
    if (code != kDataRaw && PelyxCompress(field->compression, field->dtype, field->ndtype, blockdim,
                                          samples, &length, BlockDims(file), work)) {
      r.data_code = code;
      r.data_length = length;
    } else {
      memcpy(work, samples, (size_t)blockdim);
      r.data_code = kDataRaw;
      r.data_length = blockdim;
    }
    if (store_bits) {
      int bits_length = PelyxCompressBound(bitfielddim);
      if (PelyxCompress("zip", 1, 1, bitfielddim, bits, &bits_length, BlockDims(file),
                        work + r.data_length)) {
        r.bits_code = kBitsZip;
        r.bits_length = bits_length;
      } else {
        memcpy(work + r.data_length, bits, (size_t)bitfielddim);
        r.bits_code = kBitsRaw;
        r.bits_length = bitfielddim;
      }
    }
    out = work;
  }

  // The old place is reused when the block fits it and its bits, if any, lay right behind it.
  const int64_t total = (int64_t)r.data_length + r.bits_length;
  const int64_t old_bits_length = old.bits_offset ? old.bits_length : 0;
  const int reuse = old.data_offset && old.data_offset <= (uint64_t)INT64_MAX &&
                    old.data_length > 0 && old_bits_length >= 0 &&
                    (!old.bits_offset || old.bits_offset == old.data_offset + old.data_length) &&
                    total <= old.data_length + old_bits_length;
  uint64_t position = old.data_offset;
  if (!reuse) {
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) return 0;
    position = (uint64_t)end;
  }
  if (!WriteAt(fd, position, total, out)) return 0;
  r.data_offset = position;
  r.bits_offset = r.bits_length ? position + r.data_length : 0;
  EncodeVersion6Record(r, record);
  return 1;
}

int Version5_ReadBlock(int fd, void* header, PelyxFile* file, PelyxField* field, PelyxAddress block,
                       void* blockbuffer, void* scratch) {
  if (fd == -1 || block == (PelyxAddress)-1) return 0;
  const Version5Record r = DecodeVersion5Record(
      Version5_BlockHeader(header, file, field, PelyxGetBlockInFile(file, block)));
  const int keeps_bits = field->bitfielddim > 0;
  if (r.offset <= 0 || r.length <= 0) return 0;
  if (keeps_bits && !(r.flags & kFlagBitsMask)) return 0;
  unsigned char* samples = (unsigned char*)blockbuffer;
  unsigned char* bits = samples + field->blockdim;
  unsigned char* work = (unsigned char*)scratch;
  const int64_t room = PelyxGetBlockScratchSize(file);
  const int zip = r.flags & kFlagZip;

  if (!zip) {
    if (!ReadAt(fd, (uint64_t)r.offset, field->blockdim, samples)) return 0;
  } else if (r.length > room || !ReadAt(fd, (uint64_t)r.offset, r.length, work) ||
             !DecodeExactly("zip", field->dtype, field->ndtype, file, work, r.length, samples,
                            field->blockdim)) {
    return 0;
  }

  if (keeps_bits && (r.flags & kFlagBitsMask) == kFlagBitsStored) {
    const uint64_t at = (uint64_t)r.offset + (uint64_t)r.length;
    if (!zip) {
      if (!ReadAt(fd, at, field->bitfielddim, bits)) return 0;
    } else {
      unsigned char prefix[kWordBytes];
      if (!ReadAt(fd, at, kWordBytes, prefix)) return 0;
      const int32_t M = (int32_t)LoadBigEndianWord(prefix);
      if (M < 0 || M > room || !ReadAt(fd, at + kWordBytes, M, work) ||
          !DecodeExactly("zip", 1, 1, file, work, M, bits, field->bitfielddim))
        return 0;
    }
  } else if (keeps_bits && (r.flags & kFlagAllValid)) {
    memset(bits, 0xFF, (size_t)field->bitfielddim);
  }

  if (FlagsStayUnswapped(file) && !strcmp(field->dtype_name, "float32"))
    SwapBigEndianWords(samples, field->blockdim / kWordBytes);
  return 1;
}

int Version5_WriteBlock(int fd, void* header, PelyxFile* file, PelyxField* field,
                        PelyxAddress block, void* blockbuffer, void* scratch) {
  return 0;
}
