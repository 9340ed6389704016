// Star-shaped ray-cast boundaries: the surface (3-D) or outline (2-D) around a centre point of
// the region where unsigned 8-bit samples are at or above an isovalue, found by casting rays
// from the centre and refining a polyhedron or polygon of the hits level by level.
#ifndef PELYXCPP_SRB_H
#define PELYXCPP_SRB_H

#include <stdint.h>

namespace PelyxCpp {

// The caller's input; a run only reads it and the samples.
struct srb_input {
  const uint8_t* data;  // x fastest, then y, then z
  int dims[3];          // sample counts nx, ny, nz
  double spacing[3];    // size of one sample step on each axis, in output units
  double isovalue;      // greater than 0
  double center[3];     // in output units; the region must be star-shaped around it
  double tolerance;     // stopping error in percent
  int max_levels;       // most refinement levels
};

struct srb_mesh {
  int num_vertices;
  double* vertices;  // num_vertices x 3, in output units
  int num_triangles;
  int* triangles;  // num_triangles x 3 vertex numbers
  double volume;   // enclosed by the triangles, seen from the centre
  double area;
};

struct srb_fan {
  int num_points;
  double* points;  // num_points x 3, in output units, in order around the centre
  // Square root of the smallest squared distance between an edge's first end point and its
  // partner edge's second end point, in output units.
  double spread;
  double area;  // enclosed by the outline
};

// Directions of the starting octahedron's vertices and its triangles over them, and of the
// starting quadrilateral's vertices.
extern const double ____srb_octahedron_vertices[6][3];
extern const int ____srb_octahedron_triangles[8][3];
extern const double ____srb_quadrilateral_vertices[4][3];

// The boundary as triangles: the starting octahedron's hits refined until the error at the
// centroids of a level's triangles is within tolerance percent of their distance from the
// centre, or max_levels levels were made. Null for no data, a dims below 1, an isovalue not
// above 0, a spacing of 0 or a centre or spacing not finite, and when memory runs out. The
// result is freed by srb_mesh_destroy.
srb_mesh* srb_run_3d(const srb_input* input);
// The same in the plane z = center z, starting from a quadrilateral and measuring the error at
// the midpoints of a level's edges. The result is freed by srb_fan_destroy.
srb_fan* srb_run_2d(const srb_input* input);

// Each takes only a result of the matching run, or null.
void srb_mesh_destroy(srb_mesh* mesh);
void srb_fan_destroy(srb_fan* fan);

}  // namespace PelyxCpp

#endif
