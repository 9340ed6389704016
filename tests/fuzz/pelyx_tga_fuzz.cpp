// Fuzz target: the input is a TGA file, read from memory with tga_read_from_FILE. A picture
// that reads goes through the pixel operations and is written back.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "pelyxcpp/image/pelyx_tga.h"

namespace {

// The corners through tga_find_pixel, the flips, both colour conversions, and a rewrite.
void Exercise(tga_image* record) {
  const uint16_t x = record->width - 1, y = record->height - 1;
  if (!tga_find_pixel(record, 0, 0) || !tga_find_pixel(record, x, y) ||
      tga_find_pixel(record, record->width, 0))
    abort();
  tga_flip_vert(record);
  tga_flip_horiz(record);
  tga_swap_red_blue(record);
  char* bytes = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&bytes, &size);
  if (!out) abort();
  tga_write_to_FILE(out, record);
  fclose(out);
  free(bytes);
  if (tga_convert_depth(record, 24) == TGA_OK) tga_desaturate_rec_709(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* file = fmemopen((void*)data, size, "rb");
  if (!file) abort();
  tga_image record;
  if (tga_read_from_FILE(&record, file) == TGA_OK) Exercise(&record);
  fclose(file);
  tga_free_buffers(&record);
  return 0;
}
