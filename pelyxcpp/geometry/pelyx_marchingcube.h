// Marching cubes: the triangles of the iso-surface of a grid of samples, extracted cube by cube
// over the classic tables and stored in batches of a fixed number of triangles.
#ifndef PELYXCPP_MARCHINGCUBE_H
#define PELYXCPP_MARCHINGCUBE_H

#include <stdint.h>

#include <array>
#include <vector>

#include "pelyx_box.h"
#include "pelyx_point.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/core/pelyx_object.h"

namespace PelyxCpp {

// Corners 0 to 7 of a cube sit at (0,0,0), (1,0,0), (1,1,0), (0,1,0), (0,0,1), (1,0,1),
// (1,1,1), (0,1,1) from its origin sample; edges 0 to 11 join the corners 0-1, 1-2, 2-3, 3-0,
// 4-5, 5-6, 6-7, 7-4, 0-4, 1-5, 2-6, 3-7. Bit i of a cube index is set when corner i is below
// the isovalue (strictly less).
class MarchingCube {
 public:
  // Triangles as 9 floats each (36 bytes): the x, y, z of their three vertices.
  class TriangleBatch : public RefCountedObject {
   public:
    MemoryBlock vertices;  // in sample coordinates: sample (i, j, k) at the point (i, j, k)
    MemoryBlock normals;   // one unit normal per vertex; empty when none were asked for

    ~TriangleBatch() override {}

    // Sizes vertices (and with withNormals normals) for n triangles, growing a block to exactly
    // that size when it is too small; capacity never shrinks. False, the sizes unchanged, for
    // a negative n, one beyond an int of bytes or a refused growth.
    bool setNumberOfTriangles(int n, bool withNormals);
    int numberOfTriangles() const { return vertices.getSize() / bytes_per_triangle; }

    static const int bytes_per_triangle = 9 * sizeof(float);
  };

  // For each cube index, bit e set when edge e joins a corner below the isovalue to one that
  // is not.
  static const std::array<int, 256> edge_table;
  // For each cube index, its triangles as triples of edge numbers, ended by -1.
  static const int triangle_table[256][16];

  int maxTrianglesPerBatch = 16384;              // triangles of a full batch
  std::vector<SmartPtr<TriangleBatch>> batches;  // in extraction order; none empty

  // Appends the triangles of the cubes whose origin (x, y, z) has trunc(box.p1) <= (x, y, z) <
  // box.p2 on every axis, the box clamped to the cube origins of the grid; x runs fastest.
  // data holds trunc(dims.x) x trunc(dims.y) x trunc(dims.z) samples, x fastest. A vertex lies
  // on its edge at the isovalue's place between the edge's corner values, measured from the
  // edge's first corner. Full batches are handed over as they fill; the last is trimmed to its
  // triangles. False, with the batches already appended kept, for no samples, null data, a
  // maxTrianglesPerBatch below 1 or a refused batch; true when the box holds no cube.
  template <class T>
  bool run(Point dims, const T* data, double isovalue, Box box, bool computeNormals);
};

extern template bool MarchingCube::run<uint8_t>(Point, const uint8_t*, double, Box, bool);
extern template bool MarchingCube::run<float>(Point, const float*, double, Box, bool);

}  // namespace PelyxCpp

#endif
