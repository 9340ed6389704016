// Tutorial 6: the sample filters on pictures. Each picture goes into a dataset that one filter
// transforms in place; a region is then read back level by level, the filter undone after every
// level, and the full-resolution result must equal the picture's region byte for byte.
#include <stdint.h>

#include <memory>

#include "pelyx.h"
#include "pelyx_tutorial_support.h"
#include "pelyx_tutorials.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_string.h"
#include "pelyxcpp/database/pelyx_filter.h"
#include "pelyxcpp/image/pelyx_image.h"

namespace PelyxCpp {

namespace {

// Runs one picture at a time through a filter and back, level by level. RunFilter stores the
// picture in a dataset, transforms that dataset in place, then walks the levels from coarse to
// fine. Each LevelRead takes over the restored samples of the one before by a merge, reads what is
// still filtered and undoes the filter on the result. At the last level ExactRegion cuts the
// widened query back to the asked region, and CompareWithSource checks it against the picture. One
// filter object serves both directions, so its forward flag has to be switched between the two
// passes.
const char* const kDataset = "temp/tutorial_6.idx";
const char* const kFilterNames[] = {"min", "max", "identity", "dehaar"};
const int kOffsetX = 12, kOffsetY = 11;  // where the picture's sample (0, 0) lands

// One level's query with its samples; destroys the query with itself.
struct LevelRead {
  PelyxFile* vf;
  PelyxQuery* query;
  MemoryBlock buffer;

  // The query must already be made, since its totsamples sizes the buffer. The samples start as
  // zeros.
  LevelRead(PelyxFile* vf, PelyxField* field, PelyxQuery* query) : vf(vf), query(query) {
    PelyxZeroBuffer(buffer, PelyxGetByteSize(field->dtype, field->ndtype, query->totsamples));
  }
  ~LevelRead() {
    PelyxDestroyQuery(vf, query);
  }
  // A copy would destroy the same query twice.
  LevelRead(const LevelRead&) = delete;
  LevelRead& operator=(const LevelRead&) = delete;

  // Describes the buffer by its pointer, so merges and reads through the result write into this
  // object's samples. The LevelRead has to outlive the result.
  PelyxData data(PelyxField* field, float time) {
    return PelyxCreateData(field, buffer.size, buffer.data, 0, nullptr, time);
  }
};

// The filter of a name for uint8 (discrete) or float64 samples of c picture components; its
// ndtype is the dataset's component count.
SmartPtr<Filter> MakeFilter(const String& name, bool discrete, int c) {
  // These filters take one component more than the picture has: 2 for gray, 4 for RGB.
  if (name == "min" || name == "max") {
    const bool keepMin = name == "min";
    if (discrete) return SmartPtr<Filter>(new FilterMinMax<unsigned char>(c + 1, keepMin));
    return SmartPtr<Filter>(new FilterMinMax<double>(c + 1, keepMin));
  }
  if (name == "identity") {
    if (discrete) return SmartPtr<Filter>(new FilterIdentity<unsigned char>(c));
    return SmartPtr<Filter>(new FilterIdentity<double>(c));
  }
  // Any other name ends up here. For RGB the discrete filter gets 4 components, the continuous one
  // 3.
  if (discrete) return SmartPtr<Filter>(new FilterDiscreteDeHaar<unsigned char, int>(c + 1));
  return SmartPtr<Filter>(new FilterContinousDeHaar<double, double>(c));
}

// The whole picture, or its middle sixth on x and y (single-precision arithmetic, truncated),
// in dataset coordinates.
PelyxBox Region(bool overall, int width, int height) {
  PelyxBox region = PelyxCreateBox(PelyxCreatePoint(0), PelyxCreatePoint(0));
  if (overall) {
    region.p1[0] = kOffsetX, region.p1[1] = kOffsetY;
    // Both corners belong to the box, hence the -1: a width of 100 gives x from 12 to 111.
    region.p2[0] = width + kOffsetX - 1, region.p2[1] = height + kOffsetY - 1;
    return region;
  }
  // A width of 100 gives x from 50 + 12 = 62 to 66.67 + 12, truncated to 78.
  region.p1[0] = (int)(3.0f * width / 6 + kOffsetX);
  region.p1[1] = (int)(3.0f * height / 6 + kOffsetY);
  region.p2[0] = (int)(4.0f * width / 6 + kOffsetX);
  region.p2[1] = (int)(4.0f * height / 6 + kOffsetY);
  return region;
}

// The region's samples at level maxh, copied out of the last level's widened query.
std::unique_ptr<LevelRead> ExactRegion(PelyxFile* vf, PelyxField* field, float time,
                                       LevelRead& last, PelyxBox region) {
  // The region is used as asked here, without the filter's adjustBox.
  PelyxQuery* query = PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, region);
  PelyxAssert(query);
  std::unique_ptr<LevelRead> final_read(new LevelRead(vf, field, query));
  PelyxQuery* Rquery = last.query;
  PelyxQuery* Wquery = query;
  PelyxAssert(PelyxBoxContainsBox(Rquery->user_box,Wquery->user_box));
  // Nothing is read from the dataset: it still holds filtered samples, while the restored ones
  // exist only in last's buffer.
  const int bMergeOk = PelyxMergeLevels(PELYX_MERGE_INSERT, Wquery, Rquery,
                                        final_read->data(field, time), last.data(field, time));
  PelyxAssert(bMergeOk);
  return final_read;
}

// Saves the snapshot of one level, temp/<filter>/<components>_<type>_<all|piece>/snapshotNN.tga,
// and returns its picture.
SmartPtr<Image> SaveSnapshot(PelyxFile* vf, PelyxField* field, LevelRead& level,
                             const String& directory, int h) {
  int bOk = PelyxMakeDir(directory.c_str());
  PelyxAssert(bOk);
  SmartPtr<Image> dst_image =
      Image::createFromQuery(vf, field, level.query, level.buffer.data, nullptr);
  PelyxAssert(dst_image);
  // Level 7 gives snapshot07.tga, so names sort in level order up to 99.
  const String file =
      String::format("%s/snapshot%s%d.tga", directory.c_str(), h <= 9 ? "0" : "", h);
  bOk = dst_image->save(file, 0, nullptr);
  PelyxAssert(bOk);
  return dst_image;
}

// The source picture's region, in dataset coordinates, against the last snapshot byte for byte.
void CompareWithSource(SmartPtr<Image> src_image, SmartPtr<Image> dst_image, PelyxBox region) {
  PelyxBox crop = region;
  crop.p1[0] -= kOffsetX, crop.p2[0] -= kOffsetX;
  crop.p1[1] -= kOffsetY, crop.p2[1] -= kOffsetY;
  // This crops the caller's picture itself, as the pointer is shared, so it can be done only once
  // per opened picture.
  src_image->crop(crop);
  const int64_t bdim1 = PelyxGetByteSize(src_image->dtype, src_image->ndtype,
                                         PelyxInnerProduct(src_image->dims));
  const int64_t bdim2 = PelyxGetByteSize(dst_image->dtype, dst_image->ndtype,
                                         PelyxInnerProduct(dst_image->dims));
  // The loop indexes both buffers up to the source's size, so the sizes have to agree first.
  PelyxAssert(bdim1==bdim2);
  const unsigned char* source = src_image->data.getData();
  const unsigned char* snapshot = dst_image->data.getData();
  for (int64_t I = 0; I < bdim1; I++)
    PelyxCheckText(source[I] == snapshot[I], "%s",
                   "src_image->buffer.getData()[I]==dst_image->buffer.getData()[I]");
}

// One combination, from creating the dataset to removing its files. All combinations use the same
// dataset path, so they must run one after another.
void RunFilter(const String& name, bool discrete, bool rgb, bool overall) {
  PelyxCppLog("SELFTEST", "INFO", "running filter %s (%s %s %s)", name.c_str(),
              rgb ? "RGB" : "GrayScale", discrete ? "Discrete" : "Continuos",
              overall ? "Overall" : "Piece");
  const char* type = discrete ? "uint8" : "float64";
  SmartPtr<Filter> filter = MakeFilter(name, discrete, rgb ? 3 : 1);
  // The filter, not the picture, decides how many components the dataset gets.
  const int components = filter->ndtype;

  SmartPtr<Image> src_image(new Image());
  const bool bOk = src_image->open(rgb ? "resources/cat_rgb.tga" : "resources/cat_gray.tga", 0,
                                   nullptr);
  PelyxAssert(bOk);
  PelyxPoint offset = PelyxCreatePoint(0);
  offset[0] = kOffsetX, offset[1] = kOffsetY;
  PelyxFile* vf = src_image->createDataset(kDataset, type, components, offset);
  PelyxAssert(vf);
  PelyxField* field = &vf->fields[0];
  const float time = (float)vf->time_from;
  const int maxh = vf->maxh;
  PelyxAccess* access = PelyxCreateAccess(vf);
  PelyxAssert(access);

  PelyxPoint window = PelyxCreatePoint(1);
  window[0] = window[1] = 32;
  filter->forward = true;
  const int bTransformed = filter->applyToDataset(vf, field, time, access, 1, maxh, window);
  PelyxAssert(bTransformed);
  // From here on the same object undoes the filter; without this switch applyToQuery would apply
  // it a second time.
  filter->forward = false;

  const PelyxBox box = PelyxGetWorldBox(vf, maxh);
  const int Width = box.p2[0] - box.p1[0] + 1, Height = box.p2[1] - box.p1[1] + 1;
  // Region and the later crop both rely on the dataset's box being exactly the picture moved by
  // the offset.
  PelyxCheckText(Width == src_image->dims[0], "%s", "Width ==src_image->dims.x");
  PelyxCheckText(Height == src_image->dims[1], "%s", "Height==src_image->dims.y");
  const PelyxBox region = Region(overall, Width, Height);
  // For example, "min" on the whole RGB picture as uint8 gives temp/min/4_uint8_all.
  const String directory = String::format("temp/%s/%d_%s_%s", name.c_str(), components, type,
                                          overall ? "all" : "piece");

  std::unique_ptr<LevelRead> prev;
  for (int h = 0; h <= maxh; h++) {
    PelyxQuery* query = PelyxCreateQuery(vf, maxh, 0, h, filter->adjustBox(vf, region, maxh, h));
    // A level without a query is skipped, and prev keeps the last level that had one for the next
    // merge.
    if (!query) continue;
    std::unique_ptr<LevelRead> level(new LevelRead(vf, field, query));
    PelyxQuery* Wquery = query;
    if (prev) {
      PelyxQuery* Rquery = prev->query;
      // The box may shrink from level to level but not grow: samples outside prev's box would have
      // no restored values to merge.
      PelyxAssert(PelyxBoxContainsBox(Rquery->user_box,Wquery->user_box));
      const int bMerged = PelyxMergeLevels(PELYX_MERGE_INSERT, Wquery, Rquery,
                                           level->data(field, time), prev->data(field, time));
      PelyxCheckText(bMerged, "%s", "bOk");
    }
    // The merge has to come before this read, and the inverse filter after it, so that the inverse
    // works on restored coarser samples and newly read ones together.
    PelyxRead(vf, access, Wquery, level->data(field, time));
    PelyxAssert(Wquery->status==PELYX_QUERY_FINISHED);
    filter->applyToQuery(vf, field, Wquery, level->buffer.data, nullptr);
    prev = std::move(level);
    // ExactRegion finishes copying from the old level before the assignment destroys it.
    if (h == maxh) prev = ExactRegion(vf, field, time, *prev, region);
    SmartPtr<Image> dst_image = SaveSnapshot(vf, field, *prev, directory, h);
    if (h == maxh) CompareWithSource(src_image, dst_image, region);
  }

  // The LevelRead destroys its query through vf, so it must go before PelyxDestroy; left to the
  // end of the scope, it would go too late.
  prev.reset();
  PelyxDestroyAccess(access);
  PelyxRemoveAllFiles(vf, maxh);
  PelyxDestroy(vf);
}

}  // namespace

// Makes 32 runs: 4 filters, 2 sample types, 2 pictures and 2 regions.
void Tutorial_6() {
  for (const char* name : kFilterNames)
    for (bool discrete : {true, false})
      for (bool rgb : {false, true})
        for (bool overall : {true, false}) RunFilter(name, discrete, rgb, overall);
}

}  // namespace PelyxCpp
