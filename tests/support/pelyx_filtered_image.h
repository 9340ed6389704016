// A small image stored filtered, for tests of what reads undo the filter.
#ifndef PELYX_FILTERED_IMAGE_H
#define PELYX_FILTERED_IMAGE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelyx_query_support.h"
#include "pelyx_test_support.h"
#include "pelyxcpp/database/pelyx_filter.h"
#include "pelyxcpp/database/pelyx_query.h"

const int kImageWidth = 64, kImageHeight = 48;
const int kImageX = 12, kImageY = 11;  // the image's first corner

// values[(y - kImageY) * kImageWidth + x - kImageX]: the sample at (x, y).
inline unsigned char ImageValue(const std::vector<unsigned char>& values, PelyxPoint p) {
  return values[(size_t)((p[1] - kImageY) * kImageWidth + p[0] - kImageX)];
}

// Creates dir/image.idx, a kImageWidth x kImageHeight image at (kImageX, kImageY) of fields of
// two uint8 components, writes values into the first component of every field with every
// validity bit set, and transforms the first field forward with the filter its options name.
// Null when any of it fails.
inline PelyxFile* CreateFilteredImage(const ScratchDir& dir, const std::string& fields,
                                      const std::vector<unsigned char>& values) {
  const std::string idx = dir.file("image.idx");
  const PelyxBox box = B(P(kImageX, kImageY), P(kImageX + kImageWidth - 1, kImageY + kImageHeight - 1));
  if (!PelyxCreate(idx.c_str(), fields.c_str(), nullptr, 8, 1, nullptr, box, 0, 0, nullptr))
    return nullptr;
  PelyxFile* image = PelyxOpen(idx.c_str());
  if (!image) return nullptr;
  PelyxAccess* store = PelyxCreateAccess(image);
  bool written = true;
  for (int f = 0; f < image->nfields; f++) {
    ::Query whole(PelyxCreateQuery(image, image->maxh, 0, image->maxh, image->box));
    QueryBuffers buffers(&image->fields[f], whole.get());
    ForEachGridSample(whole.get(), [&](PelyxPoint i, int64_t at) {
      buffers.samples[(size_t)at * 2] = ImageValue(values, PelyxUnmap(image, whole.get(), i));
      buffers.bits[(size_t)(at / 8)] |= (unsigned char)(1 << (at % 8));
    });
    written = written && PelyxWrite(image, store, whole.get(), buffers.data()) == PELYX_QUERY_FINISHED;
  }
  PelyxCpp::SmartPtr<PelyxCpp::Filter> filter =
      PelyxCpp::Query::createFilter(image, &image->fields[0]);
  if (filter) {
    filter->forward = true;
    written = written && filter->applyToDataset(image, &image->fields[0], 0, store, 1, image->maxh,
                                                P(32, 32, 1, 1, 1)) == 1;
  }
  PelyxDestroyAccess(store);
  if (written && filter) return image;
  PelyxDestroy(image);
  return nullptr;
}

#endif
