// TGA module: header and pixel layout, the reader, the writer with its run-length encoder, and
// the pixel operations.
#include "pelyx_tga.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Loads, stores and edits TGA pictures held in a tga_image whose pixels stay uncompressed in
// memory; run-length coding exists in the file alone. Reading runs header, image id, colour map,
// pixels, and the writer emits the same order with the footer last. tga_read also flips the result
// to top-left order, while tga_read_from_FILE leaves the file's order. The pixel operations work
// in place through one unpack and pack pair, and update type, depth and descriptor along with the
// pixels, because the size and position calculations rely on those fields.
const uint8_t kRightToLeft = 0x10;
const uint8_t kTopToBottom = 0x20;
const uint8_t kRunPacket = 0x80;
// A packet header stores the pixel count less one in its low seven bits, so 127 stands for 128
// pixels.
const int kMaxPacketPixels = 128;
// Extension-area offset 0, developer-directory offset 0, the signature, "." and a zero byte.
const char kFooter[26] = {0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O',
                          'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};

bool IsColorMapped(uint8_t type) { return type == 1 || type == 9; }
bool IsKnownType(uint8_t type) { return (type >= 1 && type <= 3) || (type >= 9 && type <= 11); }
bool IsPixelDepth(uint8_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }
bool IsColorMapDepth(uint8_t bits) { return bits == 16 || bits == 24 || bits == 32; }

size_t PixelCount(const tga_image* record) { return (size_t)record->width * record->height; }
// Relies on depths that are multiples of 8: 24 gives 3, but 15 would give 1. The reader, the
// writer and the operations that rewrite pixels therefore check the depth first.
size_t BytesPerPixel(uint8_t bits) { return bits / 8; }

// ---------------------------------------------------------------- reading

bool ReadBytes(FILE* file, void* out, size_t n) { return fread(out, 1, n, file) == n; }

bool ReadByte(FILE* file, uint8_t* out) { return ReadBytes(file, out, 1); }

// Words are stored low byte first and put together by hand, so the host's byte order does not
// matter: the bytes 0x40 0x01 give 0x0140, or 320.
bool ReadWord(FILE* file, uint16_t* out) {
  uint8_t bytes[2];
  if (!ReadBytes(file, bytes, 2)) return false;
  *out = (uint16_t)(bytes[0] | bytes[1] << 8);
  return true;
}

// Bytes from the stream's position to its end; -1 when the stream cannot seek.
long RemainingBytes(FILE* file) {
  const long position = ftell(file);
  if (position < 0 || fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = ftell(file);
  // Going back to the old position matters as much as the measurement, since the pixels are read
  // from there next. A position beyond the end counts as unknown too.
  if (fseek(file, position, SEEK_SET) != 0 || end < position) return -1;
  return end - position;
}

// The fewest bytes that can hold the picture's pixels: all of them uncompressed, one packet of
// 128 pixels behind its header byte per 128 pixels run-length encoded.
size_t FewestPixelBytes(const tga_image* record) {
  const size_t pixels = PixelCount(record), bytes = BytesPerPixel(record->pixel_depth);
  if (!tga_is_rle(record)) return pixels * bytes;
  // Rounds the packet count up: 300 pixels of 3 bytes need (300 + 127) / 128 = 3 packets of 1 + 3
  // bytes, so 12 bytes at least. This is a lower bound, and a file that passes it can still run
  // short in ReadRlePixels.
  return (pixels + kMaxPacketPixels - 1) / kMaxPacketPixels * (1 + bytes);
}

// Reads the fields in file order and stops at the first one that is refused, leaving the later
// fields of the record unset. Nothing is allocated here, and ReadPicture goes on only after
// TGA_OK, so its size calculations see nonzero dimensions and a known depth.
tga_result ReadHeader(FILE* file, tga_image* record) {
  if (!ReadByte(file, &record->image_id_length) || !ReadByte(file, &record->color_map_type))
    return TGA_SHORT_READ;
  if (record->color_map_type > 1) return TGA_BAD_COLOR_MAP_TYPE;
  if (!ReadByte(file, &record->image_type)) return TGA_SHORT_READ;
  const uint8_t type = record->image_type;
  if (type == 0) return TGA_NO_IMAGE_DATA;
  if (IsColorMapped(type) && record->color_map_type == 0) return TGA_MISSING_COLOR_MAP;
  if (!IsKnownType(type)) return TGA_BAD_IMAGE_TYPE;
  if (!IsColorMapped(type) && record->color_map_type == 1) return TGA_EXTRA_COLOR_MAP;
  // These three fields are in the header even without a colour map, so they are read regardless to
  // keep the stream in step; their values are checked only when a map is present.
  if (!ReadWord(file, &record->color_map_origin) || !ReadWord(file, &record->color_map_length) ||
      !ReadByte(file, &record->color_map_depth))
    return TGA_SHORT_READ;
  if (record->color_map_type == 1) {
    if (record->color_map_length == 0) return TGA_EMPTY_COLOR_MAP;
    if (!IsColorMapDepth(record->color_map_depth)) return TGA_BAD_COLOR_MAP_DEPTH;
  }
  if (!ReadWord(file, &record->origin_x) || !ReadWord(file, &record->origin_y) ||
      !ReadWord(file, &record->width) || !ReadWord(file, &record->height))
    return TGA_SHORT_READ;
  if (record->width == 0 || record->height == 0) return TGA_ZERO_SIZE;
  if (!ReadByte(file, &record->pixel_depth)) return TGA_SHORT_READ;
  const uint8_t bits = record->pixel_depth;
  // Colour-mapped pictures must have one-byte indices, which tga_color_unmap depends on when it
  // reads image_data byte by byte.
  if (!IsPixelDepth(bits) || (bits != 8 && IsColorMapped(type))) return TGA_BAD_PIXEL_DEPTH;
  if (!ReadByte(file, &record->image_descriptor)) return TGA_SHORT_READ;
  return TGA_OK;
}

tga_result ReadColorMap(FILE* file, tga_image* record) {
  const size_t entry = BytesPerPixel(record->color_map_depth);
  // The buffer is laid out by full index, with zeroed room below the origin. With origin 16,
  // length 240 and 24-bit entries it takes 256 x 3 = 768 bytes, and the 720 stored bytes go in
  // from offset 48. A pixel's index can then be used without subtracting the origin.
  const size_t room = ((size_t)record->color_map_origin + record->color_map_length) * entry;
  record->color_map_data = (uint8_t*)calloc(room, 1);
  if (!record->color_map_data) return TGA_OUT_OF_MEMORY;
  if (!ReadBytes(file, record->color_map_data + record->color_map_origin * entry,
                 record->color_map_length * entry))
    return TGA_SHORT_READ;
  return TGA_OK;
}

// Expands packets into image_data, which must already have room for all the pixels. Rows play no
// part here, so a packet may run across a row's end, although the writer never produces one that
// does.
tga_result ReadRlePixels(FILE* file, tga_image* record) {
  const size_t pixels = PixelCount(record), bytes = BytesPerPixel(record->pixel_depth);
  size_t filled = 0;
  while (filled < pixels) {
    uint8_t header;
    if (!ReadByte(file, &header)) return TGA_SHORT_READ;
    const size_t count = (size_t)(header & 0x7F) + 1;
    // Checked before anything is stored, so a packet that claims more pixels than are left cannot
    // write past the buffer.
    if (filled + count > pixels) return TGA_BAD_RLE;
    uint8_t* out = record->image_data + filled * bytes;
    // The top bit marks a run: 0x82 is followed by one pixel to be used three times, 0x02 by three
    // separate pixels.
    if (header & kRunPacket) {
      if (!ReadBytes(file, out, bytes)) return TGA_SHORT_READ;
      for (size_t i = 1; i < count; i++) memcpy(out + i * bytes, out, bytes);
    } else if (!ReadBytes(file, out, count * bytes)) {
      return TGA_SHORT_READ;
    }
    filled += count;
  }
  return TGA_OK;
}

// Every failure returns at once and leaves the buffers allocated so far in the record;
// tga_read_from_FILE, the caller, frees them.
tga_result ReadPicture(FILE* file, tga_image* record) {
  tga_result result = ReadHeader(file, record);
  if (result != TGA_OK) return result;
  if (record->image_id_length) {
    record->image_id = (uint8_t*)malloc(record->image_id_length);
    if (!record->image_id) return TGA_OUT_OF_MEMORY;
    if (!ReadBytes(file, record->image_id, record->image_id_length)) return TGA_SHORT_READ;
  }
  if (record->color_map_type == 1 && (result = ReadColorMap(file, record)) != TGA_OK)
    return result;
  const long remaining = RemainingBytes(file);
  // Compares the dimensions with the bytes really left before allocating. A header alone can ask
  // for 65535 x 65535 x 4 bytes, about 17 GB. A stream that cannot seek gives -1 and skips this
  // test, so a shortage shows up in the reads below instead.
  if (remaining >= 0 && (size_t)remaining < FewestPixelBytes(record)) return TGA_SHORT_READ;
  const size_t size = PixelCount(record) * BytesPerPixel(record->pixel_depth);
  record->image_data = (uint8_t*)malloc(size);
  if (!record->image_data) return TGA_OUT_OF_MEMORY;
  if (tga_is_rle(record)) return ReadRlePixels(file, record);
  return ReadBytes(file, record->image_data, size) ? TGA_OK : TGA_SHORT_READ;
}

// ---------------------------------------------------------------- writing

bool WriteBytes(FILE* file, const void* bytes, size_t n) { return fwrite(bytes, 1, n, file) == n; }

bool WriteByte(FILE* file, uint8_t value) { return WriteBytes(file, &value, 1); }

bool WriteWord(FILE* file, uint16_t value) {
  const uint8_t bytes[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
  return WriteBytes(file, bytes, 2);
}

bool SamePixel(const uint8_t* row, int a, int b, int bytes) {
  return !memcmp(row + (size_t)a * bytes, row + (size_t)b * bytes, (size_t)bytes);
}

// 1 when a run packet starts at position: the pixel equals the next one, and for one-byte pixels
// the one after that too; 0 for a raw packet.
int rle_packet_type(const uint8_t* row, uint16_t position, uint16_t width, uint16_t bytes) {
  if (position + 1 >= width || !SamePixel(row, position, position + 1, bytes)) return 0;
  // With larger pixels a run of two already pays: at 3 bytes it takes 1 + 3 bytes instead of 6 raw
  // ones. Two equal one-byte pixels take 2 bytes either way, and leaving a raw packet for them
  // could cost another header, so those need three in a row.
  if (bytes > 1) return 1;
  return position + 2 < width && SamePixel(row, position + 1, position + 2, bytes);
}

// Pixels of the packet that starts at position; packets never cross the row's end.
int PacketLength(const uint8_t* row, int position, int width, int bytes, int run) {
  // One or two pixels remain, and they fit in a single packet of either kind. If it is a run,
  // rle_packet_type has already found both pixels equal.
  if (position + 2 >= width) return width - position;
  // In a run the second pixel is known to match. In a raw packet it is taken along even if a run
  // could start there: the 3-byte pixels A B B B become raw A B, then a run of two B.
  int length = 2;
  // A run grows while pixels equal its first one; a raw packet grows until a new run could start.
  // Both stop at 128 pixels, the most a header can express.
  while (position + length < width && length < kMaxPacketPixels &&
         (run ? SamePixel(row, position, position + length, bytes)
              : !rle_packet_type(row, (uint16_t)(position + length), (uint16_t)width,
                                 (uint16_t)bytes)))
    length++;
  return length;
}

bool WriteRleRow(FILE* file, const uint8_t* row, int width, int bytes) {
  for (int position = 0; position < width;) {
    const int run = rle_packet_type(row, (uint16_t)position, (uint16_t)width, (uint16_t)bytes);
    const int length = PacketLength(row, position, width, bytes, run);
    // The length is 1 to 128, so length - 1 leaves the top bit free for the run mark: a run of 128
    // gives 0xFF, a raw packet of 128 gives 0x7F.
    const uint8_t header = (uint8_t)((length - 1) | (run ? kRunPacket : 0));
    // A run stores its pixel once, a raw packet stores all of them; position moves on by the full
    // length in both cases.
    if (!WriteByte(file, header) ||
        !WriteBytes(file, row + (size_t)position * bytes, (size_t)(run ? 1 : length) * bytes))
      return false;
    position += length;
  }
  return true;
}

// Writes the header, checking each field before it goes out.
tga_result WriteHeader(FILE* file, const tga_image* record) {
  const uint8_t type = record->image_type;
  if (!WriteByte(file, record->image_id_length)) return TGA_WRITE_FAILED;
  if (record->color_map_type > 1) return TGA_BAD_COLOR_MAP_TYPE;
  if (!WriteByte(file, record->color_map_type)) return TGA_WRITE_FAILED;
  if (type == 0) return TGA_NO_IMAGE_DATA;
  if (!IsKnownType(type)) return TGA_BAD_IMAGE_TYPE;
  if (!WriteByte(file, type)) return TGA_WRITE_FAILED;
  // Mirrors the reader's rules, so type and colour map must agree. An operation that changes
  // image_type has to bring the colour-map fields into line, or the record is refused here.
  if (IsColorMapped(type)) {
    if (record->color_map_type != 1) return TGA_MISSING_COLOR_MAP;
    if (record->color_map_length == 0) return TGA_EMPTY_COLOR_MAP;
    if (!IsColorMapDepth(record->color_map_depth)) return TGA_BAD_COLOR_MAP_DEPTH;
  } else if (record->color_map_type != 0) {
    return TGA_EXTRA_COLOR_MAP;
  }
  if (!WriteWord(file, record->color_map_origin) || !WriteWord(file, record->color_map_length) ||
      !WriteByte(file, record->color_map_depth) || !WriteWord(file, record->origin_x) ||
      !WriteWord(file, record->origin_y))
    return TGA_WRITE_FAILED;
  if (record->width == 0 || record->height == 0) return TGA_ZERO_SIZE;
  if (!WriteWord(file, record->width) || !WriteWord(file, record->height))
    return TGA_WRITE_FAILED;
  const uint8_t bits = record->pixel_depth;
  if (!IsPixelDepth(bits) || (bits != 8 && IsColorMapped(type))) return TGA_BAD_PIXEL_DEPTH;
  if (!WriteByte(file, bits) || !WriteByte(file, record->image_descriptor))
    return TGA_WRITE_FAILED;
  return TGA_OK;
}

// ---------------------------------------------------------------- pixel operations

void SwapBytes(uint8_t* a, uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const uint8_t t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

// Grows or shrinks the pixels to n bytes; false when the memory is refused.
bool ResizePixels(tga_image* record, size_t n) {
  // The result goes into a separate pointer because realloc leaves the old block allocated when it
  // fails; assigning null straight to image_data would lose that block.
  uint8_t* resized = (uint8_t*)realloc(record->image_data, n);
  if (!resized) return false;
  record->image_data = resized;
  return true;
}

}  // namespace

// The texts are found by position, so their order must follow the values of tga_result, and a new
// code needs its text at the same place in the table.
const char* tga_error(int code) {
  static const char* const kTexts[] = {
      "no error",
      "error opening file",
      "premature end of file",
      "error writing to file",
      "invalid color map type",
      "invalid image type",
      "no image data included",
      "color-mapped image without color map",
      "non-color-mapped image with extraneous color map",
      "color map has zero length",
      "invalid color map depth",
      "the image dimensions are zero",
      "invalid pixel depth",
      "out of memory",
      "image is not color mapped",
      "RLE data is corrupt",
      "color map index out of range",
      "image is mono",
  };
  if (code < 0 || code >= (int)(sizeof(kTexts) / sizeof(kTexts[0]))) return "unknown error code";
  return kTexts[code];
}

tga_result tga_read(const char* filename, tga_image* record) {
  FILE* file = fopen(filename, "rb");
  if (!file) {
    // tga_read_from_FILE, which otherwise clears the pointers, is not reached on this path.
    // Clearing them here lets the caller pass the failed record to tga_free_buffers.
    record->image_id = record->color_map_data = record->image_data = nullptr;
    return TGA_OPEN_FAILED;
  }
  tga_result result = tga_read_from_FILE(record, file);
  fclose(file);
  // Each flip inverts the descriptor bit that was tested, so the record describes its new order
  // afterwards. Both conditions use the current result, so a failed flip skips the next one and
  // leads to the release below.
  if (result == TGA_OK && !tga_is_top_to_bottom(record)) result = tga_flip_vert(record);
  if (result == TGA_OK && tga_is_right_to_left(record)) result = tga_flip_horiz(record);
  if (result != TGA_OK) tga_free_buffers(record);
  return result;
}

tga_result tga_read_from_FILE(tga_image* record, FILE* file) {
  // Done before any read, so that cleanup after an early failure does not free indeterminate
  // pointers. Old buffers are not released: a record used again must go through tga_free_buffers
  // first, or they leak.
  record->image_id = record->color_map_data = record->image_data = nullptr;
  const tga_result result = ReadPicture(file, record);
  if (result != TGA_OK) tga_free_buffers(record);
  return result;
}

tga_result tga_write(const char* filename, const tga_image* record) {
  FILE* file = fopen(filename, "wb");
  if (!file) return TGA_OPEN_FAILED;
  tga_result result = tga_write_to_FILE(file, record);
  // Buffered data may reach the file only on closing, so a failing fclose counts as a failed
  // write. An earlier error is kept, being the more exact one.
  if (fclose(file) != 0 && result == TGA_OK) result = TGA_WRITE_FAILED;
  return result;
}

tga_result tga_write_to_FILE(FILE* file, const tga_image* record) {
  const tga_result result = WriteHeader(file, record);
  if (result != TGA_OK) return result;
  if (record->image_id_length && !WriteBytes(file, record->image_id, record->image_id_length))
    return TGA_WRITE_FAILED;
  if (record->color_map_type == 1) {
    const size_t entry = BytesPerPixel(record->color_map_depth);
    // Only the stored entries go out, starting at the origin's slot in the buffer; the room below
    // it is skipped, matching the layout ReadColorMap builds.
    if (!WriteBytes(file, record->color_map_data + record->color_map_origin * entry,
                    record->color_map_length * entry))
      return TGA_WRITE_FAILED;
  }
  const int bytes = (int)BytesPerPixel(record->pixel_depth);
  if (tga_is_rle(record)) {
    const size_t row_bytes = (size_t)record->width * bytes;
    // Encoding each row by itself keeps packets from crossing a row's end. It also bounds
    // positions by the 16-bit width, as the casts in WriteRleRow need.
    for (int y = 0; y < record->height; y++)
      if (!WriteRleRow(file, record->image_data + y * row_bytes, record->width, bytes))
        return TGA_WRITE_FAILED;
  } else if (!WriteBytes(file, record->image_data, PixelCount(record) * bytes)) {
    return TGA_WRITE_FAILED;
  }
  return WriteBytes(file, kFooter, sizeof(kFooter)) ? TGA_OK : TGA_WRITE_FAILED;
}

tga_image tga_create(uint8_t image_type, uint8_t pixel_depth, uint16_t width, uint16_t height,
                     uint8_t* pixels) {
  tga_image record;
  // Zeroing first gives no image id, no colour map and origin 0, which fits the uncompressed
  // true-colour and grey types as they stand. A colour-mapped type needs its map fields filled in
  // before writing.
  memset(&record, 0, sizeof(record));
  record.image_type = image_type;
  record.pixel_depth = pixel_depth;
  record.width = width;
  record.height = height;
  record.image_descriptor = kTopToBottom;
  // tga_free_buffers and the operations that resize pixels pass this pointer to free or realloc.
  // Pixels that did not come from malloc must therefore be kept away from them.
  record.image_data = pixels;
  return record;
}

void tga_free_buffers(tga_image* record) {
  free(record->image_id);
  free(record->color_map_data);
  free(record->image_data);
  record->image_id = record->color_map_data = record->image_data = nullptr;
}

tga_result tga_flip_vert(tga_image* record) {
  if (!IsPixelDepth(record->pixel_depth)) return TGA_BAD_PIXEL_DEPTH;
  const size_t row_bytes = (size_t)record->width * BytesPerPixel(record->pixel_depth);
  // Swaps rows from the outside in and leaves an odd middle row alone: with height 5, rows 0 and
  // 4, then 1 and 3.
  for (size_t y = 0; y < record->height / 2u; y++)
    SwapBytes(record->image_data + y * row_bytes,
              record->image_data + (record->height - 1 - y) * row_bytes, row_bytes);
  record->image_descriptor ^= kTopToBottom;
  return TGA_OK;
}

tga_result tga_flip_horiz(tga_image* record) {
  if (!IsPixelDepth(record->pixel_depth)) return TGA_BAD_PIXEL_DEPTH;
  const size_t bytes = BytesPerPixel(record->pixel_depth), row_bytes = record->width * bytes;
  for (size_t y = 0; y < record->height; y++) {
    uint8_t* row = record->image_data + y * row_bytes;
    for (size_t x = 0; x < record->width / 2u; x++)
      SwapBytes(row + x * bytes, row + (record->width - 1 - x) * bytes, bytes);
  }
  // Columns and bit change together, so tga_find_pixel still finds the same picture position after
  // the flip.
  record->image_descriptor ^= kRightToLeft;
  return TGA_OK;
}

tga_result tga_swap_red_blue(tga_image* record) {
  const uint8_t bits = record->pixel_depth;
  if (bits != 16 && bits != 24 && bits != 32) return TGA_BAD_PIXEL_DEPTH;
  const size_t bytes = BytesPerPixel(bits), pixels = PixelCount(record);
  for (size_t i = 0; i < pixels; i++) {
    uint8_t* pixel = record->image_data + i * bytes;
    uint8_t b, g, r, a;
    tga_unpack_pixel(pixel, bits, &b, &g, &r, &a);
    // Red and blue change places in the argument list. At 16 bits nothing is lost, since each
    // 5-bit value is shifted up by 3 and back down, and alpha 255 or 0 sets or clears its bit
    // again.
    tga_pack_pixel(pixel, bits, r, g, b, a);
  }
  return TGA_OK;
}

tga_result tga_color_unmap(tga_image* record) {
  if (!IsColorMapped(record->image_type)) return TGA_NOT_COLOR_MAPPED;
  if (record->pixel_depth != 8) return TGA_BAD_PIXEL_DEPTH;
  const uint8_t depth = record->color_map_depth;
  if (depth != 8 && !IsColorMapDepth(depth)) return TGA_BAD_COLOR_MAP_DEPTH;
  const size_t entry = BytesPerPixel(depth), pixels = PixelCount(record);
  // Grown before the first index is read, so a refused allocation leaves the pixels and the colour
  // map as they were.
  if (!ResizePixels(record, pixels * entry)) return TGA_OUT_OF_MEMORY;
  const unsigned first = record->color_map_origin;
  const unsigned end = first + record->color_map_length;
  // Back to front: entry i is written at or after index i, which has been read already.
  for (size_t i = pixels; i-- > 0;) {
    const unsigned index = record->image_data[i];
    // Room below the origin exists in the buffer but holds no stored entry, so indices there are
    // refused as well as those past the end.
    if (index < first || index >= end) return TGA_INDEX_OUT_OF_RANGE;
    memmove(record->image_data + i * entry, record->color_map_data + index * entry, entry);
  }
  // Type 9 becomes 2 as well, so a later write is uncompressed. The map fields are cleared with
  // it, because WriteHeader refuses a true-colour picture that still has a map.
  record->image_type = 2;
  record->pixel_depth = depth;
  free(record->color_map_data);
  record->color_map_data = nullptr;
  record->color_map_type = 0;
  record->color_map_origin = record->color_map_length = 0;
  record->color_map_depth = 0;
  return TGA_OK;
}

tga_result tga_convert_depth(tga_image* record, uint8_t bits) {
  if ((bits != 16 && bits != 24 && bits != 32) || !IsPixelDepth(record->pixel_depth))
    return TGA_BAD_PIXEL_DEPTH;
  if (tga_is_colormapped(record)) {
    const tga_result result = tga_color_unmap(record);
    if (result != TGA_OK) return result;
  }
  // Taken after the expansion, which replaces pixel_depth by the map's depth. A picture with a
  // 24-bit map that is to become 24 bits is finished at the next line.
  const uint8_t old_bits = record->pixel_depth;
  if (old_bits == bits) return TGA_OK;
  const size_t from = BytesPerPixel(old_bits), to = BytesPerPixel(bits);
  const size_t pixels = PixelCount(record);
  uint8_t b, g, r, a;
  // Narrower pixels are written front to back, so the write position never passes the pixel being
  // read.
  if (to < from) {
    for (size_t i = 0; i < pixels; i++) {
      tga_unpack_pixel(record->image_data + i * from, old_bits, &b, &g, &r, &a);
      tga_pack_pixel(record->image_data + i * to, bits, b, g, r, a);
    }
    ResizePixels(record, pixels * to);  // a refused shrink keeps the larger buffer
  } else {
    if (!ResizePixels(record, pixels * to)) return TGA_OUT_OF_MEMORY;
    // Wider pixels go back to front: from 2 to 3 bytes, pixel 1 is read at bytes 2-3 and written
    // to 3-5 while pixel 0 still waits at 0-1. Overlap within one pixel does no harm, because it
    // is fully unpacked into locals before packing.
    for (size_t i = pixels; i-- > 0;) {
      tga_unpack_pixel(record->image_data + i * from, old_bits, &b, &g, &r, &a);
      tga_pack_pixel(record->image_data + i * to, bits, b, g, r, a);
    }
  }
  record->pixel_depth = bits;
  return TGA_OK;
}

tga_result tga_desaturate(tga_image* record, int red, int green, int blue, int divisor) {
  if (tga_is_mono(record)) return TGA_IS_MONO;
  if (tga_is_colormapped(record)) {
    const tga_result result = tga_color_unmap(record);
    if (result != TGA_OK) return result;
  }
  const uint8_t bits = record->pixel_depth;
  if (bits != 16 && bits != 24 && bits != 32) return TGA_BAD_PIXEL_DEPTH;
  const size_t bytes = BytesPerPixel(bits), pixels = PixelCount(record);
  for (size_t i = 0; i < pixels; i++) {
    uint8_t b, g, r;
    tga_unpack_pixel(record->image_data + i * bytes, bits, &b, &g, &r, nullptr);
    // Byte i never lies beyond pixel i, which has just been unpacked, so the grey values can
    // overwrite the buffer from the front. With weights 1, 1, 1 and divisor 3, red 200, green 100
    // and blue 60 give 360 / 3 = 120; fractions are cut off.
    record->image_data[i] = (uint8_t)((r * red + g * green + b * blue) / divisor);
  }
  if (!ResizePixels(record, pixels)) return TGA_OUT_OF_MEMORY;
  record->pixel_depth = 8;
  record->image_type = 3;
  return TGA_OK;
}

tga_result tga_desaturate_avg(tga_image* record) { return tga_desaturate(record, 1, 1, 1, 3); }

// The weights add up to the divisor, here and in the two variants below, so equal channels keep
// their value: 255 x 10000 / 10000 = 255, and the result stays within a byte.
tga_result tga_desaturate_itu(tga_image* record) {
  return tga_desaturate(record, 2220, 7067, 713, 10000);
}

tga_result tga_desaturate_rec_709(tga_image* record) {
  return tga_desaturate(record, 2126, 7152, 722, 10000);
}

tga_result tga_desaturate_rec_601_1(tga_image* record) {
  return tga_desaturate(record, 2989, 5866, 1145, 10000);
}

tga_result tga_unpack_pixel(const uint8_t* pixel, uint8_t bits, uint8_t* b, uint8_t* g,
                            uint8_t* r, uint8_t* a) {
  // Values are gathered in locals and handed out at the end, so an unsupported depth leaves the
  // outputs untouched.
  uint8_t blue, green, red, alpha;
  switch (bits) {
    case 8:
      blue = green = red = pixel[0];
      alpha = 0;
      break;
    case 16: {
      const unsigned word = pixel[0] | pixel[1] << 8;
      // Five bits are moved to the top of a byte with the low three left 0, so the brightest
      // channel value, 31, unpacks as 248 and not 255.
      blue = (uint8_t)((word & 0x1F) << 3);
      green = (uint8_t)(((word >> 5) & 0x1F) << 3);
      red = (uint8_t)(((word >> 10) & 0x1F) << 3);
      alpha = (word & 0x8000) ? 255 : 0;
      break;
    }
    case 24:
    case 32:
      blue = pixel[0];
      green = pixel[1];
      red = pixel[2];
      alpha = bits == 32 ? pixel[3] : 0;
      break;
    default:
      return TGA_BAD_PIXEL_DEPTH;
  }
  if (b) *b = blue;
  if (g) *g = green;
  if (r) *r = red;
  if (a) *a = alpha;
  return TGA_OK;
}

tga_result tga_pack_pixel(uint8_t* pixel, uint8_t bits, uint8_t b, uint8_t g, uint8_t r,
                          uint8_t a) {
  switch (bits) {
    case 16: {
      // Drops the low three bits of each colour: red 203 becomes 25 and would unpack as 200. Alpha
      // shrinks to one bit, set from 128 up.
      const unsigned word = (b >> 3) | (g >> 3) << 5 | (r >> 3) << 10 | (a >= 128 ? 0x8000 : 0);
      pixel[0] = (uint8_t)word;
      pixel[1] = (uint8_t)(word >> 8);
      return TGA_OK;
    }
    case 32:
      // Only the fourth byte differs from the 24-bit layout, so the case stores alpha and falls
      // into the next one for the colours.
      pixel[3] = a;
      [[fallthrough]];
    case 24:
      pixel[0] = b;
      pixel[1] = g;
      pixel[2] = r;
      return TGA_OK;
    default:
      return TGA_BAD_PIXEL_DEPTH;
  }
}

uint8_t* tga_find_pixel(const tga_image* record, uint16_t x, uint16_t y) {
  if (x >= record->width || y >= record->height) return nullptr;
  // Mirrors the coordinate when the storage runs the other way: in a right-to-left picture 10
  // pixels wide, x = 0 is found in stored column 9. Rows work alike for bottom-up storage.
  const size_t column = tga_is_right_to_left(record) ? record->width - 1u - x : x;
  const size_t row = tga_is_top_to_bottom(record) ? y : record->height - 1u - y;
  return record->image_data +
         (row * record->width + column) * BytesPerPixel(record->pixel_depth);
}

uint8_t tga_get_attribute_bits(const tga_image* record) {
  return record->image_descriptor & 0x0F;
}

int tga_is_right_to_left(const tga_image* record) {
  return (record->image_descriptor & kRightToLeft) != 0;
}

int tga_is_top_to_bottom(const tga_image* record) {
  return (record->image_descriptor & kTopToBottom) != 0;
}

int tga_is_colormapped(const tga_image* record) { return IsColorMapped(record->image_type); }

// Tells how the file holds the pixels, not how memory does: it selects the reader and the encoder,
// while image_data is uncompressed for these types too.
int tga_is_rle(const tga_image* record) {
  return record->image_type >= 9 && record->image_type <= 11;
}

// Decided by the type alone, so an 8-bit colour-mapped picture is not mono and tga_desaturate will
// expand it.
int tga_is_mono(const tga_image* record) {
  return record->image_type == 3 || record->image_type == 11;
}
