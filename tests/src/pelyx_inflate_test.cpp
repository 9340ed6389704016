// The library's inflate against zlib's uncompress: zlib's own streams of every parameter, every
// truncation and corruption of small streams, and hand-built streams that each break one rule.
#include "pelyx_inflate.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <zlib.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pelyx.h"
#include "pelyx_deflate_fixture.h"

namespace {

using deflate_fixture::BitWriter;
using deflate_fixture::Bytes;
using deflate_fixture::CanonicalCodes;
using deflate_fixture::Deflate;
using deflate_fixture::ZlibStream;

// ---------------------------------------------------------------- answers

struct Answer {
  // Whether the decoder accepted the stream. A refusal carries no error code, so the tests never
  // compare why the two decoders refused.
  bool ok;
  Bytes bytes;  // the decoded bytes as reported
};

// What zlib makes of the stream with the given room. A refusal drops anything already written to
// the buffer and reports no bytes, so two refusals compare equal however far each decoder got.
Answer Zlib(const Bytes& stream, size_t room) {
  Bytes out(room + 1);  // uncompress takes no buffer for room 0
  // uncompress reads the room from length and writes the decoded size back to it, so the spare
  // byte of the buffer is not offered as room.
  uLongf length = room;
  const bool ok = uncompress(out.data(), &length, stream.data(), stream.size()) == Z_OK;
  return Answer{ok, ok ? Bytes(out.begin(), out.begin() + length) : Bytes()};
}

// Input and output buffers of exactly their sizes, so that the sanitizer sees any access past them.
Answer Ours(const Bytes& stream, size_t room) {
  Bytes in(stream), out(room);
  size_t length = 0;
  // Only a return of exactly 1 counts as acceptance; any other value becomes a refusal with no
  // bytes.
  const bool ok = PelyxInflate(in.data(), in.size(), out.data(), room, &length) == 1;
  return Answer{ok, ok ? Bytes(out.begin(), out.begin() + length) : Bytes()};
}

// Compares verdict and bytes together. When one side accepts an empty result and the other
// refuses, the byte vectors are both empty, so the verdict has to be compared as well.
testing::AssertionResult SameAnswer(const Bytes& stream, size_t room) {
  const Answer zlib = Zlib(stream, room), ours = Ours(stream, room);
  if (zlib.ok == ours.ok && zlib.bytes == ours.bytes) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "zlib " << (zlib.ok ? "accepts" : "refuses") << " (" << zlib.bytes.size()
         << " bytes), ours " << (ours.ok ? "accepts" : "refuses") << " (" << ours.bytes.size()
         << " bytes); room " << room;
}

struct Row {
  std::string what;
  Bytes stream;
  size_t room;
  bool zlib_ok;  // what zlib says: the row's stream is what it claims to be
};

// Checks each row twice. The first check holds the hand-built stream to what its name claims, so
// that a row meant to be valid but built wrongly cannot pass just because both decoders refuse it.
// The second compares the two decoders.
void ExpectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(Zlib(row.stream, row.room).ok, row.zlib_ok) << row.what;
    EXPECT_TRUE(SameAnswer(row.stream, row.room)) << row.what;
  }
}

// ---------------------------------------------------------------- inputs

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// mt19937 gives the same sequence for a seed on every platform, so the inputs and any failure
// repeat exactly. Such bytes hardly compress, and 70000 of them exceed the 65535 bytes that one
// stored block can hold.
Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (uint8_t& b : bytes) b = (uint8_t)random();
  return bytes;
}

// A smooth field with a little noise, as the blocks of a volume hold.
Bytes SmoothField(size_t n) {
  std::mt19937 random(3);
  Bytes bytes(n);
  // The index is split into x = i % 256, y = i / 256 % 256 and z = i / 65536, the last two by
  // integer division. The sum stays within 128 - 110 = 18 and 128 + 110 + 1 = 239, so the cast
  // never wraps. About one byte in twelve gets the extra 1.
  for (size_t i = 0; i < n; i++)
    bytes[i] = (uint8_t)(128 + 60 * sin(i % 256 / 23.0 + i / 65536 / 31.0) +
                         50 * cos(i / 256 % 256 / 19.0) + (random() % 12 == 0));
  return bytes;
}

// Runs repeating every 1 to 12 bytes: matches at every short distance.
Bytes ShortPeriods() {
  Bytes bytes;
  std::mt19937 random(5);
  for (int round = 0; round < 40; round++)
    for (int period = 1; period <= 12; period++) {
      const size_t from = bytes.size();
      for (int i = 0; i < period; i++) bytes.push_back((uint8_t)random());
      // Reads bytes that this same loop has appended once i reaches the period, which is how an
      // overlapping match behaves. With period 3 in round 0, three random bytes are followed by
      // nine copies, twelve bytes in all; later rounds lengthen the run by one byte each.
      for (int i = 0; i < 3 * period + round; i++) bytes.push_back(bytes[from + i]);
    }
  return bytes;
}

Bytes Lines(int n) {
  std::string text;
  for (int i = 0; i < n; i++)
    text += "line " + std::to_string(i) + " of " + std::to_string(i * 7) + ", value " +
            std::to_string(i * i % 1000) + "\n";
  return Text(text);
}

const std::vector<std::pair<std::string, Bytes>>& Inputs() {
  // Built once and shared by the tests that walk over it. The sizes matter: 70000 bytes pass both
  // deflate's 32 KiB window and the 64 KiB limit of a stored block, while the empty input gives a
  // stream that has no content but still has its header and trailer.
  static const std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", Bytes()},
      {"one byte", Bytes{0x41}},
      {"random", RandomBytes(5000, 1)},
      {"random past 64 KiB", RandomBytes(70000, 2)},
      {"repetitive", Text(std::string(3000, 'z') + "abcabcabd abcabcabd abcabcabd")},
      {"smooth field past 64 KiB", SmoothField(70000)},
      {"short periods", ShortPeriods()},
      {"lines", Lines(800)},
  };
  return inputs;
}

// ---------------------------------------------------------------- zlib's own streams

void ExpectSameAnswersAtRooms(const Bytes& stream, size_t size, const std::string& what) {
  // Settles first that zlib accepts the stream at its exact size; otherwise the comparisons below
  // could succeed on refusals alone.
  EXPECT_TRUE(Zlib(stream, size).ok) << what;
  // Exact room, one spare byte, plenty of room and one byte too few. For an empty input size - 1
  // would wrap around to a huge room, so 0 is tried again instead.
  for (size_t room : {size, size + 1, size + 1000, size > 0 ? size - 1 : 0})
    EXPECT_TRUE(SameAnswer(stream, room)) << what;
}

// Level 0 stores the data, Z_HUFFMAN_ONLY writes no matches, Z_RLE only matches at distance 1, and
// Z_FIXED no dynamic codes, so together the combinations reach each block type and very different
// mixes of symbols.
TEST(Inflate, AgreesWithZlibAtEveryLevelAndStrategy) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (const auto& [name, input] : Inputs())
    for (int level = 0; level <= 9; level++)
      for (int strategy : strategies)
        ExpectSameAnswersAtRooms(
            Deflate(input, level, strategy), input.size(),
            name + ", level " + std::to_string(level) + ", strategy " + std::to_string(strategy));
}

// A smaller window shortens the distances that can occur. A low memory level makes zlib close a
// block after fewer symbols, so the same input becomes many short blocks and the decoder has to
// change its codes often.
TEST(Inflate, AgreesWithZlibAtEveryWindowAndMemoryLevel) {
  for (const auto& [name, input] : Inputs())
    for (int window_bits = 8; window_bits <= 15; window_bits++)
      for (int mem_level : {1, 5, 9})
        for (int level : {1, 9})
          ExpectSameAnswersAtRooms(
              Deflate(input, level, Z_DEFAULT_STRATEGY, window_bits, mem_level), input.size(),
              name + ", window bits " + std::to_string(window_bits) + ", memory level " +
                  std::to_string(mem_level));
}

// Small streams of each block type: stored, fixed, dynamic.
std::vector<std::pair<std::string, Bytes>> SmallStreams() {
  // Kept to twelve lines because the tests below decode once per prefix and 256 times per byte of
  // each stream.
  const Bytes text = Lines(12);
  return {{"stored", Deflate(text, 0)},
          {"fixed", Deflate(text, 6, Z_FIXED)},
          {"dynamic", Deflate(text, 6)}};
}

TEST(Inflate, RefusesEveryTruncationAsZlibDoes) {
  // Must be the same text as in SmallStreams: its size is the exact room for each of those
  // streams.
  const size_t size = Lines(12).size();
  for (const auto& [name, stream] : SmallStreams())
    for (size_t n = 0; n < stream.size(); n++) {
      // Runs from the empty prefix to the one lacking a single byte. Even that longest one lacks
      // part of the four-byte Adler-32, so zlib has to refuse it although all the content can be
      // decoded.
      const Bytes prefix(stream.begin(), stream.begin() + n);
      EXPECT_FALSE(Zlib(prefix, size).ok) << name << ", " << n << " bytes";
      EXPECT_TRUE(SameAnswer(prefix, size)) << name << ", " << n << " bytes";
    }
}

TEST(Inflate, AgreesWithZlibOnEverySingleByteCorruption) {
  const size_t size = Lines(12).size();
  for (const auto& [name, stream] : SmallStreams())
    for (size_t at = 0; at < stream.size(); at++)
      for (int value = 0; value < 256; value++) {
        Bytes corrupt = stream;
        corrupt[at] = (uint8_t)value;
        EXPECT_TRUE(SameAnswer(corrupt, size)) << name << ", byte " << at << " = " << value;
      }
}

TEST(Inflate, AgreesWithZlibOnEverySingleBitFlip) {
  // placeholder
  const Bytes field = SmoothField(1500);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_RLE}) {
    const Bytes stream = Deflate(field, 6, strategy);
    // Bits count from the low end of each byte, the order in which deflate reads them: bit 10 is
    // mask 4 in byte 1.
    for (size_t bit = 0; bit < 8 * stream.size(); bit++) {
      Bytes corrupt = stream;
      corrupt[bit / 8] ^= (uint8_t)(1 << bit % 8);
      EXPECT_TRUE(SameAnswer(corrupt, field.size())) << "strategy " << strategy << ", bit " << bit;
      // With 64 bytes to spare, a flip that lengthens the output is no longer stopped at once by
      // the room, so decoding goes on to a later error or to the checksum.
      EXPECT_TRUE(SameAnswer(corrupt, field.size() + 64))
          << "strategy " << strategy << ", bit " << bit;
    }
  }
}

// ---------------------------------------------------------------- hand-built streams

// A literal/length symbol, with its distance symbol after a length symbol. The rows use lengths
// 3 to 10 (symbols 257 to 264) and distances 1 to 4 (symbols 0 to 3): codes without extra bits.
struct Symbol {
  int litlen;
  // Distance symbol, or -1 to write none. A literal and the end of block have none, and a row can
  // also use -1 after a length symbol to leave the distance out on purpose.
  int dist;
};
const Symbol kEnd = {256, -1};
// The cast to uint8_t comes first because char may be signed; a byte above 127 would otherwise
// become a negative index into the code lengths.
Symbol Literal(char c) { return {(uint8_t)c, -1}; }
Symbol Length3(int dist_symbol) { return {257, dist_symbol}; }

using Lengths = std::vector<uint8_t>;

// n lengths, zero but for the given (symbol, length) pairs.
Lengths CodeLengths(size_t n, std::initializer_list<std::pair<int, int>> set) {
  // Each symbol must be below n, since the assignment below does not check it. Symbol 257
  // therefore needs n of at least 258.
  Lengths lengths(n, 0);
  for (const auto& [symbol, length] : set) lengths[symbol] = (uint8_t)length;
  return lengths;
}

// The lengths that deflate fixes for literals and lengths. They fill the code exactly: 144/256 +
// 112/512 + 24/128 + 8/256 = 1. Symbols 286 and 287 have codes here but stand for no length, which
// lets the tests write them.
Lengths FixedLitLen() {
  Lengths lengths(288);
  for (int s = 0; s < 288; s++) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return lengths;
}

void WriteSymbols(BitWriter& w, const Lengths& litlen, const Lengths& dist,
                  const std::vector<Symbol>& symbols) {
  const std::vector<uint32_t> litlen_codes = CanonicalCodes(litlen),
                              dist_codes = CanonicalCodes(dist);
  // No extra bits are ever written. For a symbol that has some, the decoder takes the bits that
  // follow: distance symbol 29 means at least 24577, so after a single byte of output it is too
  // far whatever those bits are.
  for (const Symbol& s : symbols) {
    // Deflate sends Huffman codes from their highest bit down but other fields from their lowest
    // bit up, hence Code here and Field for the headers.
    w.Code(litlen_codes[s.litlen], litlen[s.litlen]);
    if (s.dist >= 0) w.Code(dist_codes[s.dist], dist[s.dist]);
  }
}

// A code-length symbol (0 to 18) and the value of its repeat bits.
struct LengthSymbol {
  int symbol;
  // The count less the smallest count of the symbol, and unused below symbol 16. Symbol 18 starts
  // at 11, so 97 zeros are {18, 86}.
  uint32_t repeat_bits;
};

// The order in which deflate sends the lengths of the code-length code: the first 3-bit field
// belongs to symbol 16, the last to symbol 15. Writing them in numeric order would give the
// lengths to the wrong symbols.
const int kPrecodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block's header: HLIT, HDIST, all 19 code-length code lengths, then the sequence.
void WriteDynamicHeader(BitWriter& w, size_t nlen, size_t ndist, const Lengths& precode,
                        const std::vector<LengthSymbol>& sequence) {
  // The counts are sent less their minimum, so nlen must be at least 257 and ndist at least 1.
  // Five bits reach 288 and 32, beyond the 286 and 30 that zlib accepts, so the tests can write
  // counts that are too large.
  w.Field((uint32_t)(nlen - 257), 5);
  w.Field((uint32_t)(ndist - 1), 5);
  w.Field(19 - 4, 4);
  // Three bits per length, so no length in precode may exceed 7.
  for (int symbol : kPrecodeOrder) w.Field(precode[symbol], 3);
  const std::vector<uint32_t> codes = CanonicalCodes(precode);
  for (const LengthSymbol& s : sequence) {
    w.Code(codes[s.symbol], precode[s.symbol]);
    // Symbol 16 repeats the previous length 3 to 6 times (2 bits), 17 writes 3 to 10 zeros (3
    // bits), and 18 writes 11 to 138 zeros (7 bits).
    if (s.symbol >= 16) w.Field(s.repeat_bits, s.symbol == 16 ? 2 : s.symbol == 17 ? 3 : 7);
  }
}

// Lengths 0 to 15 under 4-bit codes, each length written as itself.
const Lengths kFourBitPrecode = CodeLengths(19, {{0, 4},
                                                 {1, 4},
                                                 {2, 4},
                                                 {3, 4},
                                                 {4, 4},
                                                 {5, 4},
                                                 {6, 4},
                                                 {7, 4},
                                                 {8, 4},
                                                 {9, 4},
                                                 {10, 4},
                                                 {11, 4},
                                                 {12, 4},
                                                 {13, 4},
                                                 {14, 4},
                                                 {15, 4}});

// Puts both sets of lengths in one sequence without a boundary, as deflate does; the decoder
// splits it by the counts in the header. No repeats are used, so 258 and 2 lengths make 260
// symbols.
std::vector<LengthSymbol> EachLength(const Lengths& litlen, const Lengths& dist) {
  std::vector<LengthSymbol> sequence;
  for (uint8_t length : litlen) sequence.push_back({length, 0});
  for (uint8_t length : dist) sequence.push_back({length, 0});
  return sequence;
}

// One final dynamic block: the header of the given precode and sequence, then the symbols
// under the codes of litlen and dist.
Bytes DynamicStream(const Lengths& precode, const std::vector<LengthSymbol>& sequence,
                    const Lengths& litlen, const Lengths& dist, const std::vector<Symbol>& symbols,
                    const std::string& content) {
  BitWriter w;
  w.Field(1, 1);
  w.Field(2, 2);
  // The counts come from the sizes of litlen and dist, not from the sequence. A test can thus pass
  // a sequence that covers more lengths than the header announces.
  WriteDynamicHeader(w, litlen.size(), dist.size(), precode, sequence);
  WriteSymbols(w, litlen, dist, symbols);
  // The content only feeds the trailer and is not checked against the symbols, so the caller must
  // keep the two in step wherever the stream is to be accepted.
  return ZlibStream(w.bytes(), Text(content));
}

Bytes DynamicStream(const Lengths& litlen, const Lengths& dist, const std::vector<Symbol>& symbols,
                    const std::string& content) {
  // The sixteen 4-bit codes form a complete code, and it can express any length from 0 to 15, so
  // this overload suits every pair of codes that needs no repeats.
  return DynamicStream(kFourBitPrecode, EachLength(litlen, dist), litlen, dist, symbols, content);
}

// A fixed block can end inside a byte: kAaaa takes 3 + 8 + 7 + 5 + 7 = 30 bits. Another block can
// therefore not simply be appended after a non-final one, as it can after a stored block, which
// ends on a byte boundary.
Bytes FixedBlocks(const std::vector<Symbol>& symbols, bool last = true) {
  BitWriter w;
  w.Field(last, 1);
  w.Field(1, 2);
  // All 32 distance symbols get 5-bit codes, including 30 and 31, which stand for no distance and
  // which the tests write on purpose.
  WriteSymbols(w, FixedLitLen(), Lengths(32, 5), symbols);
  return w.bytes();
}

Bytes FixedStream(const std::vector<Symbol>& symbols, const std::string& content) {
  return ZlibStream(FixedBlocks(symbols), Text(content));
}

// data must be shorter than 65536 bytes, as its size is cut to 16 bits. complement_xor flips bits
// of the complement only: 1 damages its low byte and 0x100 its high byte, so a decoder that
// compares just one of them is caught.
Bytes StoredBlock(const std::string& data, bool last, uint16_t complement_xor = 0) {
  BitWriter w;
  w.Field(last, 1);
  w.Field(0, 2);
  // For "abc" the length is 3 and the complement 0xFFFC, sent low byte first as 03 00 FC FF.
  const uint16_t length = (uint16_t)data.size(), complement = (uint16_t)~length ^ complement_xor;
  for (uint8_t byte : {length & 0xFF, length >> 8, complement & 0xFF, complement >> 8})
    w.Byte(byte);
  for (char c : data) w.Byte((uint8_t)c);
  return w.bytes();
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// FLG with the given level and dictionary bits and the check bits that make CMF * 256 + FLG a
// multiple of 31.
uint8_t CheckedFlags(uint8_t cmf, uint8_t flags) {
  // Keeps the two level bits and the dictionary bit; the low five bits are the check and are
  // computed anew.
  flags &= 0xE0;
  // For CMF 0x78 and flags 0x80, 120 * 256 + 128 = 30848 leaves 3 modulo 31, so the check is 28
  // and FLG becomes 0x9C. The outer modulo turns 31 into 0 when the sum is a multiple already,
  // which keeps the check within its five bits.
  return (uint8_t)(flags | (31 - (cmf * 256 + flags) % 31) % 31);
}

// Replaces the two header bytes in a copy. The stream must have at least two bytes; the body and
// the Adler-32 stay as they were.
Bytes WithHeader(Bytes stream, uint8_t cmf, uint8_t flg) {
  stream[0] = cmf;
  stream[1] = flg;
  return stream;
}

// The literal/length code of 'a' (1 bit), end of block and length 3 (2 bits each), and a
// distance code of distances 1 and 2; "a" and a match of 3 at distance 1 make "aaaa".
const Lengths kLitLen = CodeLengths(258, {{'a', 1}, {256, 2}, {257, 2}});
// Two 1-bit codes, 0 for distance 1 and 1 for distance 2, so the distance code is complete.
const Lengths kDist = CodeLengths(2, {{0, 1}, {1, 1}});
const std::vector<Symbol> kAaaa = {Literal('a'), Length3(0), kEnd};

// Used to raise the count in the header without changing the code: canonical codes pass over
// symbols of length 0, so the existing codes keep their bits.
Lengths Resized(Lengths lengths, size_t n) {
  lengths.resize(n, 0);
  return lengths;
}

TEST(Inflate, WrapperAsZlib) {
  const Bytes abc = ZlibStream(StoredBlock("abc", true), Text("abc"));
  // 300 bytes, then 30 of them again: a match 300 bytes back, past a window of 256.
  Bytes far = RandomBytes(300, 9);
  far.insert(far.end(), far.begin(), far.begin() + 30);
  // One row below relabels this stream as having a window of 2^(0 + 8) = 256 bytes. zlib still
  // accepts the match at 300, so the declared window must not be used to limit distances.
  const Bytes far_stream = Deflate(far, 6);
  Bytes bad_check = abc;
  bad_check.back() ^= 1;
  // CheckedFlags makes the header check hold again in the rows that change a header field, so a
  // refusal there comes from the field itself. Only the row about the check breaks it. Bytes after
  // the Adler-32 do not matter to zlib.
  const std::vector<Row> rows = {
      {"stored abc", abc, 100, true},
      {"level bits 0", WithHeader(abc, 0x78, CheckedFlags(0x78, 0x00)), 100, true},
      {"level bits 3", WithHeader(abc, 0x78, CheckedFlags(0x78, 0xC0)), 100, true},
      {"method 7", WithHeader(abc, 0x77, CheckedFlags(0x77, 0x80)), 100, false},
      {"method 15", WithHeader(abc, 0x7F, CheckedFlags(0x7F, 0x80)), 100, false},
      {"window info 8", WithHeader(abc, 0x88, CheckedFlags(0x88, 0x80)), 100, false},
      {"window info 15", WithHeader(abc, 0xF8, CheckedFlags(0xF8, 0x80)), 100, false},
      {"header check off by one", WithHeader(abc, 0x78, CheckedFlags(0x78, 0x80) + 1), 100, false},
      {"preset dictionary", WithHeader(abc, 0x78, CheckedFlags(0x78, 0xA0)), 100, false},
      {"window info 0, a distance of 300",
       WithHeader(far_stream, 0x08, CheckedFlags(0x08, far_stream[1])), far.size(), true},
      {"Adler-32 off by one", bad_check, 100, false},
      {"Adler-32 of three bytes", Bytes(abc.begin(), abc.end() - 1), 100, false},
      {"no Adler-32", Bytes(abc.begin(), abc.end() - 4), 100, false},
      {"bytes after the stream", Concat(abc, Bytes{1, 2, 3, 0xFF}), 100, true},
      {"a second stream after the stream", Concat(abc, abc), 100, true},
      {"header only", Bytes{0x78, 0x9C}, 100, false},
      {"one byte", Bytes{0x78}, 100, false},
      {"nothing", Bytes(), 100, false},
  };
  ExpectRows(rows);
}

TEST(Inflate, BlocksAsZlib) {
  BitWriter type3;
  type3.Field(1, 1);
  type3.Field(3, 2);
  // Fills the stream up to 16 bits, so that the decoder has input left after the block type.
  type3.Field(0, 13);
  // The row that cuts off seven bytes removes the four of the Adler-32 and "def", leaving a block
  // that announces six bytes and holds three.
  const Bytes abcdef = ZlibStream(StoredBlock("abcdef", true), Text("abcdef"));
  // The distance rows stand on both sides of the limit: a match may reach back to the first byte
  // of output but not before it. Distance 2 fails after "a", yet after "ab" it gives "ababa".
  const std::vector<Row> rows = {
      {"block type 3", ZlibStream(type3.bytes(), Bytes()), 100, false},
      {"stored length not the complement", ZlibStream(StoredBlock("abc", true, 1), Text("abc")),
       100, false},
      {"stored length complement off in the high byte",
       ZlibStream(StoredBlock("abc", true, 0x100), Text("abc")), 100, false},
      {"empty stored block, then a fixed one",
       ZlibStream(Concat(StoredBlock("", false), FixedBlocks(kAaaa)), Text("aaaa")), 100, true},
      {"stored block cut short", Bytes(abcdef.begin(), abcdef.end() - 7), 100, false},
      {"a block that is not the last, then nothing",
       ZlibStream(FixedBlocks(kAaaa, false), Text("aaaa")), 100, false},
      {"fixed", FixedStream(kAaaa, "aaaa"), 100, true},
      {"fixed literal/length 286", FixedStream({Literal('a'), {286, 0}, kEnd}, "aaaa"), 100, false},
      {"fixed literal/length 287", FixedStream({Literal('a'), {287, 0}, kEnd}, "aaaa"), 100, false},
      {"fixed distance 29, too far", FixedStream({Literal('a'), {257, 29}, kEnd}, "aaaa"), 100,
       false},
      {"fixed distance 30", FixedStream({Literal('a'), Length3(30), kEnd}, "aaaa"), 100, false},
      {"fixed distance 31", FixedStream({Literal('a'), Length3(31), kEnd}, "aaaa"), 100, false},
      {"distance 2 after one byte", FixedStream({Literal('a'), Length3(1), kEnd}, "aaaa"), 100,
       false},
      {"distance 2 after two bytes",
       FixedStream({Literal('a'), Literal('b'), Length3(1), kEnd}, "ababa"), 100, true},
      {"distance 4 after four bytes",
       FixedStream({Literal('a'), Literal('b'), Literal('c'), Literal('d'), Length3(3), kEnd},
                   "abcdabc"),
       100, true},
  };
  ExpectRows(rows);
}

TEST(Inflate, DynamicHeadersAsZlib) {
  // Seventeen codes of 4 bits where sixteen fit. The sequence never uses symbol 16, so only a
  // check of the whole code can find the fault.
  const Lengths oversubscribed_precode = [] {
    Lengths p = kFourBitPrecode;
    p[16] = 4;
    return p;
  }();
  // Fifteen codes of 4 bits leave one pattern without a symbol. The sequences hold only lengths 0,
  // 1 and 2, so that pattern never occurs and the refusal has to come from the header.
  const Lengths incomplete_precode = [] {
    Lengths p = kFourBitPrecode;
    p[15] = 0;
    return p;
  }();
  // zlib is stricter with some codes than with others. The code-length code must be complete. A
  // literal/length or distance code may be incomplete only as a single 1-bit code, and a block may
  // have no distance code at all as long as no match needs one.
  const std::vector<Row> rows = {
      {"dynamic", DynamicStream(kLitLen, kDist, kAaaa, "aaaa"), 100, true},
      {"286 literal/length lengths", DynamicStream(Resized(kLitLen, 286), kDist, kAaaa, "aaaa"),
       100, true},
      {"287 literal/length lengths", DynamicStream(Resized(kLitLen, 287), kDist, kAaaa, "aaaa"),
       100, false},
      {"288 literal/length lengths", DynamicStream(Resized(kLitLen, 288), kDist, kAaaa, "aaaa"),
       100, false},
      {"30 distance lengths", DynamicStream(kLitLen, Resized(kDist, 30), kAaaa, "aaaa"), 100, true},
      {"31 distance lengths", DynamicStream(kLitLen, Resized(kDist, 31), kAaaa, "aaaa"), 100,
       false},
      {"32 distance lengths", DynamicStream(kLitLen, Resized(kDist, 32), kAaaa, "aaaa"), 100,
       false},
      {"code-length code incomplete",
       DynamicStream(incomplete_precode, EachLength(kLitLen, kDist), kLitLen, kDist, kAaaa, "aaaa"),
       100, false},
      {"code-length code oversubscribed",
       DynamicStream(oversubscribed_precode, EachLength(kLitLen, kDist), kLitLen, kDist, kAaaa,
                     "aaaa"),
       100, false},
      {"code-length code of one 1-bit code",
       DynamicStream(CodeLengths(19, {{0, 1}}), EachLength(kLitLen, kDist), kLitLen, kDist, kAaaa,
                     "aaaa"),
       100, false},
      {"code-length code empty",
       DynamicStream(Lengths(19, 0), EachLength(kLitLen, kDist), kLitLen, kDist, kAaaa, "aaaa"),
       100, false},
      {"no end-of-block code",
       DynamicStream(CodeLengths(258, {{'a', 1}, {257, 1}}), kDist, {Literal('a'), Length3(0)},
                     "aaaa"),
       100, false},
      {"literal/length code oversubscribed",
       DynamicStream(CodeLengths(258, {{'a', 1}, {256, 1}, {257, 1}}), kDist, kAaaa, "aaaa"), 100,
       false},
      {"literal/length code incomplete",
       DynamicStream(CodeLengths(258, {{'a', 2}, {256, 2}, {257, 2}}), kDist, kAaaa, "aaaa"), 100,
       false},
      {"literal/length code of one 1-bit code",
       DynamicStream(CodeLengths(257, {{256, 1}}), kDist, {kEnd}, ""), 100, true},
      {"literal/length code of one 2-bit code",
       DynamicStream(CodeLengths(257, {{256, 2}}), kDist, {kEnd}, ""), 100, false},
      {"no distance code, literals only",
       DynamicStream(kLitLen, Lengths(1, 0), {Literal('a'), kEnd}, "a"), 100, true},
      {"no distance code, a match",
       DynamicStream(kLitLen, Lengths(1, 0), {Literal('a'), {257, -1}, kEnd}, "aaaa"), 100, false},
      {"distance code of one 1-bit code",
       DynamicStream(kLitLen, CodeLengths(1, {{0, 1}}), kAaaa, "aaaa"), 100, true},
      {"distance code of one 2-bit code",
       DynamicStream(kLitLen, CodeLengths(1, {{0, 2}}), kAaaa, "aaaa"), 100, false},
      {"distance code incomplete",
       DynamicStream(kLitLen, CodeLengths(2, {{0, 2}, {1, 2}}), kAaaa, "aaaa"), 100, false},
      {"distance code oversubscribed",
       DynamicStream(kLitLen, CodeLengths(3, {{0, 1}, {1, 1}, {2, 1}}), kAaaa, "aaaa"), 100, false},
  };
  ExpectRows(rows);
}

// The bit patterns that a single 1-bit code leaves without a symbol.
TEST(Inflate, PatternOutsideAOneCodeCodeAsZlib) {
  // Writes a block whose codes are sound but whose data may hold a bit pattern that belongs to no
  // symbol. WriteSymbols can only write codes that exist, so the bit in question is written by
  // hand.
  auto stream = [](const Lengths& litlen, const Lengths& dist, bool litlen_gap, bool dist_gap) {
    BitWriter w;
    w.Field(1, 1);
    w.Field(2, 2);
    WriteDynamicHeader(w, litlen.size(), dist.size(), kFourBitPrecode, EachLength(litlen, dist));
    if (litlen_gap) {
      // End of block alone has the code 0, so a 1 at this place matches nothing.
      w.Code(1, 1);
    } else {
      WriteSymbols(w, litlen, dist, {Literal('a')});
      // The length's code is written without its distance, so that the next bit can be chosen
      // freely: 0 is distance 1, and 1 is the gap.
      w.Code(CanonicalCodes(litlen)[257], litlen[257]);
      w.Code(dist_gap ? 1 : 0, 1);
      WriteSymbols(w, litlen, dist, {kEnd});
    }
    return ZlibStream(w.bytes(), Text(litlen_gap ? "" : "aaaa"));
  };
  const Lengths one_distance = CodeLengths(1, {{0, 1}});
  const std::vector<Row> rows = {
      {"literal/length pattern 1 of the code of end of block alone",
       stream(CodeLengths(257, {{256, 1}}), kDist, true, false), 100, false},
      {"distance pattern 0 of a one-code code", stream(kLitLen, one_distance, false, false), 100,
       true},
      {"distance pattern 1 of a one-code code", stream(kLitLen, one_distance, false, true), 100,
       false},
  };
  ExpectRows(rows);
}

// Repeats: 'a' (1 bit), end of block and length 3 (2 bits), distances 1 to 4 (2 bits); the
// lengths of length 3 and of the four distances are one repeat of the previous length.
TEST(Inflate, LengthRepeatsAsZlib) {
  // Complete with the repeat symbols included: 16/32 + 1/4 + 1/8 + 1/8 = 1.
  const Lengths precode = CodeLengths(19, {{0, 5},
                                           {1, 5},
                                           {2, 5},
                                           {3, 5},
                                           {4, 5},
                                           {5, 5},
                                           {6, 5},
                                           {7, 5},
                                           {8, 5},
                                           {9, 5},
                                           {10, 5},
                                           {11, 5},
                                           {12, 5},
                                           {13, 5},
                                           {14, 5},
                                           {15, 5},
                                           {16, 2},
                                           {17, 3},
                                           {18, 3}});
  const Lengths litlen = kLitLen;
  // Four 2-bit distance codes, then zeros up to n; n must be at least 4 or the code itself would
  // be cut. A larger n makes room for the zero runs at the end.
  auto dist = [](size_t n) { return Resized(Lengths(4, 2), n); };
  // 97 zeros, 'a', 158 zeros, end of block, then the repeat; zero runs as 18 (11-138) and 17
  // (3-10).
  const std::vector<LengthSymbol> head = {
      {18, 97 - 11}, {1, 0}, {18, 138 - 11}, {18, 20 - 11}, {2, 0}};
  auto sequence = [&](std::vector<LengthSymbol> tail) {
    std::vector<LengthSymbol> s = head;
    s.insert(s.end(), tail.begin(), tail.end());
    return s;
  };
  // Starts with a repeat of three lengths when there is no previous length. The first run of zeros
  // shrinks from 97 to 94, so the total still fits the header and the missing previous length is
  // the only fault.
  std::vector<LengthSymbol> repeat_first = sequence({{16, 5 - 3}});
  // Has to happen before the insertion, which moves this element to index 1.
  repeat_first[0] = {18, 94 - 11};
  repeat_first.insert(repeat_first.begin(), {16, 0});
  // The head gives 257 lengths, up to and including end of block. Five repeats make 262 = 258 + 4,
  // which fits exactly, and six are one too many. Three more zeros make 265, which fits with 7
  // distance lengths but not with 6; eleven more make 273, one past 258 + 14.
  const std::vector<Row> rows = {
      {"a repeat from the literal/length lengths into the distance lengths",
       DynamicStream(precode, sequence({{16, 5 - 3}}), litlen, dist(4), kAaaa, "aaaa"), 100, true},
      {"a repeat of the previous length first",
       DynamicStream(precode, repeat_first, litlen, dist(4), kAaaa, "aaaa"), 100, false},
      {"a repeat one past the end",
       DynamicStream(precode, sequence({{16, 6 - 3}}), litlen, dist(4), kAaaa, "aaaa"), 100, false},
      {"zeros up to the end",
       DynamicStream(precode, sequence({{16, 5 - 3}, {17, 0}}), litlen, dist(7), kAaaa, "aaaa"),
       100, true},
      {"zeros one past the end",
       DynamicStream(precode, sequence({{16, 5 - 3}, {17, 0}}), litlen, dist(6), kAaaa, "aaaa"),
       100, false},
      {"long zeros past the end",
       DynamicStream(precode, sequence({{16, 5 - 3}, {18, 0}}), litlen, dist(14), kAaaa, "aaaa"),
       100, false},
  };
  ExpectRows(rows);
}

TEST(Inflate, RoomAsZlib) {
  const Bytes aaaa = FixedStream(kAaaa, "aaaa");
  const Bytes one = FixedStream({Literal('x'), kEnd}, "x");
  const Bytes none = FixedStream({kEnd}, "");
  const Bytes stored = ZlibStream(StoredBlock("abcde", true), Text("abcde"));
  // With no room, uncompress still accepts a stream of a single byte but not of two, and the
  // library has to follow it in both. In the other rows the content has to fit exactly or with
  // room to spare.
  const std::vector<Row> rows = {
      {"match past the room", aaaa, 3, false},
      {"match up to the room", aaaa, 4, true},
      {"room left over", aaaa, 5, true},
      {"one byte in no room", one, 0, true},  // uncompress decodes it into a byte of its own
      {"two bytes, no room", FixedStream({Literal('x'), Literal('y'), kEnd}, "xy"), 0, false},
      {"nothing in no room", none, 0, true},
      {"stored past the room", stored, 4, false},
      {"stored up to the room", stored, 5, true},
  };
  ExpectRows(rows);
}

// ---------------------------------------------------------------- codes of every length

// The bytes that symbols stand for: literals, and lengths 3 to 10 (symbols 257 to 264) at
// distances 1 to 4 (symbols 0 to 3).
std::string Expand(const std::vector<Symbol>& symbols) {
  std::string out;
  // Symbol 257 gives 257 - 254 = 3 bytes, and distance symbol d reads d + 1 bytes back. As the
  // string grows with each byte, a match may overlap its own output: "abcd" with {258, 1} appends
  // "cdcd". End of block adds nothing. Matches need enough output before them.
  for (const Symbol& s : symbols)
    if (s.litlen < 256)
      out += (char)s.litlen;
    else if (s.litlen > 256)
      for (int i = 0; i < s.litlen - 254; i++) out += out[out.size() - 1 - s.dist];
  return out;
}

// A complete literal/length code of every length from 1 to 15 bits, literals and lengths
// alternating: whatever the bits a decoder's table is indexed by, some codes take fewer (two of
// them may fit together, or a length with its distance code), one takes exactly as many, and
// the longer ones (literals, lengths, the end of the block) take more.
const Lengths kEveryLength = CodeLengths(264, {{'a', 1},
                                               {257, 2},
                                               {'b', 3},
                                               {258, 4},
                                               {'c', 5},
                                               {259, 6},
                                               {'d', 7},
                                               {260, 8},
                                               {'e', 9},
                                               {261, 10},
                                               {262, 11},
                                               {'f', 12},
                                               {'g', 13},
                                               {263, 14},
                                               {256, 15},
                                               {'h', 15}});
// The same code with the end of the block's code and 'b''s swapped: a short end-of-block code,
// that fits a table's index bits together with a literal's.
Lengths WithShortEnd(Lengths lengths) {
  // Swaps a 15-bit and a 3-bit length, so the set of lengths is the same and the code stays
  // complete.
  std::swap(lengths[256], lengths['b']);
  return lengths;
}

// Distances 1 to 4 under codes of 1, 2, 3 and 3 bits: a length code and a distance code take
// every total from 3 to 17 bits.
const Lengths kFourDistances = {1, 2, 3, 3};

// Every literal after every literal, every length at every distance after four different
// literals, then a run of 'a' (pairs of one-bit codes) up to the end of the block.
std::vector<Symbol> EverySymbolPair(int run) {
  const std::string literals = "abcdefgh";
  std::vector<Symbol> symbols = {Literal('a'), Literal('b'), Literal('c'), Literal('d')};
  for (char first : literals)
    for (char second : literals) symbols.insert(symbols.end(), {Literal(first), Literal(second)});
  // The four different literals before each match make a copy from the wrong distance show in the
  // bytes. Seven lengths at four distances give 28 matches, and the whole sequence expands to 412
  // bytes plus the run.
  for (int length = 257; length <= 263; length++)
    for (int dist = 0; dist < 4; dist++)
      symbols.insert(symbols.end(),
                     {Literal('a'), Literal('b'), Literal('c'), Literal('d'), {length, dist}});
  symbols.insert(symbols.end(), run, Literal('a'));
  return symbols;
}

std::vector<Symbol> Ended(std::vector<Symbol> symbols) {
  symbols.push_back(kEnd);
  return symbols;
}

// Rooms around the end of the content: two literals or a match that cross the end of the room,
// and the end of the fast loop at every symbol of the last rounds.
TEST(Inflate, EveryCodeLengthAtEveryRoomAsZlib) {
  for (const Lengths& litlen : {kEveryLength, WithShortEnd(kEveryLength)}) {
    // An even and an odd run, so that a decoder that takes two one-bit codes at a time meets the
    // end of the block, and the end of the room, in both phases.
    for (int run : {8, 9}) {
      const std::vector<Symbol> once = EverySymbolPair(run);
      std::vector<Symbol> many;
      // The end-of-block symbol is not part of once and is added by Ended only after the copies;
      // otherwise the block would stop after the first one.
      for (int i = 0; i < 20; i++) many.insert(many.end(), once.begin(), once.end());
      for (const std::vector<Symbol>& symbols : {once, many}) {
        const std::string content = Expand(symbols);
        const Bytes stream = DynamicStream(litlen, kFourDistances, Ended(symbols), content);
        // Stops the test here if zlib refuses, since each comparison that follows relies on a
        // valid stream.
        ASSERT_TRUE(Zlib(stream, content.size()).ok) << run;
        // With a run of 8 the single sequence is 420 bytes long, so each room from 0 up is tried.
        // Twenty of them are 8400 bytes, and only rooms from 7700 to 8402 are tried, to keep the
        // number of decodes down.
        for (size_t room = content.size() > 700 ? content.size() - 700 : 0;
             room <= content.size() + 2; room++)
          EXPECT_TRUE(SameAnswer(stream, room)) << "run " << run << ", room " << room;
        // Cuts off up to 40 bytes at the exact room, so the input ends in the trailer, in the
        // end-of-block code or among the last symbols.
        for (size_t n = stream.size() > 40 ? stream.size() - 40 : 0; n < stream.size(); n++)
          EXPECT_TRUE(SameAnswer(Bytes(stream.begin(), stream.begin() + n), content.size()))
              << "run " << run << ", " << n << " bytes";
      }
    }
  }
}

TEST(Inflate, EveryCodeLengthOnEverySingleBitFlipAsZlib) {
  const std::vector<Symbol> symbols = EverySymbolPair(9);
  const std::string content = Expand(symbols);
  for (const Lengths& litlen : {kEveryLength, WithShortEnd(kEveryLength)}) {
    const Bytes stream = DynamicStream(litlen, kFourDistances, Ended(symbols), content);
    for (size_t bit = 0; bit < 8 * stream.size(); bit++) {
      Bytes corrupt = stream;
      corrupt[bit / 8] ^= (uint8_t)(1 << bit % 8);
      EXPECT_TRUE(SameAnswer(corrupt, content.size())) << "bit " << bit;
      // The spare room lets a damaged stream decode well past its content, where the exact room
      // would stop it early.
      EXPECT_TRUE(SameAnswer(corrupt, content.size() + 1000)) << "bit " << bit;
    }
  }
}

// A distance past the output's start after short and long length codes, with room for the fast
// loop and without.
TEST(Inflate, DistancesBeforeTheStartAsZlib) {
  // Forty literals after the bad match keep input available, so the distance is at fault and not a
  // stream that runs out.
  std::vector<Symbol> tail(40, Literal('b'));
  tail.push_back(kEnd);
  // Puts one literal before the given match, so only distance 1 is valid there. The content "a"
  // merely fills the trailer, as these streams are to be refused before it is reached.
  auto after_one = [&](Symbol match) {
    std::vector<Symbol> symbols = {Literal('a'), match};
    symbols.insert(symbols.end(), tail.begin(), tail.end());
    return DynamicStream(kEveryLength, kFourDistances, symbols, "a");
  };
  std::vector<Row> rows;
  for (size_t room : {100, 5000}) {
    rows.push_back(
        {"a 2-bit length code, distance 2 after one byte", after_one({257, 1}), room, false});
    rows.push_back(
        {"a 14-bit length code, distance 4 after one byte", after_one({263, 3}), room, false});
    // The counterpart that must be accepted: the same 2-bit length code at the only distance that
    // one byte of output allows, in the same two rooms.
    rows.push_back(
        {"a 2-bit length code, distance 1 after one byte",
         DynamicStream(kEveryLength, kFourDistances, Ended({Literal('a'), {257, 0}}), "aaaa"), room,
         true});
  }
  ExpectRows(rows);
}

// ---------------------------------------------------------------- the "zip" codec

TEST(Inflate, ZipCodecReportsWhatUncompressReports) {
  PelyxInitialize();
  const Bytes field = SmoothField(65536);
  const Bytes zipped = Deflate(field, Z_DEFAULT_COMPRESSION);
  const Bytes one = FixedStream({Literal('x'), kEnd}, "x");
  const struct {
    const char* what;
    Bytes payload;
    int room;
  } rows[] = {
      {"a block", zipped, 65536},
      {"room left over", zipped, 70000},
      {"room one short", zipped, 65535},
      {"one byte in no room", one, 0},
      {"truncated", Bytes(zipped.begin(), zipped.end() - 1), 65536},
  };
  // The dimensions stay at 65536 in all the rows, even where the room is larger or zero; the room
  // is passed through length alone.
  const PelyxPoint dims = {{65536, 1, 1, 1, 1}};
  for (const auto& row : rows) {
    Bytes out((size_t)row.room);
    // Holds the room on entry and the decoded size after success, so it is set afresh for each
    // row.
    int length = row.room;
    const int ok = PelyxUncompress("zip", 8, 1, (int)row.payload.size(), row.payload.data(),
                                   &length, dims, out.data());
    Bytes theirs((size_t)row.room + 1);
    uLongf their_length = (uLongf)row.room;
    const int their_ok =
        uncompress(theirs.data(), &their_length, row.payload.data(), row.payload.size()) == Z_OK;
    // their_ok is 0 or 1, so the codec has to return exactly 1 for success and 0 for refusal, not
    // just some nonzero value.
    EXPECT_EQ(ok, their_ok) << row.what;
    // The lengths are compared only after success, since a refusal promises nothing about them.
    if (ok && their_ok) {
      EXPECT_EQ(length, (int)their_length) << row.what;
    }
  }
}

}  // namespace
