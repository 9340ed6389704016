// pelyx_cat_pictures DIRECTORY: draws the two input pictures of the filter tutorial, a cat's
// face over a patterned ground, 201 x 150 pixels with detail at every scale from one pixel to
// half the picture, and writes them as DIRECTORY/cat_rgb.tga (24-bit colour) and
// DIRECTORY/cat_gray.tga (8-bit grey, the colour picture's luminance). 0, or 1 after a message.
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/image/pelyx_image.h"

namespace {

using PelyxCpp::Image;
using PelyxCpp::SmartPtr;
using PelyxCpp::String;

const int kWidth = 201, kHeight = 150;

struct Rgb {
  double r, g, b;
};

// A repeatable pseudo-random value in [0, 1) of a lattice point and a layer.
double Hash(int x, int y, int layer) {
  uint32_t h = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u + (uint32_t)layer * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return (h ^ (h >> 16)) / 4294967296.0;
}

// Value noise summed over periods of 64 down to 1 pixel, each layer as strong as its period's
// square root: centred on 0, within about -0.5 .. 0.5.
double Fur(double x, double y) {
  double sum = 0, weight = 0;
  int layer = 0;
  for (int period = 64; period >= 1; period /= 2, layer++) {
    const double u = x / period, v = y / period;
    const int i = (int)floor(u), j = (int)floor(v);
    const double fu = u - i, fv = v - j;
    const double low = Hash(i, j, layer) * (1 - fu) + Hash(i + 1, j, layer) * fu;
    const double high = Hash(i, j + 1, layer) * (1 - fu) + Hash(i + 1, j + 1, layer) * fu;
    const double w = sqrt((double)period);
    sum += w * (low * (1 - fv) + high * fv - 0.5);
    weight += w;
  }
  return sum / weight;
}

bool InEllipse(double x, double y, double cx, double cy, double rx, double ry) {
  const double dx = (x - cx) / rx, dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1;
}

// Inside the triangle of the three corners (either winding).
bool InTriangle(double x, double y, double ax, double ay, double bx, double by, double cx,
                double cy) {
  const double d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by);
  const double d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy);
  const double d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay);
  return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
}

// Distance from the point to the segment a-b.
double SegmentDistance(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  double t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return hypot(x - ax - t * dx, y - ay - t * dy);
}

// The colour of pixel (x, y), y = 0 the bottom row.
Rgb Pixel(int px, int py) {
  const double x = px + 0.5, y = py + 0.5;
  const double fur = Fur(x, y);
  // Ground: a diagonal gradient, rings around the lower left corner and fine checks.
  const double ring = 0.5 + 0.5 * sin(hypot(x, y) * 0.35);
  const double check = ((px / 2 + py / 2) % 2) ? 0.06 : -0.06;
  const double ground = 0.45 + 0.25 * (x + y) / (kWidth + kHeight) + 0.15 * ring + check + fur;
  Rgb colour = {0.35 * ground, 0.5 * ground, 0.95 * ground};

  const double cx = 100, cy = 62;
  const bool head = InEllipse(x, y, cx, cy, 62, 50);
  const bool leftEar = InTriangle(x, y, 48, 90, 62, 142, 88, 104);
  const bool rightEar = InTriangle(x, y, 152, 90, 138, 142, 112, 104);
  if (head || leftEar || rightEar) {
    const double stripes = 0.5 + 0.5 * sin(x * 0.45 + 6 * Fur(y, x));
    const double tone = 0.75 + 0.9 * fur - 0.25 * stripes;
    colour = {0.95 * tone, 0.58 * tone, 0.25 * tone};
    if (InTriangle(x, y, 55, 96, 63, 130, 80, 104) || InTriangle(x, y, 145, 96, 137, 130, 120, 104))
      colour = {0.95, 0.65 + fur, 0.7};
  }
  for (double eye : {cx - 25, cx + 25}) {
    if (!InEllipse(x, y, eye, cy + 14, 11, 8)) continue;
    colour = {0.35 + fur, 0.8 + fur, 0.3};
    if (InEllipse(x, y, eye, cy + 14, 2.5, 7)) colour = {0.05, 0.05, 0.05};
    if (InEllipse(x, y, eye + 3, cy + 17, 1.5, 1.5)) colour = {1, 1, 1};
  }
  if (InTriangle(x, y, cx - 7, cy, cx + 7, cy, cx, cy - 7)) colour = {0.9, 0.45, 0.55};
  for (int side : {-1, 1})
    for (int k = 0; k < 3; k++) {
      const double d = SegmentDistance(x, y, cx + side * 12, cy - 8 + k * 3, cx + side * 70,
                                       cy - 14 + k * 9);
      if (d < 0.7) colour = {0.97, 0.97, 0.95};
    }
  return colour;
}

uint8_t Byte(double value) {
  const double v = floor(255 * value + 0.5);
  return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

SmartPtr<Image> MakePicture(int ndtype) {
  SmartPtr<Image> image(new Image());
  image->dtype = PelyxDType("uint8");
  image->ndtype = ndtype;
  image->dims = PelyxCreatePoint(1);
  image->dims[0] = kWidth, image->dims[1] = kHeight;
  if (!image->data.resize(kWidth * kHeight * ndtype, __FILE__, __LINE__)) return SmartPtr<Image>();
  unsigned char* out = image->data.data;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      const Rgb c = Pixel(x, y);
      if (ndtype == 1) {
        *out++ = Byte(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
      } else {
        *out++ = Byte(c.r), *out++ = Byte(c.g), *out++ = Byte(c.b);
      }
    }
  return image;
}

bool Write(int ndtype, const String& path) {
  SmartPtr<Image> picture = MakePicture(ndtype);
  if (picture && picture->save(path, 0, nullptr)) return true;
  fprintf(stderr, "pelyx_cat_pictures: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: pelyx_cat_pictures DIRECTORY\n");
    return 1;
  }
  PelyxCpp::Application application(false);
  const String directory = argv[1];
  const bool written =
      Write(3, directory + "/cat_rgb.tga") && Write(1, directory + "/cat_gray.tga");
  return written ? 0 : 1;
}
