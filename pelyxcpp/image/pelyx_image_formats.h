// The file kinds of Image::open and Image::save, each in a module of its own. Every function
// takes the image's file name and option tokens, answers false after its message, and logs
// under "IMAGE".
#ifndef PELYXCPP_IMAGE_FORMATS_H
#define PELYXCPP_IMAGE_FORMATS_H

#include "pelyx_image.h"

namespace PelyxCpp {

// Sets image to zero samples of the type and dims, mask untouched; false after an ERROR line
// when they do not fit a block (refused memory: internal check "bOk").
bool MakeZeroImage(Image& image, int dtype, int ndtype, PelyxPoint dims);

// A box of one field of a dataset (".idx"); the dataset must exist for a save.
bool OpenDataset(Image& image, const String& filename, int argc, const char** argv);
bool SaveDataset(Image& image, const String& filename, int argc, const char** argv);

// A picture of dims (width, height, 1, 1, 1), row 0 at the bottom: a TGA file through the TGA
// module, any other name through the image library. Saves need a 2-D uint8 (TGA) or uint8 or
// uint16 (image library) image.
bool OpenTga(Image& image, const String& filename);
bool SaveTga(const Image& image, const String& filename);
bool OpenWithImageLibrary(Image& image, const String& filename);
bool SaveWithImageLibrary(const Image& image, const String& filename);

}  // namespace PelyxCpp

#endif
