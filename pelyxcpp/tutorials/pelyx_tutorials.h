// Tutorials of the dataset library: short programs that show its use one idea at a time and
// check every outcome. Paths are relative to the working directory, under "temp/"; a failed
// check ends the process through the fatal-error hook.
#ifndef PELYXCPP_TUTORIALS_H
#define PELYXCPP_TUTORIALS_H

namespace PelyxCpp {

// Creates "temp/tutorial_1.idx" (16 x 16 x 16 uint32 samples counting 0 to 4095) and leaves it.
void Tutorial_1();
// Reads Tutorial 1's dataset back slice by slice.
void Tutorial_2();
// Reads a coarse slice of Tutorial 1's dataset, then refines it by merging.
void Tutorial_3();
// Writes a dataset beyond its declared box through its repeated pattern group and reads it
// back with the replicating merge; removes its files.
void Tutorial_4();
// Joins two datasets as the tiles of a mosaic; removes all three.
void Tutorial_5();
// Stores "resources/cat_gray.tga" and "resources/cat_rgb.tga" through each sample filter and
// reads them back level by level; leaves one snapshot picture per level under
// "temp/<filter>/".
void Tutorial_6();

}  // namespace PelyxCpp

#endif
