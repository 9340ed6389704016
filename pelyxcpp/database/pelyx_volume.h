// One open dataset placed in the viewer's world: its descriptor, and the logic, physical and
// world frames its samples pass through.
#ifndef PELYXCPP_VOLUME_H
#define PELYXCPP_VOLUME_H

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/core/pelyx_string.h"
#include "pelyxcpp/geometry/pelyx_box.h"
#include "pelyxcpp/geometry/pelyx_matrix.h"
#include "pelyxcpp/net/pelyx_url.h"

namespace PelyxCpp {

// Built and changed on its owner's thread; query threads read vf and url only. Boxes keep the
// dataset's inclusive integer corners (a last sample at 511 gives 511) of axes x, y and z.
class Volume : public RefCountedObject {
 public:
  URL url;      // where the dataset came from; set by the owner
  String name;  // display name; set by the owner
  // The open dataset, owned: destroyed with the volume. Null until setVf.
  PelyxFile* vf;
  Box physical_box;                  // the dataset's "(bound)" box; zero until setVf
  Matrix global_transform;           // physical to world coordinates
  Matrix inverse_global_transform;   // world to physical coordinates
  Box logic_box;                     // the world box at the finest level; zero until setVf
  Matrix logic_to_physical;
  Matrix physical_to_logic;

  // Empty URL and name, no file, zero boxes, identity transforms.
  Volume();
  ~Volume() override;
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  // Takes vf (once: a file set before is not released) and computes both boxes and the
  // transforms between them: each axis scales the logic extent onto the physical one, corner to
  // corner. A flat axis maps onto the other box's coordinate. False, changing nothing, for null.
  bool setVf(PelyxFile* vf);

  // Places the volume in the world; a matrix with a non-finite element is ignored.
  void setGlobalTransform(const Matrix& m);

  // The box spanned by the physical box's two corners under the global transform.
  Box aabb() const;
};

}  // namespace PelyxCpp

#endif
