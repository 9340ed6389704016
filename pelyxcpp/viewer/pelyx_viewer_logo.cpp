// The logo's samples, made at compile time: a dark translucent panel with coloured corners, a
// square cut into blocks level by level as a dataset's blocks refine, and the word "PELYX".
#include "pelyx_viewer_logo.h"

namespace PelyxCpp {
namespace ViewerLogo {

namespace {

struct Picture {
  unsigned char samples[width * height * components];
};

struct Rgba {
  unsigned char r, g, b, a;
};

// The word's letters, 5 x 7 cells each, top row first, the leftmost cell in the highest bit.
constexpr unsigned char kLetters[5][7] = {
    {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10},  // P
    {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f},  // E
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f},  // L
    {0x11, 0x11, 0x0a, 0x04, 0x04, 0x04, 0x04},  // Y
    {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11},  // X
};
constexpr int kCell = 5, kLetterGap = 5, kWordTop = 142;
constexpr int kWordWidth = 5 * 5 * kCell + 4 * kLetterGap;
constexpr int kWordLeft = (width - kWordWidth) / 2;

constexpr int kCorner = 20;
constexpr int kSquare = 96, kSquareTop = 26, kSquareLeft = (width - kSquare) / 2;

constexpr Rgba kPanel = {24, 36, 64, 210}, kWord = {245, 245, 245, 255};

constexpr Rgba Opaque(const unsigned char (&rgb)[3]) {
  return Rgba{rgb[0], rgb[1], rgb[2], 255};
}

constexpr bool InWord(int x, int y) {
  const int col = x - kWordLeft, row = y - kWordTop;
  if (col < 0 || col >= kWordWidth || row < 0 || row >= 7 * kCell) return false;
  const int letter = col / (5 * kCell + kLetterGap), inLetter = col % (5 * kCell + kLetterGap);
  if (inLetter >= 5 * kCell) return false;
  return (kLetters[letter][row / kCell] >> (4 - inLetter / kCell)) & 1;
}

// The square's blocks: the lower right quarter of each level splits again, three times; every
// block keeps a 2-sample gap to its neighbours. Level 0 is the largest.
constexpr int BlockLevel(int x, int y) {
  int left = kSquareLeft, top = kSquareTop, side = kSquare;
  for (int level = 0; level < 4; level++) {
    const int half = side / 2;
    const int cx = x - left, cy = y - top;
    if (cx < 0 || cy < 0 || cx >= side || cy >= side) return -1;
    const bool lowerRight = cx >= half && cy >= half;
    if (!lowerRight || level == 3) {
      const int bx = cx % half, by = cy % half;
      return bx < 2 || by < 2 ? -1 : level;
    }
    left += half;
    top += half;
    side = half;
  }
  return -1;
}

constexpr Rgba SampleAt(int x, int y) {
  const bool top = y < kCorner, bottom = y >= height - kCorner;
  const bool leftEdge = x < kCorner, rightEdge = x >= width - kCorner;
  if (top && leftEdge) return Opaque(topLeft);
  if (top && rightEdge) return Opaque(topRight);
  if (bottom && leftEdge) return Opaque(bottomLeft);
  if (bottom && rightEdge) return Opaque(bottomRight);
  if (InWord(x, y)) return kWord;
  const int level = BlockLevel(x, y);
  if (level >= 0) {
    const unsigned char shade = (unsigned char)(110 + 40 * level);
    return Rgba{(unsigned char)(shade / 2), shade, 255, 255};
  }
  return kPanel;
}

constexpr Picture Draw() {
  Picture picture{};
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const Rgba sample = SampleAt(x, y);
      unsigned char* out = picture.samples + (y * width + x) * components;
      out[0] = sample.r;
      out[1] = sample.g;
      out[2] = sample.b;
      out[3] = sample.a;
    }
  return picture;
}

constexpr Picture kLogo = Draw();

}  // namespace

const unsigned char* pixels() {
  return kLogo.samples;
}

}  // namespace ViewerLogo
}  // namespace PelyxCpp
