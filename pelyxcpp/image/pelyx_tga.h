// TGA pictures (version 2, with the 26-byte footer): plain functions over one record, reading
// and writing through C file streams, the pixel codec and in-place pixel operations. Depends on
// nothing but the C library's file streams and malloc.
#ifndef PELYX_TGA_H
#define PELYX_TGA_H

#include <stdint.h>
#include <stdio.h>

// One picture: the header fields in file order, then the buffers. The record owns buffers
// allocated with malloc, except the pixels of a record made by tga_create.
struct tga_image {
  uint8_t image_id_length;
  uint8_t color_map_type;  // 0: none; 1: present
  uint8_t image_type;      // 1 colour-mapped, 2 true colour, 3 grey; 9, 10, 11 the same RLE
  uint16_t color_map_origin;  // index of the first stored colour-map entry
  uint16_t color_map_length;  // stored entries
  uint8_t color_map_depth;    // bits per colour-map entry
  uint16_t origin_x, origin_y;
  uint16_t width, height;
  uint8_t pixel_depth;       // bits per pixel: 8, 16, 24 or 32
  uint8_t image_descriptor;  // bits 0-3: alpha bits; bit 4: right to left; bit 5: top to bottom
  uint8_t* image_id;         // image_id_length bytes, or null
  // Room for color_map_origin + color_map_length entries, the stored ones from the origin on;
  // null without a colour map.
  uint8_t* color_map_data;
  // width x height pixels, uncompressed, rows without gaps; 8 bits: grey or colour-map index;
  // 16: little-endian word, blue bits 0-4, green 5-9, red 10-14, alpha bit 15; 24: blue, green,
  // red; 32: blue, green, red, alpha.
  uint8_t* image_data;
};

// Result of every operation; tga_error gives each its text.
enum tga_result {
  TGA_OK = 0,
  TGA_OPEN_FAILED = 1,
  TGA_SHORT_READ = 2,
  TGA_WRITE_FAILED = 3,
  TGA_BAD_COLOR_MAP_TYPE = 4,
  TGA_BAD_IMAGE_TYPE = 5,
  TGA_NO_IMAGE_DATA = 6,
  TGA_MISSING_COLOR_MAP = 7,
  TGA_EXTRA_COLOR_MAP = 8,
  TGA_EMPTY_COLOR_MAP = 9,
  TGA_BAD_COLOR_MAP_DEPTH = 10,
  TGA_ZERO_SIZE = 11,
  TGA_BAD_PIXEL_DEPTH = 12,
  TGA_OUT_OF_MEMORY = 13,
  TGA_NOT_COLOR_MAPPED = 14,
  TGA_BAD_RLE = 15,
  TGA_INDEX_OUT_OF_RANGE = 16,
  TGA_IS_MONO = 17,
};

// The text of a result code; "unknown error code" for any other value. Never null.
const char* tga_error(int code);

// Reads the file and brings its pixels into top-to-bottom, left-to-right order (bit 5 set, bit 4
// clear). On failure the three pointers are null.
tga_result tga_read(const char* filename, tga_image* record);
// Reads one picture from the stream's position, pixels in the file's order. Every pointer is
// null on failure. A stream that can seek must hold the bytes the pixels need before they are
// allocated.
tga_result tga_read_from_FILE(tga_image* record, FILE* file);
// Creates or truncates the file and writes the record; a record refused part-way leaves a
// partial file.
tga_result tga_write(const char* filename, const tga_image* record);
// Checks the header fields as it writes them; types 9 to 11 are run-length encoded row by row.
tga_result tga_write_to_FILE(FILE* file, const tga_image* record);

// A record around the caller's pixels (not copied, not owned), top row first, every other field
// 0 or null.
tga_image tga_create(uint8_t image_type, uint8_t pixel_depth, uint16_t width, uint16_t height,
                     uint8_t* pixels);
// Frees the three buffers that are not null and sets them to null.
void tga_free_buffers(tga_image* record);

// Reverse the rows (inverting bit 5) or the columns (inverting bit 4): depths 8, 16, 24, 32.
tga_result tga_flip_vert(tga_image* record);
tga_result tga_flip_horiz(tga_image* record);
// Exchanges red and blue in every pixel: depths 16, 24, 32.
tga_result tga_swap_red_blue(tga_image* record);
// Replaces every colour-map index (type 1 or 9, 8 bits per pixel) by its entry: type 2 without a
// colour map afterwards. An index outside the stored entries stops with the pixels partly done.
tga_result tga_color_unmap(tga_image* record);
// Repacks every pixel in bits (16, 24 or 32) per pixel, expanding a colour map first.
tga_result tga_convert_depth(tga_image* record, uint8_t bits);
// One grey byte per pixel, (r x red + g x green + b x blue) / divisor (not 0, the sum within a
// byte); grey pictures answer TGA_IS_MONO, colour-mapped ones are expanded first. Type 3 after.
tga_result tga_desaturate(tga_image* record, int red, int green, int blue, int divisor);
tga_result tga_desaturate_avg(tga_image* record);
tga_result tga_desaturate_itu(tga_image* record);
tga_result tga_desaturate_rec_709(tga_image* record);
tga_result tga_desaturate_rec_601_1(tga_image* record);

// The pixel codec of bits per pixel; null outputs are skipped. 8-bit pixels unpack as grey with
// alpha 0 and do not pack.
tga_result tga_unpack_pixel(const uint8_t* pixel, uint8_t bits, uint8_t* b, uint8_t* g,
                            uint8_t* r, uint8_t* a);
tga_result tga_pack_pixel(uint8_t* pixel, uint8_t bits, uint8_t b, uint8_t g, uint8_t r,
                          uint8_t a);

// The pixel in column x and row y counted from the top-left corner, whatever the storage
// order; null outside the picture.
uint8_t* tga_find_pixel(const tga_image* record, uint16_t x, uint16_t y);

// Header queries: the alpha bits; 1 or 0 for the rest.
uint8_t tga_get_attribute_bits(const tga_image* record);
int tga_is_right_to_left(const tga_image* record);
int tga_is_top_to_bottom(const tga_image* record);
int tga_is_colormapped(const tga_image* record);
int tga_is_rle(const tga_image* record);
int tga_is_mono(const tga_image* record);

#endif
