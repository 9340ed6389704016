// Pair filters: a field stored transformed level by level (min-max or Haar steps over pairs of
// neighbouring samples), undone by queries on the fly and applied to stored datasets in batch.
#ifndef PELYXCPP_FILTER_H
#define PELYXCPP_FILTER_H

#include <stdint.h>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

// A step of a transform that replaces a pair of samples (ndtype components of one element type)
// by a low part, kept where the coarser levels show it, and a detail part. Kinds that flag their
// choices per component keep the flags in an extra last component, as raw bytes. One thread uses
// a filter at a time; forward lives in the object.
class Filter : public RefCountedObject {
 public:
  int ndtype;    // components per sample, the extra component included
  int size;      // samples per filter step: always 2
  bool forward;  // the transform when true; its inverse (what queries use) when false

  explicit Filter(int ndtype) : ndtype(ndtype), size(2), forward(false) {}

  // The kind's name, the same for every instance of a kind ("minmax" for min and max).
  virtual String getName() const = 0;

  // Runs one step of the query's current level over buffer, the query's samples of field, in
  // the direction of forward. The query is a finished box query. Leaves the buffer unchanged at
  // a current level below 1 or above the query's maxh; a non-null bitfield, or a field whose
  // type or components are not the filter's, leaves it unchanged with an ERROR line.
  virtual void applyToQuery(PelyxFile* vf, PelyxField* field, PelyxQuery* query,
                            unsigned char* buffer, unsigned char* bitfield) = 0;

  // Rewrites field's stored samples at time through access, levels toh down to fromh, one
  // window of logic extent window (at level toh) per read and write, in the direction of
  // forward. 1 when done. A window coordinate neither 1 nor even is a fatal check. 0, with an
  // ERROR line and nothing read or written, for fromh below 1, toh below the file's maxh, a
  // window coordinate below 1, a window that would split a pair of a level, a field with
  // validity bits or whose type or components are not the filter's. A query not made, a read or
  // write not finished or a buffer not grown ends the call with 0 and an ERROR line; what was
  // written stays.
  virtual int applyToDataset(PelyxFile* vf, PelyxField* field, float time, PelyxAccess* access,
                             int fromh, int toh, PelyxPoint window) = 0;

  // The logic extent of a pair of level h along the axis it refines, and size times the lattice
  // spacing of level h (0 where that spacing is 1) along the others; logic coordinates of level
  // maxh.
  static PelyxPoint getFilterStep(PelyxFile* vf, int maxh, int h, int size);

  // box within the world box of level maxh, grown outward to whole filter steps of level h and
  // kept within the world box; a box outside it comes back as the invalid intersection.
  static PelyxBox adjustBox(PelyxFile* vf, PelyxBox box, int maxh, int h, int size);
  PelyxBox adjustBox(PelyxFile* vf, PelyxBox box, int maxh, int h) const {
    return adjustBox(vf, box, maxh, h, size);
  }
};

// Changes nothing. Instances: uint8_t, float, double.
template <class T>
class FilterIdentity : public Filter {
 public:
  explicit FilterIdentity(int ndtype);
  String getName() const override;  // "identity"
  void applyToQuery(PelyxFile* vf, PelyxField* field, PelyxQuery* query, unsigned char* buffer,
                    unsigned char* bitfield) override;
  int applyToDataset(PelyxFile* vf, PelyxField* field, float time, PelyxAccess* access, int fromh,
                     int toh, PelyxPoint window) override;
  void apply(T* first, T* second) const;
};

// Puts the minimum (keepMin) or the maximum of each data component first; the second sample's
// extra component flags the exchanged components (bit i for component i). A pair whose order
// is undecided (equal values, signed zeros, a NaN) stays as it is. Instances: uint8_t, float,
// double.
template <class T>
class FilterMinMax : public Filter {
 public:
  bool keepMin;  // the first sample keeps the minimum when true, the maximum when false

  // Requires one flag bit per data component (check "(ndtype-1)<=sizeof(T)*8").
  FilterMinMax(int ndtype, bool keepMin);
  String getName() const override;  // "minmax"
  void applyToQuery(PelyxFile* vf, PelyxField* field, PelyxQuery* query, unsigned char* buffer,
                    unsigned char* bitfield) override;
  int applyToDataset(PelyxFile* vf, PelyxField* field, float time, PelyxAccess* access, int fromh,
                     int toh, PelyxPoint window) override;
  void apply(T* first, T* second) const;
};

// Lossless integer Haar step computed in R: the floor of the mean first, the absolute
// difference second, its sign flagged in the second sample's extra component. Instance:
// uint8_t with int.
template <class T, class R>
class FilterDiscreteDeHaar : public Filter {
 public:
  // Requires one flag bit per data component (check "(ndtype-1)<=sizeof(T)*8").
  explicit FilterDiscreteDeHaar(int ndtype);
  String getName() const override;  // "discretedehaar"
  void applyToQuery(PelyxFile* vf, PelyxField* field, PelyxQuery* query, unsigned char* buffer,
                    unsigned char* bitfield) override;
  int applyToDataset(PelyxFile* vf, PelyxField* field, float time, PelyxAccess* access, int fromh,
                     int toh, PelyxPoint window) override;
  void apply(T* first, T* second) const;
};

// Average and half difference of every component, computed in R; no extra component.
// Instances: float with float, double with double.
template <class T, class R>
class FilterContinousDeHaar : public Filter {
 public:
  explicit FilterContinousDeHaar(int ndtype);
  String getName() const override;  // "continousdehaar"
  void applyToQuery(PelyxFile* vf, PelyxField* field, PelyxQuery* query, unsigned char* buffer,
                    unsigned char* bitfield) override;
  int applyToDataset(PelyxFile* vf, PelyxField* field, float time, PelyxAccess* access, int fromh,
                     int toh, PelyxPoint window) override;
  void apply(T* first, T* second) const;
};

// The instances that exist.
extern template class FilterIdentity<uint8_t>;
extern template class FilterIdentity<float>;
extern template class FilterIdentity<double>;
extern template class FilterMinMax<uint8_t>;
extern template class FilterMinMax<float>;
extern template class FilterMinMax<double>;
extern template class FilterDiscreteDeHaar<uint8_t, int>;
extern template class FilterContinousDeHaar<float, float>;
extern template class FilterContinousDeHaar<double, double>;

}  // namespace PelyxCpp

#endif
