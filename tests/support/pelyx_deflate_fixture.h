// zlib streams for the decoder's tests and seeds: made by zlib's encoder with any of its
// parameters, or written bit by bit, so that a stream can break exactly one rule of the format.
#ifndef PELYX_DEFLATE_FIXTURE_H
#define PELYX_DEFLATE_FIXTURE_H

#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace deflate_fixture {

using Bytes = std::vector<uint8_t>;

// zlib's encoder with the given level, strategy, window bits (8 to 15) and memory level.
inline Bytes Deflate(const Bytes& raw, int level, int strategy = Z_DEFAULT_STRATEGY,
                     int window_bits = 15, int mem_level = 8) {
  z_stream z;
  memset(&z, 0, sizeof(z));
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, mem_level, strategy) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  Bytes out(deflateBound(&z, raw.size()));
  z.next_in = (Bytef*)raw.data();
  z.avail_in = (uInt)raw.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

// Bits in deflate's order: fields lowest bit first, Huffman codes highest bit first.
class BitWriter {
 public:
  void Field(uint32_t value, int n) {
    for (int i = 0; i < n; i++) Bit((value >> i) & 1);
  }
  void Code(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; i--) Bit((code >> i) & 1);
  }
  void AlignToByte() { used_ = 0; }
  void Byte(uint8_t value) {
    AlignToByte();
    bytes_.push_back(value);
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  void Bit(uint32_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() |= (uint8_t)(bit << used_);
    used_ = (used_ + 1) % 8;
  }

  Bytes bytes_;
  int used_ = 0;
};

// The canonical codes of the lengths (0: no code).
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  uint32_t count[16] = {0}, next[16] = {0};
  for (uint8_t length : lengths) count[length]++;
  count[0] = 0;
  for (int length = 1; length < 16; length++)
    next[length] = (next[length - 1] + count[length - 1]) << 1;
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); s++)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

// The zlib header 78 9C (deflate, 32 KiB window, default level), the blocks, and the Adler-32 of
// the content they stand for.
inline Bytes ZlibStream(const Bytes& blocks, const Bytes& content) {
  Bytes stream = {0x78, 0x9C};
  stream.insert(stream.end(), blocks.begin(), blocks.end());
  const uint32_t check = (uint32_t)adler32(1, content.data(), (uInt)content.size());
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back((uint8_t)(check >> shift));
  return stream;
}

}  // namespace deflate_fixture

#endif
