/*
 * Tests the TGA reader, writer and pixel operations against pictures spelled out byte by byte.
 * Header and Concat assemble files in memory; ReadBytes and Written pass them through stdio
 * streams backed by memory, so most tests touch no disk. Results come back as a tga_image record,
 * whose pixels Pixels copies out for comparison. Ownership differs by source: records that were
 * read or made by Owned are released with tga_free_buffers, while records made directly over a
 * vector's storage borrow it and must not be.
 */
#include "pelyxcpp/image/pelyx_tga.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "pelyx_allocation_probe.h"
#include "pelyx_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first argument is taken by value, so appending leaves the caller's bytes untouched and calls
// can be nested.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The 18 header bytes of a picture without image ID.
Bytes Header(uint8_t color_map_type, uint8_t type, uint16_t map_origin, uint16_t map_length,
             uint8_t map_depth, uint16_t width, uint16_t height, uint8_t depth,
             uint8_t descriptor) {
  // 16-bit fields are stored low byte first: a width of 300 (0x012C) becomes 0x2C, 0x01. The
  // leading zero is the image ID length, and the four zeros after map_depth are the picture's x
  // and y origin.
  return {0,
          color_map_type,
          type,
          (uint8_t)map_origin,
          (uint8_t)(map_origin >> 8),
          (uint8_t)map_length,
          (uint8_t)(map_length >> 8),
          map_depth,
          0,
          0,
          0,
          0,
          (uint8_t)width,
          (uint8_t)(width >> 8),
          (uint8_t)height,
          (uint8_t)(height >> 8),
          depth,
          descriptor};
}

// Declares no colour map whatever the type, so it also serves grey and run-length pictures, and
// gives the missing-map error when a colour-mapped type is passed. The default descriptor 0x20
// stores the top row first.
Bytes TrueColorHeader(uint8_t type, uint16_t width, uint16_t height, uint8_t depth,
                      uint8_t descriptor = 0x20) {
  return Header(0, type, 0, 0, 0, width, height, depth, descriptor);
}

// What tga_write_to_FILE writes for the record.
Bytes Written(const tga_image& record, tga_result* result) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&buffer, &size);
  *result = tga_write_to_FILE(file, &record);
  // open_memstream sets buffer and size reliably once the stream is flushed or closed, so the
  // close must come before they are read. The buffer then belongs to the caller and is freed
  // below.
  fclose(file);
  Bytes bytes(buffer, buffer + size);
  free(buffer);
  return bytes;
}

// A failed write is reported with its error text but the bytes are still returned, so callers that
// slice them check the size first where it matters.
Bytes WrittenOk(const tga_image& record) {
  tga_result result;
  Bytes bytes = Written(record, &result);
  EXPECT_EQ(result, TGA_OK) << tga_error(result);
  return bytes;
}

// Reads bytes with tga_read_from_FILE; the record's pointers start as garbage.
tga_result ReadBytes(const Bytes& bytes, tga_image* record) {
  // Static, so the pointers stay valid addresses after the return. Starting from non-null values
  // proves that the nulls seen after a failure were stored by the reader itself.
  static uint8_t garbage;
  record->image_id = record->color_map_data = record->image_data = &garbage;
  // fmemopen takes a non-const buffer, hence the copy; it has to outlive the stream, which is
  // closed before the return.
  Bytes copy = bytes;
  FILE* file = fmemopen(copy.data(), copy.size(), "rb");
  const tga_result result = tga_read_from_FILE(record, file);
  fclose(file);
  return result;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file, so it can be read as soon as the helper returns.
  std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// The length comes from the record's current fields, so after a depth change it follows the new
// depth. Widening to size_t first keeps the product of two 16-bit sizes and the depth from
// overflowing int.
Bytes Pixels(const tga_image& record) {
  return Bytes(record.image_data,
               record.image_data + (size_t)record.width * record.height * record.pixel_depth / 8);
}

// The 26 bytes that end a version 2 TGA file: two four-byte offsets, zero because there is no
// extension or developer area, then the 16-character signature, a dot and a zero byte.
const Bytes kFooter = {0,   0,   0,   0,   0,   0,   0,   0,   'T', 'R', 'U', 'E', 'V',
                       'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};

// ---------------------------------------------------------------- writing

TEST(TgaTest, UncompressedGreyPictureIsHeaderPixelsAndFooter) {
  Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes bytes = WrittenOk(tga_create(3, 8, 4, 2, pixels.data()));
  // 18 header bytes, 8 pixels of one byte and 26 footer bytes.
  ASSERT_EQ(bytes.size(), 52u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 18), TrueColorHeader(3, 4, 2, 8, 0x20));
  EXPECT_EQ(Bytes(bytes.begin() + 18, bytes.begin() + 26), pixels);
  EXPECT_EQ(Bytes(bytes.begin() + 26, bytes.end()), kFooter);
}

// Packets of one row, and the row decoded back from them.
TEST(TgaTest, RunLengthRowsGiveTheirPackets) {
  const uint8_t A = 10, B = 20, C = 30;
  // A packet's first byte holds the pixel count minus one in its low seven bits, and the high bit
  // marks a run: 0x82 repeats one pixel three times, 0x03 announces four literal pixels. A pair of
  // 24-bit pixels becomes a run, but a pair of 8-bit pixels stays in the literal packet, where it
  // costs no more. A packet holds at most 128 pixels, so 200 equal ones split into 128 (0xFF) and
  // 72 (0xC7).
  const struct {
    const char* name;
    uint8_t type, depth;
    Bytes row;
    Bytes packets;
  } rows[] = {
      {"24-bit A A A B B C", 10, 24,
       {A, 1, 2, A, 1, 2, A, 1, 2, B, 1, 2, B, 1, 2, C, 1, 2},
       {0x82, A, 1, 2, 0x81, B, 1, 2, 0x00, C, 1, 2}},
      {"8-bit A A A B", 11, 8, {A, A, A, B}, {0x82, A, 0x00, B}},
      {"8-bit A A B C", 11, 8, {A, A, B, C}, {0x03, A, A, B, C}},
      {"8-bit 200 equal", 11, 8, Bytes(200, A), {0xFF, A, 0xC7, A}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes pixels = row.row;
    // The width in pixels follows from the row's bytes: 18 bytes at 24 bits are 18 * 8 / 24 = 6
    // pixels.
    const uint16_t width = (uint16_t)(pixels.size() * 8 / row.depth);
    const Bytes bytes = WrittenOk(tga_create(row.type, row.depth, width, 1, pixels.data()));
    // Must stop the test on a mismatch, since the next line cuts 18 bytes off the front and 26 off
    // the back.
    ASSERT_EQ(bytes.size(), 18 + row.packets.size() + 26);
    EXPECT_EQ(Bytes(bytes.begin() + 18, bytes.end() - 26), row.packets);
    tga_image back;
    ASSERT_EQ(ReadBytes(bytes, &back), TGA_OK);
    EXPECT_EQ(Pixels(back), row.row);
    tga_free_buffers(&back);
  }
}

TEST(TgaTest, RunLengthPacketsEndAtEachRow) {
  Bytes pixels = Bytes(8, 7);  // two rows of four equal pixels
  const Bytes bytes = WrittenOk(tga_create(11, 8, 4, 2, pixels.data()));
  // One packet, 0x87, could cover all eight equal pixels; the expected output has a run of four
  // (0x83) per row instead.
  EXPECT_EQ(Bytes(bytes.begin() + 18, bytes.end() - 26), (Bytes{0x83, 7, 0x83, 7}));
}

TEST(TgaTest, WriterRefusesBadHeaderFields) {
  Bytes pixels(4);
  // Each change is applied to an otherwise valid 2 x 2 grey record, so the code returned can be
  // traced to that single field.
  const struct {
    const char* name;
    void (*change)(tga_image*);
    tga_result result;
  } rows[] = {
      {"colour-map type 2", [](tga_image* r) { r->color_map_type = 2; }, TGA_BAD_COLOR_MAP_TYPE},
      {"type 0", [](tga_image* r) { r->image_type = 0; }, TGA_NO_IMAGE_DATA},
      {"type 4", [](tga_image* r) { r->image_type = 4; }, TGA_BAD_IMAGE_TYPE},
      {"type 1 without a map", [](tga_image* r) { r->image_type = 1; }, TGA_MISSING_COLOR_MAP},
      {"type 3 with a map", [](tga_image* r) { r->color_map_type = 1; }, TGA_EXTRA_COLOR_MAP},
      {"zero height", [](tga_image* r) { r->height = 0; }, TGA_ZERO_SIZE},
      {"depth 12", [](tga_image* r) { r->pixel_depth = 12; }, TGA_BAD_PIXEL_DEPTH},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, so that one row's bad field does not carry over to the next.
    tga_image record = tga_create(3, 8, 2, 2, pixels.data());
    row.change(&record);
    tga_result result;
    Written(record, &result);
    EXPECT_EQ(result, row.result);
  }
}

// ---------------------------------------------------------------- reading

TEST(TgaTest, BottomFirstAndTopFirstPicturesReadAlike) {
  ScratchDir dir;
  // Rows top to bottom: (1 2 3)(4 5 6) over (7 8 9)(10 11 12).
  const Bytes top = {1, 2, 3, 4, 5, 6}, bottom = {7, 8, 9, 10, 11, 12};
  // Descriptor bit 0x20 says the top row is stored first, and bit 0x10 that pixels within a row
  // run right to left. The mirrored file has 0x10 alone, so its first stored pixel, 10 11 12, is
  // the bottom right one.
  WriteFile(dir.file("top.tga"), Concat(Concat(TrueColorHeader(2, 2, 2, 24, 0x20), top), bottom));
  WriteFile(dir.file("bottom.tga"),
            Concat(Concat(TrueColorHeader(2, 2, 2, 24, 0x00), bottom), top));
  // Right to left as well: each row's two pixels stored in reverse.
  WriteFile(dir.file("mirrored.tga"),
            Concat(TrueColorHeader(2, 2, 2, 24, 0x10), {10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3}));
  for (const char* name : {"top.tga", "bottom.tga", "mirrored.tga"}) {
    SCOPED_TRACE(name);
    tga_image record;
    ASSERT_EQ(tga_read(dir.file(name).c_str(), &record), TGA_OK);
    EXPECT_EQ(Pixels(record), Concat(top, bottom));
    // The reader reorders the pixels and updates the descriptor to match; otherwise later calls
    // would flip the picture a second time.
    EXPECT_TRUE(tga_is_top_to_bottom(&record));
    EXPECT_FALSE(tga_is_right_to_left(&record));
    tga_free_buffers(&record);
  }
}

TEST(TgaTest, MissingFileFailsToOpen) {
  // Left uninitialised on purpose of the check below: the null pointer must have been stored by
  // tga_read although the file did not open.
  tga_image record;
  EXPECT_EQ(tga_read("/nonexistent/picture.tga", &record), TGA_OPEN_FAILED);
  EXPECT_EQ(record.image_data, nullptr);
}

// Every failure leaves the three pointers null, whatever was allocated before it.
TEST(TgaTest, HostileFilesFailWithTheirCodes) {
  const Bytes grey = TrueColorHeader(3, 2, 2, 8);
  const Bytes rle = TrueColorHeader(11, 2, 2, 8);
  // Replaces the ID length of 0 with 3, so the reader expects three ID bytes before the pixels;
  // the row using it supplies two.
  const Bytes with_id = Concat({3}, Bytes(grey.begin() + 1, grey.end()));
  // The pictures have 2 x 2 = 4 pixels. A run of two (0x81) followed by a run of three (0x82) asks
  // for five, as does the literal packet 0x04. The cut colour map needs 4 entries of 3 bytes, 12
  // in all, and gets 9. The rows made of a bare header must report their header error rather than
  // a short read, so header fields have to be checked before further data is read.
  const struct {
    const char* name;
    Bytes bytes;
    tga_result result;
  } rows[] = {
      {"run past the last pixel", Concat(rle, {0x81, 1, 0x82, 2}), TGA_BAD_RLE},
      {"raw packet past the last pixel", Concat(rle, {0x04, 1, 2, 3, 4, 5}), TGA_BAD_RLE},
      {"cut inside the header", Bytes(grey.begin(), grey.begin() + 11), TGA_SHORT_READ},
      {"cut inside the image ID", Concat(with_id, {1, 2}), TGA_SHORT_READ},
      {"cut inside the pixels", Concat(grey, {1, 2, 3}), TGA_SHORT_READ},
      {"cut inside a raw packet", Concat(rle, {0x03, 1, 2}), TGA_SHORT_READ},
      {"cut after a run", Concat(rle, {0x81, 1, 0x81}), TGA_SHORT_READ},
      {"cut inside the colour map",
       Concat(Header(1, 1, 0, 4, 24, 2, 2, 8, 0x20), Bytes(9, 0)), TGA_SHORT_READ},
      {"colour-map type 2", Header(2, 1, 0, 4, 24, 2, 2, 8, 0x20), TGA_BAD_COLOR_MAP_TYPE},
      {"type 4", TrueColorHeader(4, 2, 2, 8), TGA_BAD_IMAGE_TYPE},
      {"type 12", TrueColorHeader(12, 2, 2, 8), TGA_BAD_IMAGE_TYPE},
      {"type 0", TrueColorHeader(0, 2, 2, 8), TGA_NO_IMAGE_DATA},
      {"type 9 without a map", TrueColorHeader(9, 2, 2, 8), TGA_MISSING_COLOR_MAP},
      {"type 2 with a map", Header(1, 2, 0, 4, 24, 2, 2, 24, 0x20), TGA_EXTRA_COLOR_MAP},
      {"colour map of length 0", Header(1, 1, 0, 0, 24, 2, 2, 8, 0x20), TGA_EMPTY_COLOR_MAP},
      {"colour map of depth 8", Header(1, 1, 0, 4, 8, 2, 2, 8, 0x20), TGA_BAD_COLOR_MAP_DEPTH},
      {"zero width", TrueColorHeader(2, 0, 2, 24), TGA_ZERO_SIZE},
      {"pixel depth 15", TrueColorHeader(2, 2, 2, 15), TGA_BAD_PIXEL_DEPTH},
      {"colour-mapped 16-bit pixels", Header(1, 1, 0, 4, 24, 2, 2, 16, 0x20),
       TGA_BAD_PIXEL_DEPTH},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    tga_image record;
    EXPECT_EQ(ReadBytes(row.bytes, &record), row.result);
    EXPECT_EQ(record.image_id, nullptr);
    EXPECT_EQ(record.color_map_data, nullptr);
    EXPECT_EQ(record.image_data, nullptr);
  }
}

// 65535 x 65535 pixels of 32 bits take 17 GB: a file of a few bytes must not reserve them.
TEST(TgaTest, ShortFileFailsBeforeItsPixelsAreAllocated) {
  // Type 2 stores plain pixels and type 10 packets, which the reader has to handle by different
  // routes. As a packet head, 0x7F announces 128 literal pixels of 4 bytes, 512 bytes, far more
  // than the 64 that follow the header.
  for (uint8_t type : {2, 10}) {
    SCOPED_TRACE(type);
    const Bytes bytes = Concat(TrueColorHeader(type, 65535, 65535, 32), Bytes(64, 0x7F));
    tga_result result = TGA_OK;
    const size_t largest = LargestAllocationOf([&] {
      tga_image record;
      result = ReadBytes(bytes, &record);
    });
    EXPECT_EQ(result, TGA_SHORT_READ);
    // The limit is 1 MiB, ample for small working buffers yet far below the pixel size the header
    // claims.
    EXPECT_LT(largest, (size_t)1 << 20);
  }
}

TEST(TgaTest, ColorMappedPicturesExpandThroughTheirMap) {
  // Entries 2 and 3 stored (origin 2), 24 bits each.
  const Bytes map = {1, 2, 3, 4, 5, 6};
  tga_image record;
  // The map's origin is subtracted from each index: index 3 selects the second stored entry, 4 5
  // 6, and index 2 the first, 1 2 3.
  ASSERT_EQ(ReadBytes(Concat(Concat(Header(1, 1, 2, 2, 24, 2, 1, 8, 0x20), map), {3, 2}), &record),
            TGA_OK);
  EXPECT_TRUE(tga_is_colormapped(&record));
  ASSERT_EQ(tga_color_unmap(&record), TGA_OK);
  EXPECT_EQ(Pixels(record), (Bytes{4, 5, 6, 1, 2, 3}));
  // Unmapping turns the record into plain true colour at the map's depth and drops the map, so the
  // fields describe the new pixels.
  EXPECT_EQ(record.image_type, 2);
  EXPECT_EQ(record.pixel_depth, 24);
  EXPECT_EQ(record.color_map_data, nullptr);
  EXPECT_EQ(record.color_map_length, 0);
  tga_free_buffers(&record);

  // Index 1 lies below the origin 2 and has no entry. Reading still succeeds, because the indices
  // are checked when the picture is unmapped.
  ASSERT_EQ(ReadBytes(Concat(Concat(Header(1, 1, 2, 2, 24, 2, 1, 8, 0x20), map), {3, 1}), &record),
            TGA_OK);
  EXPECT_EQ(tga_color_unmap(&record), TGA_INDEX_OUT_OF_RANGE);
  tga_free_buffers(&record);
}

// ---------------------------------------------------------------- pixel operations

// A record owning a copy of pixels, as tga_read leaves it.
tga_image Owned(uint8_t type, uint8_t depth, uint16_t width, uint16_t height, const Bytes& pixels) {
  // The pixels are put on the heap because tga_free_buffers releases them and depth conversion may
  // need a larger buffer; a vector's storage would allow neither.
  uint8_t* copy = (uint8_t*)malloc(pixels.size());
  memcpy(copy, pixels.data(), pixels.size());
  return tga_create(type, depth, width, height, copy);
}

TEST(TgaTest, SwapRedBlueExchangesEveryPixelOfTrueColour) {
  tga_image record = Owned(2, 24, 2, 1, {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(tga_swap_red_blue(&record), TGA_OK);
  EXPECT_EQ(Pixels(record), (Bytes{3, 2, 1, 6, 5, 4}));
  tga_free_buffers(&record);

  record = Owned(3, 8, 2, 1, {1, 2});
  // Grey pixels have no red or blue to exchange, so the call is refused and must leave them as
  // they were.
  EXPECT_EQ(tga_swap_red_blue(&record), TGA_BAD_PIXEL_DEPTH);
  EXPECT_EQ(Pixels(record), (Bytes{1, 2}));
  tga_free_buffers(&record);

  // 16 bits: the five-bit fields of red and blue exchanged, the alpha bit kept.
  record = Owned(2, 16, 1, 1, {0x1F, 0x80});
  // The bytes form 0x801F: alpha bit set, lowest field 31, top field 0. Exchanging the fields
  // gives 0x8000 + 0x7C00 = 0xFC00, stored as 0x00, 0xFC.
  ASSERT_EQ(tga_swap_red_blue(&record), TGA_OK);
  EXPECT_EQ(Pixels(record), (Bytes{0x00, 0xFC}));
  tga_free_buffers(&record);
}

TEST(TgaTest, DesaturateAveragesToOneGreyByte) {
  tga_image record = Owned(2, 24, 1, 1, {30, 60, 90});
  // (30 + 60 + 90) / 3 = 60. Depth and type change along with the pixels, which is why the second
  // call below finds a mono picture and refuses.
  ASSERT_EQ(tga_desaturate_avg(&record), TGA_OK);
  EXPECT_EQ(record.pixel_depth, 8);
  EXPECT_EQ(record.image_type, 3);
  EXPECT_EQ(Pixels(record), (Bytes{60}));
  EXPECT_EQ(tga_desaturate_avg(&record), TGA_IS_MONO);
  tga_free_buffers(&record);
}

TEST(TgaTest, ConvertDepthRepacksEveryPixel) {
  tga_image record = Owned(2, 24, 2, 1, {0xFF, 0x0F, 0x81, 1, 2, 3});
  // 16 bits keep the top five bits of each colour, and going back fills the low three with zeros:
  // 0xFF becomes 0xF8, 0x0F becomes 0x08, and 1, 2 and 3 become 0.
  ASSERT_EQ(tga_convert_depth(&record, 16), TGA_OK);
  ASSERT_EQ(tga_convert_depth(&record, 24), TGA_OK);
  EXPECT_EQ(Pixels(record), (Bytes{0xF8, 0x08, 0x80, 0, 0, 0}));
  // The added fourth byte is zero. Two pixels now take 8 bytes, more than the 6 first allocated.
  ASSERT_EQ(tga_convert_depth(&record, 32), TGA_OK);
  EXPECT_EQ(Pixels(record), (Bytes{0xF8, 0x08, 0x80, 0, 0, 0, 0, 0}));
  EXPECT_EQ(tga_convert_depth(&record, 8), TGA_BAD_PIXEL_DEPTH);
  tga_free_buffers(&record);
}

TEST(TgaTest, FindPixelCountsFromTheTopLeftInEitherOrder) {
  Bytes pixels = {1, 2, 3, 4};  // two rows of two
  tga_image record = tga_create(3, 8, 2, 2, pixels.data());
  EXPECT_EQ(*tga_find_pixel(&record, 0, 0), 1);
  EXPECT_EQ(*tga_find_pixel(&record, 1, 1), 4);
  // Changing the descriptor moves no bytes, it just changes how positions map to them: the top
  // left pixel is now the last one stored, 4, and its right neighbour the one before it, 3.
  record.image_descriptor = 0x10;  // bottom row first, right to left
  EXPECT_EQ(*tga_find_pixel(&record, 0, 0), 4);
  EXPECT_EQ(*tga_find_pixel(&record, 1, 0), 3);
  // x equal to the width and y equal to the height are the first positions outside the picture.
  EXPECT_EQ(tga_find_pixel(&record, 2, 0), nullptr);
  EXPECT_EQ(tga_find_pixel(&record, 0, 2), nullptr);
}

TEST(TgaTest, ErrorTexts) {
  EXPECT_STREQ(tga_error(TGA_OK), "no error");
  EXPECT_STREQ(tga_error(TGA_BAD_RLE), "RLE data is corrupt");
  EXPECT_STREQ(tga_error(TGA_IS_MONO), "image is mono");
  // Codes above and below the known range must both get the fallback text.
  EXPECT_STREQ(tga_error(42), "unknown error code");
  EXPECT_STREQ(tga_error(-1), "unknown error code");
}

}  // namespace
