// Block codecs: "zip" over zlib and the image library's formats.
#include "pelyx_internal.h"

int PelyxCompressBound(int n) {
  return n + (n >> 12) + (n >> 14) + 11;
}
