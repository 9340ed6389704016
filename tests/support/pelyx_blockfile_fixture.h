// Block data files assembled byte by byte from their layout, independent of the library's block
// reader and writer: reader tests build their inputs with it, fuzzing uses its files as seeds.
//
// Layout: at the header offset (after any leading bytes, such as the text of a header that
// embeds its data), a prefix, then one record per (field, slot), field-major, then the data.
// Versions 1 to 5: a 16-byte prefix (none in version 1), records of three big-endian words
// (offset, stored length, flags); versions 1 and 2 keep the flags word unswapped (host order).
// Version 6: a 40-byte prefix, records of ten big-endian words (reserved, reserved, data offset
// low, high, data length, data code, validity offset low, high, validity length, validity code).
#ifndef PELYX_BLOCKFILE_FIXTURE_H
#define PELYX_BLOCKFILE_FIXTURE_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace blockfile_fixture {

using Bytes = std::vector<uint8_t>;

inline void PutBigEndian32(Bytes& bytes, size_t at, uint32_t value) {
  bytes[at] = (uint8_t)(value >> 24);
  bytes[at + 1] = (uint8_t)(value >> 16);
  bytes[at + 2] = (uint8_t)(value >> 8);
  bytes[at + 3] = (uint8_t)value;
}

inline uint32_t GetBigEndian32(const uint8_t* bytes) {
  return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

inline Bytes BigEndian32(uint32_t value) {
  Bytes bytes(4);
  PutBigEndian32(bytes, 0, value);
  return bytes;
}

// zlib's one-call compression at its default level.
inline Bytes Zip(const Bytes& raw) {
  uLongf length = compressBound(raw.size());
  Bytes out(length);
  if (compress(out.data(), &length, raw.data(), raw.size()) != Z_OK)
    throw std::runtime_error("zlib compress failed");
  out.resize(length);
  return out;
}

inline Bytes Unzip(const uint8_t* payload, size_t length, size_t expected) {
  Bytes out(expected);
  uLongf got = expected;
  if (uncompress(out.data(), &got, payload, length) != Z_OK || got != expected)
    throw std::runtime_error("zlib uncompress failed");
  return out;
}

// Reverses the bytes of every 4-byte word (host float32 to the big-endian order of old files).
inline Bytes SwapWords(Bytes bytes) {
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::swap(bytes[i], bytes[i + 3]);
    std::swap(bytes[i + 1], bytes[i + 2]);
  }
  return bytes;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of versions 1 to 5 in memory; every record starts absent (all zero).
class LegacyBlockFile {
 public:
  static constexpr uint32_t kZip = 1, kBitsStored = 2, kAllValid = 4;

  LegacyBlockFile(int version, int nfields, int blocksperfile, const Bytes& leading = {})
      : version_(version), blocksperfile_(blocksperfile), header_offset_(leading.size()) {
    bytes_ = leading;
    const size_t prefix = version == 1 ? 0 : 16;
    records_at_ = header_offset_ + prefix;
    bytes_.resize(records_at_ + 12 * (size_t)nfields * blocksperfile, 0);
  }

  // Appends bytes after everything stored so far; returns their offset.
  int32_t Append(const Bytes& data) {
    const size_t at = bytes_.size();
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return (int32_t)at;
  }

  void SetRecord(int field, int slot, int32_t offset, int32_t length, uint32_t flags) {
    const size_t at = records_at_ + 12 * ((size_t)field * blocksperfile_ + slot);
    PutBigEndian32(bytes_, at, (uint32_t)offset);
    PutBigEndian32(bytes_, at + 4, (uint32_t)length);
    if (version_ <= 2)
      memcpy(&bytes_[at + 8], &flags, 4);
    else
      PutBigEndian32(bytes_, at + 8, flags);
  }

  // Stores one block and its record: the samples raw (stored length = their size) or, with
  // kZip, as a zlib payload (stored length = payload size); then the given validity bits, raw
  // or, with kZip, as a 4-byte big-endian length and a zlib payload.
  void AddBlock(int field, int slot, const Bytes& samples, uint32_t flags, const Bytes& bits = {}) {
    const bool zip = version_ <= 2 ? flags != 0 : (flags & kZip) != 0;
    const Bytes stored = zip ? Zip(samples) : samples;
    const int32_t offset = Append(stored);
    if (!bits.empty()) {
      if (zip) {
        const Bytes payload = Zip(bits);
        Append(BigEndian32((uint32_t)payload.size()));
        Append(payload);
      } else {
        Append(bits);
      }
    }
    SetRecord(field, slot, offset, (int32_t)stored.size(), flags);
  }

  size_t header_offset() const { return header_offset_; }
  const Bytes& bytes() const { return bytes_; }
  Bytes& bytes() { return bytes_; }
  void WriteTo(const std::string& path) const { WriteFile(path, bytes_); }

 private:
  int version_;
  int blocksperfile_;
  size_t header_offset_;
  size_t records_at_;
  Bytes bytes_;
};

// The ten words of a version 6 record, in host order.
struct Version6Record {
  uint32_t reserved0 = 0, reserved1 = 0;
  uint64_t data_offset = 0;
  int32_t data_length = 0;
  uint32_t data_code = 0;
  uint64_t bits_offset = 0;
  int32_t bits_length = 0;
  uint32_t bits_code = 0;

  std::array<uint32_t, 10> Words() const {
    return {reserved0,
            reserved1,
            (uint32_t)data_offset,
            (uint32_t)(data_offset >> 32),
            (uint32_t)data_length,
            data_code,
            (uint32_t)bits_offset,
            (uint32_t)(bits_offset >> 32),
            (uint32_t)bits_length,
            bits_code};
  }
  static Version6Record FromWords(const std::array<uint32_t, 10>& w) {
    Version6Record r;
    r.reserved0 = w[0];
    r.reserved1 = w[1];
    r.data_offset = (uint64_t)w[3] << 32 | w[2];
    r.data_length = (int32_t)w[4];
    r.data_code = w[5];
    r.bits_offset = (uint64_t)w[7] << 32 | w[6];
    r.bits_length = (int32_t)w[8];
    r.bits_code = w[9];
    return r;
  }
};

inline size_t Version6RecordPosition(size_t header_offset, int blocksperfile, int field, int slot) {
  return header_offset + 40 + 40 * ((size_t)field * blocksperfile + slot);
}

// Decodes record (field, slot) from the bytes of a version 6 file.
inline Version6Record DecodeVersion6Record(const Bytes& file, size_t header_offset,
                                           int blocksperfile, int field, int slot) {
  const size_t at = Version6RecordPosition(header_offset, blocksperfile, field, slot);
  if (at + 40 > file.size()) throw std::runtime_error("record outside the file");
  std::array<uint32_t, 10> w;
  for (int i = 0; i < 10; i++) w[i] = GetBigEndian32(&file[at + 4 * i]);
  return Version6Record::FromWords(w);
}

// A version 6 file in memory; every record starts zero (absent, raw codes).
class Version6BlockFile {
 public:
  Version6BlockFile(int nfields, int blocksperfile, const Bytes& leading = {})
      : blocksperfile_(blocksperfile), header_offset_(leading.size()) {
    bytes_ = leading;
    bytes_.resize(header_offset_ + 40 + 40 * (size_t)nfields * blocksperfile, 0);
  }

  // Appends bytes after everything stored so far; returns their offset.
  uint64_t Append(const Bytes& data) {
    const size_t at = bytes_.size();
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return at;
  }

  void SetRecord(int field, int slot, const Version6Record& record) {
    const size_t at = Version6RecordPosition(header_offset_, blocksperfile_, field, slot);
    const std::array<uint32_t, 10> w = record.Words();
    for (int i = 0; i < 10; i++) PutBigEndian32(bytes_, at + 4 * i, w[i]);
  }

  Version6Record Record(int field, int slot) const {
    return DecodeVersion6Record(bytes_, header_offset_, blocksperfile_, field, slot);
  }

  size_t header_offset() const { return header_offset_; }
  const Bytes& bytes() const { return bytes_; }
  Bytes& bytes() { return bytes_; }
  void WriteTo(const std::string& path) const { WriteFile(path, bytes_); }

 private:
  int blocksperfile_;
  size_t header_offset_;
  Bytes bytes_;
};

}  // namespace blockfile_fixture

#endif
