// Builders and readers of images shared by the image tests.
#ifndef PELYX_IMAGE_SUPPORT_H
#define PELYX_IMAGE_SUPPORT_H

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "pelyx_test_support.h"
#include "pelyxcpp/image/pelyx_image.h"

namespace image_support {

using PelyxCpp::Image;
using PelyxCpp::SmartPtr;

// An image of the given type and dims holding the bytes of samples (and mask bits, when given).
template <class T>
SmartPtr<Image> MakeImage(int dtype, int ndtype, PelyxPoint dims, const std::vector<T>& samples,
                          const std::vector<uint8_t>& mask = {}) {
  SmartPtr<Image> image = new Image();
  image->dtype = dtype;
  image->ndtype = ndtype;
  image->dims = dims;
  EXPECT_TRUE(image->data.resize((int)(samples.size() * sizeof(T)), __FILE__, __LINE__));
  if (!samples.empty()) memcpy(image->data.data, samples.data(), samples.size() * sizeof(T));
  EXPECT_TRUE(image->mask.resize((int)mask.size(), __FILE__, __LINE__));
  if (!mask.empty()) memcpy(image->mask.data, mask.data(), mask.size());
  return image;
}

template <class T>
std::vector<T> Samples(const Image& image) {
  const T* first = (const T*)image.data.data;
  return std::vector<T>(first, first + image.data.size / sizeof(T));
}

inline std::vector<uint8_t> MaskBytes(const Image& image) {
  return std::vector<uint8_t>(image.mask.data, image.mask.data + image.mask.size);
}

// A test with the dataset library (and so the image library) initialised and a scratch folder.
class ImageFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() { PelyxInitialize(); }
  ScratchDir dir_;
};

// What the image module logs while run runs (it logs to standard output).
inline std::string Logged(const std::function<void()>& run) {
  testing::internal::CaptureStdout();
  run();
  return testing::internal::GetCapturedStdout();
}

// open or save with the option tokens; the log of the call in *log.
inline bool Open(Image& image, const std::string& name, std::vector<const char*> options,
                 std::string* log = nullptr) {
  bool ok = false;
  const std::string logged =
      Logged([&] { ok = image.open(name, (int)options.size(), options.data()); });
  if (log) *log = logged;
  return ok;
}

inline bool Save(Image& image, const std::string& name, std::vector<const char*> options,
                 std::string* log = nullptr) {
  bool ok = false;
  const std::string logged =
      Logged([&] { ok = image.save(name, (int)options.size(), options.data()); });
  if (log) *log = logged;
  return ok;
}

}  // namespace image_support

#endif
