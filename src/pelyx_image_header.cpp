// Encoded image headers checked before the image library reads them: the library allocates
// what a header declares before it could refuse the image.
#include <string.h>

#include <algorithm>

#include "pelyx_internal.h"

// ---------------------------------------------------------------- exr header layout
//
// A magic word, a version word (the format in its low byte, flag bits above), then the
// header's attributes, each a name and a type name (NUL-terminated texts), a 32-bit size and
// that many bytes of value, up to an empty name. Words are 32-bit little-endian.
// A channel list ("chlist") holds, per channel, its name, its pixel type, one byte "linear",
// three reserved bytes and its x and y sampling, up to an empty name, and must end there.
// A "box2i" holds xMin, yMin, xMax and yMax as signed words, corners included.
// The image library reads a value of a fixed-size type with its own size and a channel list up
// to its end, whatever size the attribute declares, and allocates the declared size for a type
// it does not know: only the types below are taken, each with its one size, and a channel list
// must end at its size, so that both walks meet the same attributes.

static const uint32_t kExrMagic = 20000630;
static const uint32_t kExrFormat = 2;
static const uint32_t kExrFormatMask = 0xFF;
// The one flag taken; tiles, deep data and several parts are refused.
static const uint32_t kExrLongNames = 0x400;
static const int kExrShortNameLength = 31;
static const int kExrLongNameLength = 255;
static const uint32_t kExrLastPixelType = 2;  // unsigned int, half, float
static const int kExrMaxChannels = 4;         // the most that an image of the codecs has

namespace {

struct ExrAttributeType {
  const char* name;
  int64_t size;  // -1: any size ("string", and "chlist", which is checked whole)
};

const ExrAttributeType kExrAttributeTypes[] = {
    {"box2f", 16},      {"box2i", 16},   {"chlist", -1},   {"chromaticities", 32},
    {"compression", 1}, {"double", 8},   {"envmap", 1},    {"float", 4},
    {"int", 4},         {"keycode", 28}, {"lineOrder", 1}, {"m33f", 36},
    {"m44f", 64},       {"rational", 8}, {"string", -1},   {"timecode", 8},
    {"v2f", 8},         {"v2i", 8},      {"v3f", 12},      {"v3i", 12},
};

struct Reader {
  const unsigned char* p;
  const unsigned char* end;

  int Word(uint32_t* out) {
    if (end - p < 4) return 0;
    *out = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    p += 4;
    return 1;
  }
  // A NUL-terminated text of at most max characters.
  int Text(int max, const char** out) {
    const size_t room = (size_t)std::min<ptrdiff_t>(end - p, max + 1);
    const unsigned char* nul = (const unsigned char*)memchr(p, 0, room);
    if (!nul) return 0;
    *out = (const char*)p;
    p = nul + 1;
    return 1;
  }
};

}  // namespace

// 1 to kExrMaxChannels channels of a known pixel type, each sampled at every pixel.
static int ExrChannelsFit(Reader value, int name_length) {
  int channels = 0;
  for (;;) {
    const char* name;
    if (!value.Text(name_length, &name)) return 0;
    if (!*name) break;
    uint32_t type, linear_and_reserved, x_sampling, y_sampling;
    if (!value.Word(&type) || !value.Word(&linear_and_reserved) || !value.Word(&x_sampling) ||
        !value.Word(&y_sampling))
      return 0;
    if (type > kExrLastPixelType || x_sampling != 1 || y_sampling != 1) return 0;
    if (++channels > kExrMaxChannels) return 0;
  }
  return channels > 0 && value.p == value.end;
}

static int ExrDataWindowFits(Reader value, int width, int height) {
  uint32_t x_min, y_min, x_max, y_max;
  if (!value.Word(&x_min) || !value.Word(&y_min) || !value.Word(&x_max) || !value.Word(&y_max) ||
      value.p != value.end)
    return 0;
  return (int64_t)(int32_t)x_max - (int32_t)x_min + 1 == width &&
         (int64_t)(int32_t)y_max - (int32_t)y_min + 1 == height;
}

static int ExrAttributeSizeFits(const char* type, uint32_t size) {
  for (const ExrAttributeType& known : kExrAttributeTypes)
    if (!strcmp(type, known.name)) return known.size < 0 || size == known.size;
  return 0;
}

int PelyxExrHeaderFits(const void* payload, int64_t length, int width, int height) {
  Reader in{(const unsigned char*)payload, (const unsigned char*)payload + length};
  uint32_t magic, version;
  if (length < 0 || !in.Word(&magic) || !in.Word(&version)) return 0;
  if (magic != kExrMagic || (version & kExrFormatMask) != kExrFormat ||
      (version & ~(kExrFormatMask | kExrLongNames)))
    return 0;
  const int name_length = version & kExrLongNames ? kExrLongNameLength : kExrShortNameLength;
  int has_channels = 0, has_window = 0;
  for (;;) {
    const char *name, *type;
    if (!in.Text(name_length, &name)) return 0;
    if (!*name) break;
    uint32_t size;
    if (!in.Text(name_length, &type) || !in.Word(&size) || size > (uint64_t)(in.end - in.p) ||
        !ExrAttributeSizeFits(type, size))
      return 0;
    const Reader value{in.p, in.p + size};
    in.p += size;
    // The image library reads a channel list up to its end, whatever its size says.
    if (!strcmp(type, "chlist") && !ExrChannelsFit(value, name_length)) return 0;
    if (!strcmp(name, "channels")) {
      if (strcmp(type, "chlist")) return 0;
      has_channels = 1;
    } else if (!strcmp(name, "dataWindow")) {
      if (strcmp(type, "box2i") || !ExrDataWindowFits(value, width, height)) return 0;
      has_window = 1;
    }
  }
  return has_channels && has_window;
}
