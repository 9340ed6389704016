// The k-d tree viewer's tiles without its thread: the root and the halves of a tile with their
// levels, block addresses, boxes and images, the order of split candidates and a tile's size on
// screen.
#include <gtest/gtest.h>

#include <queue>
#include <string>
#include <vector>

#include "pelyx_kdtree_support.h"

using PelyxCpp::Box;
using PelyxCpp::Image;
using PelyxCpp::KdTreeViewer;
using PelyxCpp::Matrix;
using PelyxCpp::Point;
using PelyxCpp::SmartPtr;

namespace {

// A dataset header of 2^xBits x 2^yBits samples in dir, the first pattern digits refining x
// twice when xBits is larger.
PelyxFile* OpenHeader(const ScratchDir& dir, const std::string& name, int xBits, int yBits) {
  // For 13 and 12 bits the pattern is P0 followed by twelve times 01; with equal bits the middle
  // part is empty. yBits must not exceed xBits, or the pattern would have more digits for x than
  // the box has bits.
  std::string pattern = "P";
  for (int i = 0; i < xBits - yBits; i++) pattern += "0";
  for (int i = 0; i < yBits; i++) pattern += "01";
  std::ofstream(dir.file(name)) << "(version)\n6\n(box)\n0 " << (1 << xBits) - 1 << " 0 "
                                << (1 << yBits) - 1 << "\n(fields)\nv 1*uint8\n(bits)\n"
                                << pattern << "\n(bitsperblock)\n16\n(blocksperfile)\n16\n"
                                << "(filename_template)\n./" << name << ".data/%04x.bin\n";
  // The temporary stream is destroyed at the end of its statement, so the header is flushed and
  // closed before it is opened here. Only the header is written, no samples.
  return PelyxOpen(dir.file(name).c_str());
}

// The sample of a 2-D uint8 image at (x, y).
int At(const Image& image, int x, int y) {
  // Rows follow one another with x running fastest: in an image 512 wide, (3, 2) is byte 2 * 512 +
  // 3 = 1027. Nothing here checks the range, so callers compare the dimensions first.
  return image.data.data[(size_t)y * image.dims[0] + x];
}

// Fills the node's image with a pattern that tells every sample apart from its neighbours.
void Paint(TileNode& node) {
  // Values wrap at 256; a step in x changes a sample by 7 and a step in y by 13.
  for (int y = 0; y < node.image->dims[1]; y++)
    for (int x = 0; x < node.image->dims[0]; x++)
      node.image->data.data[(size_t)y * node.image->dims[0] + x] = (unsigned char)(x * 7 + y * 13);
}

// With 2^16 samples per block, the halves of block b are blocks 2b and 2b + 1, one level finer.
// The root is block 1 at address 65536, its halves are blocks 2 and 3 at 131072 and 196608, and
// the left half's own halves are blocks 4 and 5.
TEST(KdTreeTiles, TheRootAndItsHalvesFollowTheBlocksOfTheLayout) {
  PelyxInitialize();
  ScratchDir dir;
  struct Case {
    int xBits, yBits;
    PelyxBox root, left, right, leftLeft, leftRight;
  } cases[] = {
      // Square: the layout refines x, then y.
      {12, 12, B(P(0, 0), P(4095, 4095)), B(P(0, 0), P(2047, 4095)), B(P(2048, 0), P(4095, 4095)),
       B(P(0, 0), P(2047, 2047)), B(P(0, 2048), P(2047, 4095))},
      // Twice as wide: x is refined twice before y.
      {13, 12, B(P(0, 0), P(8191, 4095)), B(P(0, 0), P(4095, 4095)), B(P(4096, 0), P(8191, 4095)),
       B(P(0, 0), P(2047, 4095)), B(P(2048, 0), P(4095, 4095))},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(1 << c.xBits) + " x " + std::to_string(1 << c.yBits);
    PelyxFile* vf = OpenHeader(dir, "image" + std::to_string(c.xBits) + ".idx", c.xBits, c.yBits);
    ASSERT_NE(vf, nullptr) << what;
    PelyxCpp::String failure;
    std::unique_ptr<TileNode> root(KdTreeViewer::createRoot(vf, 16, &failure));
    ASSERT_TRUE(root) << failure;
    EXPECT_EQ(root->level, 17) << what;
    EXPECT_EQ(root->address, 65536u) << what;
    EXPECT_EQ(Text(root->box), Text(c.root)) << what;
    ASSERT_TRUE(root->image);
    EXPECT_EQ(TileSamples(root.get()), 1 << 17) << "levels 0 to 17: " << what;
    EXPECT_EQ(root->image->data.size, 1 << 17);
    EXPECT_EQ(ImageBytes(*root->image), std::string(1 << 17, '\0')) << "zeroed";
    EXPECT_EQ(root->image->mask.size, 0) << "the field keeps no validity bits";
    // Must come before the split: the halves take their samples from this image, and on the zeroed
    // one any mapping would pass.
    Paint(*root);

    // The halves come back as bare pointers that the caller has to delete, hence the unique_ptrs.
    std::pair<TileNode*, TileNode*> halves = KdTreeViewer::createChildren(vf, 16, *root);
    std::unique_ptr<TileNode> left(halves.first), right(halves.second);
    std::pair<TileNode*, TileNode*> quarters = KdTreeViewer::createChildren(vf, 16, *left);
    std::unique_ptr<TileNode> leftLeft(quarters.first), leftRight(quarters.second);
    struct Tile {
      const TileNode* node;
      const TileNode* parent;
      int level;
      uint64_t address;
      PelyxBox box;
    } tiles[] = {{left.get(), root.get(), 18, 131072, c.left},
                 {right.get(), root.get(), 18, 196608, c.right},
                 {leftLeft.get(), left.get(), 19, 262144, c.leftLeft},
                 {leftRight.get(), left.get(), 19, 262144 + 65536, c.leftRight}};
    for (const Tile& t : tiles) {
      const std::string tile = what + ", " + Text(t.box);
      EXPECT_EQ(t.node->level, t.level) << tile;
      EXPECT_EQ(t.node->address, t.address) << tile;
      EXPECT_EQ(Text(t.node->box), Text(t.box)) << tile;
      EXPECT_FALSE(t.node->blockArrived) << tile;
      EXPECT_FALSE(t.node->imageChanged) << tile;
      // The left half has been split by now too, so its null children show that createChildren
      // does not link the new tiles to their parent.
      EXPECT_FALSE(t.node->left || t.node->right || t.node->prev || t.node->next) << tile;
      // Its half of the parent's samples along the split axis, each twice along the axis that
      // its level refines.
      const int axis = vf->bitmask[t.parent->level - 16], refine = vf->bitmask[t.parent->level + 1];
      const Image& parent = *t.parent->image;
      const Image& child = *t.node->image;
      // The sample count stays the same. The square root is 512 x 256; split along x and refined
      // along y, its halves are 256 x 512. The wide root is split and refined along x, so its
      // halves stay 512 x 256.
      PelyxPoint dims = parent.dims;
      dims[axis] /= 2;
      dims[refine] *= 2;
      ASSERT_EQ(child.dims[0], dims[0]) << tile;
      ASSERT_EQ(child.dims[1], dims[1]) << tile;
      // The half whose box starts further along the split axis reads the upper part of the parent:
      // for the right half, 2048 > 0 gives 512 / 2 = 256.
      const int offset = t.node->box.p1[axis] > t.parent->box.p1[axis] ? parent.dims[axis] / 2 : 0;
      int wrong = 0;
      for (int y = 0; y < child.dims[1]; y++)
        for (int x = 0; x < child.dims[0]; x++) {
          int p[2] = {x, y};
          // Halving has to precede the offset because both may act on the same axis. In the wide
          // root's right half, x = 511 becomes 255 and then 255 + 256 = 511, the parent's last
          // column.
          p[refine] /= 2;
          p[axis] += offset;
          wrong += At(child, x, y) != At(parent, p[0], p[1]);
        }
      EXPECT_EQ(wrong, 0) << tile;
    }
    PelyxDestroy(vf);
  }
}

// Level, address and box come from the parent node and the layout alone, so a tile without an
// image can still be split.
TEST(KdTreeTiles, AHalfOfATileWithoutImageHasNone) {
  PelyxInitialize();
  ScratchDir dir;
  PelyxFile* vf = OpenHeader(dir, "image.idx", 12, 12);
  ASSERT_NE(vf, nullptr);
  TileNode bare(B(P(0, 0), P(4095, 4095)), 17, 65536, nullptr);
  std::pair<TileNode*, TileNode*> halves = KdTreeViewer::createChildren(vf, 16, bare);
  std::unique_ptr<TileNode> left(halves.first), right(halves.second);
  EXPECT_FALSE(left->image);
  EXPECT_FALSE(right->image);
  EXPECT_EQ(right->address, 196608u);
  PelyxDestroy(vf);
}

// A priority_queue hands out its greatest element, so the comparator has to rank a coarser level
// as greater and, within one level, the lower address.
TEST(KdTreeTiles, SplitCandidatesComeOutCoarsestFirstThenByAddress) {
  struct Candidate {
    int level;
    uint64_t address;
  };
  const std::vector<Candidate> pushed = {{19, 393216}, {18, 196608}, {19, 262144},
                                         {20, 524288}, {18, 131072}, {19, 327680}};
  const std::vector<Candidate> expected = {{18, 131072}, {18, 196608}, {19, 262144},
                                           {19, 327680}, {19, 393216}, {20, 524288}};
  // The queue holds plain pointers while this vector owns the nodes. Growing the vector moves the
  // unique_ptrs but not the nodes, so queued pointers stay valid.
  std::vector<std::unique_ptr<TileNode>> nodes;
  std::priority_queue<TileNode*, std::vector<TileNode*>, PelyxCpp::NodeComparator<TileNode>>
      queue;
  for (const Candidate& c : pushed) {
    nodes.emplace_back(new TileNode(B(P(0, 0), P(1, 1)), c.level, c.address, nullptr));
    queue.push(nodes.back().get());
  }
  for (const Candidate& c : expected) {
    ASSERT_FALSE(queue.empty());
    EXPECT_EQ(queue.top()->level, c.level);
    EXPECT_EQ(queue.top()->address, c.address);
    queue.pop();
  }
}

// The size is measured between the transformed corner samples, so a box from 0 to 99 counts 99
// pixels, not 100. It is not clipped: the tile half off the left edge still counts 49 * 99 = 4851.
// Only a tile wholly outside the viewport gives 0.
TEST(KdTreeTiles, ATileCountsTheLongerOfEachPairOfEdgesWhenAnyOfItIsOnScreen) {
  const Box viewport(Point(0, 0, 0), Point(1024, 768, 1));
  Matrix shear;
  // The edge from (0, 0) to (0, 49) now ends at (49, 49), which makes it 49 * sqrt(2) long, while
  // the edge along x keeps its 99.
  shear.mat[1] = 1;  // x + y
  struct Case {
    const char* what;
    PelyxBox box;
    Matrix toWindow;
    double pixels;
  } cases[] = {
      {"on screen", B(P(0, 0), P(99, 49)), Matrix(), 49 * 99},
      {"twice as large", B(P(0, 0), P(99, 49)), Matrix::scale(Point(2, 2, 1)), 98 * 198},
      {"half off the left edge", B(P(-50, 0), P(49, 49)), Matrix(), 49 * 99},
      {"off the top", B(P(0, 800), P(99, 849)), Matrix(), 0},
      {"right of the screen", B(P(2000, 0), P(2099, 49)), Matrix(), 0},
      {"moved off screen", B(P(0, 0), P(99, 49)), Matrix::translate(Point(-200, 0, 0)), 0},
      {"sheared: the slanted edges", B(P(0, 0), P(99, 49)), shear, 99 * 49 * 1.4142135623730951},
  };
  for (const Case& c : cases) {
    const TileNode node(c.box, 17, 65536, nullptr);
    EXPECT_NEAR(KdTreeViewer::getPixelsOnScreen(&node, c.toWindow, viewport), c.pixels, 1e-6)
        << c.what;
  }
}

}  // namespace
