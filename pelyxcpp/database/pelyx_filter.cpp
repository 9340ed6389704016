// Pair filters: the filter grid of a level, the choice of a field's filter, the pair kernels and
// the instances that exist.
#include "pelyx_filter.h"

#include <strings.h>

#include <algorithm>
#include <utility>

#include "pelyx_filter_drivers.h"
#include "pelyx_query.h"
#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

// ---------------------------------------------------------------- filter grid

PelyxPoint Filter::getFilterStep(PelyxFile* vf, int maxh, int h, int size) {
  // Example: stored dims 4 by 4 by 1 by 1 by 1, bitmask axes 0, 1, 0, 1 for levels 1 to 4, h = 4.
  // The first halving gives 2 by 2 by 0 by 0 by 0, levels 1 to 3 bring it to 0 by 1, and size 2
  // makes it 0 by 2. Pairs of level 4 therefore span two coordinates on axis 1, and axis 0 has no
  // step.
  PelyxPoint step = PelyxGetStoredWorldDim(vf, maxh);
  if (h >= 1)
    for (int k = 0; k < 5; k++) step[k] >>= 1;
  // Level h itself is left out, so before the multiplication the value on its axis is the distance
  // between the two partners of a pair.
  for (int i = 1; i < h; i++) step[(int)vf->bitmask[i]] >>= 1;
  for (int k = 0; k < 5; k++) step[k] *= size;
  return step;
}

PelyxBox Filter::adjustBox(PelyxFile* vf, PelyxBox box, int maxh, int h, int size) {
  const PelyxBox world = PelyxGetWorldBox(vf, maxh);
  PelyxBox adjusted = PelyxGetBoxIntersection(box, world);
  // An empty intersection goes back untouched, because the rounding below would turn its corners
  // into a box that looks meaningful.
  if (!PelyxIsValidBox(adjusted)) return adjusted;
  const PelyxPoint step = getFilterStep(vf, maxh, h, size);
  for (int k = 0; k < 5; k++) {
    // A zero step means there is nothing to align on this axis, and dividing by it would trap.
    if (!step[k]) continue;
    // With a step of 4, a box from 5 to 9 becomes 4 to 11: the start rounds down to a multiple,
    // the end rounds up to the last coordinate of its step.
    adjusted.p1[k] = adjusted.p1[k] / step[k] * step[k];
    // Computed in 64 bits because the end of the last step can pass the int range before it is
    // clamped to the world box.
    const int64_t last = (int64_t)(adjusted.p2[k] / step[k]) * step[k] + step[k] - 1;
    adjusted.p2[k] = (int)std::min(last, (int64_t)world.p2[k]);
  }
  // Rounding the start down can put it before the world box, so the lower corner is clipped again
  // here; a box cut this way may start inside a step.
  return PelyxGetBoxIntersection(adjusted, world);
}

// ---------------------------------------------------------------- choice of a field's filter

namespace {

// One row of the filters a field can name: the name, the field's type, the number of flag bits
// of the extra component (0 without one) and the constructor.
struct FilterChoice {
  // Matched without regard to case against the text inside "filter(...)"; it need not equal the
  // filter's getName().
  const char* name;
  int dtype;
  unsigned flagBits;
  // A plain function pointer, which the lambdas of the table convert to because they capture
  // nothing. It returns a new object that the caller must take over.
  Filter* (*make)(int ndtype);
};

// 8 for uint8_t, 32 for float and 64 for double, the same limit that CheckFlagBits enforces in the
// constructors.
template <class T>
constexpr unsigned kFlagBits = sizeof(T) * 8;

// A name works only for the types that have a row here: "discretedehaar" on a float field finds
// none. Rows whose kind has an extra component must carry its flag bits, or createFilter would let
// through a field that the constructor's check then stops.
const FilterChoice kChoices[] = {
    {"identity", FilterDrivers::kDType<uint8_t>, 0,
     [](int ndtype) -> Filter* { return new FilterIdentity<uint8_t>(ndtype); }},
    {"identity", FilterDrivers::kDType<float>, 0,
     [](int ndtype) -> Filter* { return new FilterIdentity<float>(ndtype); }},
    {"identity", FilterDrivers::kDType<double>, 0,
     [](int ndtype) -> Filter* { return new FilterIdentity<double>(ndtype); }},
    {"min", FilterDrivers::kDType<uint8_t>, kFlagBits<uint8_t>,
     [](int ndtype) -> Filter* { return new FilterMinMax<uint8_t>(ndtype, true); }},
    {"min", FilterDrivers::kDType<float>, kFlagBits<float>,
     [](int ndtype) -> Filter* { return new FilterMinMax<float>(ndtype, true); }},
    {"min", FilterDrivers::kDType<double>, kFlagBits<double>,
     [](int ndtype) -> Filter* { return new FilterMinMax<double>(ndtype, true); }},
    {"max", FilterDrivers::kDType<uint8_t>, kFlagBits<uint8_t>,
     [](int ndtype) -> Filter* { return new FilterMinMax<uint8_t>(ndtype, false); }},
    {"max", FilterDrivers::kDType<float>, kFlagBits<float>,
     [](int ndtype) -> Filter* { return new FilterMinMax<float>(ndtype, false); }},
    {"max", FilterDrivers::kDType<double>, kFlagBits<double>,
     [](int ndtype) -> Filter* { return new FilterMinMax<double>(ndtype, false); }},
    {"discretedehaar", FilterDrivers::kDType<uint8_t>, kFlagBits<uint8_t>,
     [](int ndtype) -> Filter* { return new FilterDiscreteDeHaar<uint8_t, int>(ndtype); }},
    {"continousdehaar", FilterDrivers::kDType<float>, 0,
     [](int ndtype) -> Filter* { return new FilterContinousDeHaar<float, float>(ndtype); }},
    {"continousdehaar", FilterDrivers::kDType<double>, 0,
     [](int ndtype) -> Filter* { return new FilterContinousDeHaar<double, double>(ndtype); }},
};

}  // namespace

// Null stands both for a field that names no usable filter and for one that is refused; only a
// refusal logs a warning.
SmartPtr<Filter> Query::createFilter(PelyxFile* vf, PelyxField* field) {
  static const char kKeyword[] = "filter(";
  const String options = field->options;
  const size_t at = options.find(kKeyword);
  if (at == String::npos) return SmartPtr<Filter>();
  // Skips the keyword without its terminating zero: for "filter(min)" that is 7 characters,
  // leaving "min)".
  const String rest = options.substr((int)(at + sizeof(kKeyword) - 1));
  // Without a closing parenthesis find gives npos, and the minimum then takes the whole remaining
  // text as the name. Blanks are not trimmed, so "filter( min)" matches no row.
  const String name = rest.substr(0, (int)std::min(rest.find(')'), rest.size()));
  for (const FilterChoice& choice : kChoices) {
    // The type has to match as well as the name, since the same name appears once per element
    // type.
    if (choice.dtype != field->dtype || strcasecmp(choice.name, name.c_str())) continue;
    if (field->bitfield) {
      PelyxCppLog("FILTER", "WARNING", "field %s: filter(%s) refused, validity bits are not "
                  "supported", field->name, name.c_str());
      return SmartPtr<Filter>();
    }
    // The unsigned cast also refuses ndtype 0, where -1 becomes a huge count. Testing here turns
    // what would be a failed check in the constructor into a warning and no filter.
    if (choice.flagBits && (unsigned)(field->ndtype - 1) > choice.flagBits) {
      PelyxCppLog("FILTER", "WARNING", "field %s: filter(%s) refused, %d data components but "
                  "%u flag bits", field->name, name.c_str(), field->ndtype - 1, choice.flagBits);
      return SmartPtr<Filter>();
    }
    // ndtype counts the extra component too. The new filter starts with forward false, the inverse
    // direction.
    return choice.make(field->ndtype);
  }
  return SmartPtr<Filter>();
}

// ---------------------------------------------------------------- pair kernels

namespace {

// The flags of the data components of a pair, kept as the raw bytes of one component.
template <class T>
struct Flags {
  // Starts all zero, so a component that is never set reads as not exchanged or not negative.
  unsigned char bytes[sizeof(T)] = {};

  // Component 10 is bit 2 of byte 1.
  bool get(int i) const { return bytes[i >> 3] >> (i & 7) & 1; }
  void set(int i) { bytes[i >> 3] |= (unsigned char)(1 << (i & 7)); }
  // Copied as bytes, never converted as a number: the flags may form any bit pattern, even a NaN
  // when T is a floating type.
  void load(const T* component) { memcpy(bytes, component, sizeof(T)); }
  void store(T* component) const { memcpy(component, bytes, sizeof(T)); }
};

template <class T>
void ClearComponent(T* component) {
  memset(component, 0, sizeof(T));
}

// One flag bit of T's extra component per data component; ndtype is taken as an unsigned number.
template <class T>
void CheckFlagBits(unsigned ndtype) {
  // For uint8_t, 9 components pass and 10 fail; 0 wraps around to a huge number and fails too.
  PelyxAssert((ndtype-1)<=sizeof(T)*8);
}

}  // namespace

template <class T>
FilterIdentity<T>::FilterIdentity(int ndtype) : Filter(ndtype) {}

template <class T>
String FilterIdentity<T>::getName() const {
  return "identity";
}

// The drivers still do their full walk around this empty kernel, so a dataset run reads and
// rewrites its windows with the same values.
template <class T>
void FilterIdentity<T>::apply(T* first, T* second) const {}

template <class T>
FilterMinMax<T>::FilterMinMax(int ndtype, bool keepMin) : Filter(ndtype), keepMin(keepMin) {
  CheckFlagBits<T>(ndtype);
}

template <class T>
String FilterMinMax<T>::getName() const {
  return "minmax";
}

template <class T>
void FilterMinMax<T>::apply(T* first, T* second) const {
  // Index of the extra component, which is also the number of data components.
  const int last = ndtype - 1;
  Flags<T> flags;
  if (forward) {
    for (int i = 0; i < last; i++) {
      // One comparison decides, so a NaN or a signed zero never loses its partner.
      const bool exchange = keepMin ? second[i] < first[i] : second[i] > first[i];
      // Example with keepMin: first (9, 4) and second (3, 7) become (3, 4) and (9, 7), and only
      // bit 0 is set.
      if (!exchange) continue;
      std::swap(first[i], second[i]);
      flags.set(i);
    }
    // Whatever the extra components held before is lost: the first sample's becomes zero and the
    // second's holds the flags.
    ClearComponent(&first[last]);
    flags.store(&second[last]);
    return;
  }
  // The inverse follows the flags alone and never compares, so it does not depend on keepMin. They
  // must be loaded before the extra component is cleared below.
  flags.load(&second[last]);
  for (int i = 0; i < last; i++)
    if (flags.get(i)) std::swap(first[i], second[i]);
  ClearComponent(&first[last]);
  ClearComponent(&second[last]);
}

template <class T, class R>
FilterDiscreteDeHaar<T, R>::FilterDiscreteDeHaar(int ndtype) : Filter(ndtype) {
  CheckFlagBits<T>(ndtype);
}

template <class T, class R>
String FilterDiscreteDeHaar<T, R>::getName() const {
  return "discretedehaar";
}

template <class T, class R>
void FilterDiscreteDeHaar<T, R>::apply(T* first, T* second) const {
  const int last = ndtype - 1;
  Flags<T> flags;
  if (forward) {
    for (int i = 0; i < last; i++) {
      // R has to be wider than T: for bytes the sum reaches 510 and the difference runs from -255
      // to 255.
      const R x = first[i], y = second[i];
      R d = x - y;
      if (d < 0) {
        flags.set(i);
        d = -d;
      }
      // The shift drops the lowest bit of the sum. Example: 3 and 8 give d = -5, so the flag is
      // set, the first becomes 11 >> 1 = 5 and the second 5.
      first[i] = (T)((x + y) >> 1);
      second[i] = (T)d;
    }
    ClearComponent(&first[last]);
    flags.store(&second[last]);
    return;
  }
  flags.load(&second[last]);
  for (int i = 0; i < last; i++) {
    const R m = first[i], d = second[i];
    // Sum and difference of two integers have the same parity, so the low bit of d restores the
    // bit the mean lost: 2 * 5 + 1 = 11.
    const R s = 2 * m + (d & 1);
    const R e = flags.get(i) ? -d : d;
    // s and e are both odd or both even, so the halving is exact. With s = 11 and e = -5 the pair
    // comes back as 3 and 8.
    first[i] = (T)((s + e) >> 1);
    second[i] = (T)((s - e) >> 1);
  }
  ClearComponent(&first[last]);
  ClearComponent(&second[last]);
}

template <class T, class R>
FilterContinousDeHaar<T, R>::FilterContinousDeHaar(int ndtype) : Filter(ndtype) {}

template <class T, class R>
String FilterContinousDeHaar<T, R>::getName() const {
  return "continousdehaar";
}

template <class T, class R>
void FilterContinousDeHaar<T, R>::apply(T* first, T* second) const {
  // Runs over all ndtype components, since this kind keeps no flags and the sign stays in the half
  // difference.
  for (int i = 0; i < ndtype; i++) {
    const R x = first[i], y = second[i];
    if (forward) {
      // 7 and 3 become 5 and 2, and the inverse gives 5 + 2 and 5 - 2. Sums and differences round
      // in R, so other pairs may return with small deviations.
      first[i] = (T)((x + y) * (R)0.5);
      second[i] = (T)((x - y) * (R)0.5);
    } else {
      first[i] = (T)(x + y);
      second[i] = (T)(x - y);
    }
  }
}

// ---------------------------------------------------------------- drivers of each kind

template <class T>
void FilterIdentity<T>::applyToQuery(PelyxFile* vf, PelyxField* field, PelyxQuery* query,
                                     unsigned char* buffer, unsigned char* bitfield) {
  // Passing this with its concrete type lets the driver call apply directly for each pair; only
  // the entry into the walk is virtual.
  FilterDrivers::ApplyToQuery<T>(this, vf, field, query, buffer, bitfield);
}

template <class T>
int FilterIdentity<T>::applyToDataset(PelyxFile* vf, PelyxField* field, float time,
                                      PelyxAccess* access, int fromh, int toh, PelyxPoint window) {
  return FilterDrivers::ApplyToDataset<T>(this, vf, field, time, access, fromh, toh, window);
}

template <class T>
void FilterMinMax<T>::applyToQuery(PelyxFile* vf, PelyxField* field, PelyxQuery* query,
                                   unsigned char* buffer, unsigned char* bitfield) {
  FilterDrivers::ApplyToQuery<T>(this, vf, field, query, buffer, bitfield);
}

template <class T>
int FilterMinMax<T>::applyToDataset(PelyxFile* vf, PelyxField* field, float time,
                                    PelyxAccess* access, int fromh, int toh, PelyxPoint window) {
  return FilterDrivers::ApplyToDataset<T>(this, vf, field, time, access, fromh, toh, window);
}

template <class T, class R>
void FilterDiscreteDeHaar<T, R>::applyToQuery(PelyxFile* vf, PelyxField* field,
                                              PelyxQuery* query, unsigned char* buffer,
                                              unsigned char* bitfield) {
  // Only T is handed on, because the driver uses it for the field's type check and the sample
  // size; R stays inside the kernel.
  FilterDrivers::ApplyToQuery<T>(this, vf, field, query, buffer, bitfield);
}

template <class T, class R>
int FilterDiscreteDeHaar<T, R>::applyToDataset(PelyxFile* vf, PelyxField* field, float time,
                                               PelyxAccess* access, int fromh, int toh,
                                               PelyxPoint window) {
  return FilterDrivers::ApplyToDataset<T>(this, vf, field, time, access, fromh, toh, window);
}

template <class T, class R>
void FilterContinousDeHaar<T, R>::applyToQuery(PelyxFile* vf, PelyxField* field,
                                               PelyxQuery* query, unsigned char* buffer,
                                               unsigned char* bitfield) {
  FilterDrivers::ApplyToQuery<T>(this, vf, field, query, buffer, bitfield);
}

template <class T, class R>
int FilterContinousDeHaar<T, R>::applyToDataset(PelyxFile* vf, PelyxField* field, float time,
                                                PelyxAccess* access, int fromh, int toh,
                                                PelyxPoint window) {
  return FilterDrivers::ApplyToDataset<T>(this, vf, field, time, access, fromh, toh, window);
}

// ---------------------------------------------------------------- instances

template class FilterIdentity<uint8_t>;
// The template bodies live in this file, so a further instance needs a line here and its extern
// declaration in the header, a kDType value for its element type, and a row in kChoices before a
// field can name it.
template class FilterIdentity<float>;
template class FilterIdentity<double>;
template class FilterMinMax<uint8_t>;
template class FilterMinMax<float>;
template class FilterMinMax<double>;
template class FilterDiscreteDeHaar<uint8_t, int>;
template class FilterContinousDeHaar<float, float>;
template class FilterContinousDeHaar<double, double>;

}  // namespace PelyxCpp
