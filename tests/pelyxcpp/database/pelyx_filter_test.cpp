/*
 * Checks pairwise filters on multi-component samples at three depths: the arithmetic on one pair
 * of samples, the choice of a filter from a field's options, and the walk over a query's buffer. A
 * filter holds its direction in `forward`, which has to be set before a call to `apply` or
 * `applyToQuery`; the helpers and tests set it by hand and then compare the buffers that were
 * changed in place. Min, max and discrete de Haar filters give up the last component of a sample
 * to flag bits, so test data starts with that component at 0 and expects 0 there again after the
 * inverse. The grid tests share a small dataset created and opened afresh by their fixture, and
 * set a query's current level themselves instead of reading any data.
 */
#include "pelyxcpp/database/pelyx_filter.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "pelyx_test_support.h"
#include "pelyxcpp/database/pelyx_query.h"

using PelyxCpp::Filter;
using PelyxCpp::FilterContinousDeHaar;
using PelyxCpp::FilterDiscreteDeHaar;
using PelyxCpp::FilterIdentity;
using PelyxCpp::FilterMinMax;
using PelyxCpp::Query;
using PelyxCpp::SmartPtr;

namespace {

// Counts occurrences of `what`, not lines: two on one line count as two. Passing "\n" therefore
// gives the number of finished lines, and text after the last newline does not count. The search
// resumes one character after each hit, so overlapping matches count too.
int CountLines(const std::string& log, const std::string& what) {
  int n = 0;
  for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
  return n;
}

// One forward step on a pair of samples, then the inverse; gives the forward result.
template <class T, class F>
std::pair<std::vector<T>, std::vector<T>> Step(F& filter, std::vector<T> first,
                                               std::vector<T> second) {
  // The vectors are by-value copies, so the in-place `apply` leaves the caller's samples as they
  // were for a later comparison. `forward` ends up false, which means a filter shared between rows
  // does not stay in the forward direction.
  filter.forward = true;
  filter.apply(first.data(), second.data());
  filter.forward = false;
  return {first, second};
}

// Same contract as `Step`: it works on copies and sets the direction itself, so the two can be
// called in any order on one filter. `T` comes first in the template list because callers name it
// and let `F` be deduced; that is also what lets them pass braced lists for the samples.
template <class T, class F>
std::pair<std::vector<T>, std::vector<T>> Inverse(F& filter, std::vector<T> first,
                                                  std::vector<T> second) {
  filter.forward = false;
  filter.apply(first.data(), second.data());
  return {first, second};
}

using Bytes = std::vector<uint8_t>;

// Extra components sit at index 1 of each vector. For (5, 3) a min step exchanges the values and
// records that as flag 1 in the second sample; (4, 4) is already in order, so the flag stays 0 and
// the inverse has nothing to undo.
TEST(FilterKernel, PairCases) {
  FilterMinMax<uint8_t> min(2, true), max(2, false);
  // For (3, 8) the forward step gives the truncated average 11 / 2 = 5, the size of the difference
  // 5, and flag 1 because the difference is negative. The half lost in the division can be
  // recovered, since a sum and a difference have the same parity: 5 and 5 lead back to 11 and so
  // to 3 and 8. For (255, 0) the average is 127, the difference 255 and the flag 0.
  FilterDiscreteDeHaar<uint8_t, int> haar(2);
  struct Row {
    const char* what;
    std::function<std::pair<Bytes, Bytes>(const Bytes&, const Bytes&)> forward, inverse;
    Bytes first, second, want_first, want_second;
  };
  // The wrappers give filters of different types one signature, so that they fit in one table.
  // They hold references to the filters declared above, which must outlive the rows.
  auto forward = [](auto& f) {
    return [&f](const Bytes& a, const Bytes& b) { return Step<uint8_t>(f, a, b); };
  };
  auto inverse = [](auto& f) {
    return [&f](const Bytes& a, const Bytes& b) { return Inverse<uint8_t>(f, a, b); };
  };
  const Row rows[] = {
      {"min (5, 3)", forward(min), inverse(min), {5, 0}, {3, 0}, {3, 0}, {5, 1}},
      {"min (4, 4)", forward(min), inverse(min), {4, 0}, {4, 0}, {4, 0}, {4, 0}},
      {"max (3, 5)", forward(max), inverse(max), {3, 0}, {5, 0}, {5, 0}, {3, 1}},
      {"max (5, 3)", forward(max), inverse(max), {5, 0}, {3, 0}, {5, 0}, {3, 0}},
      {"discrete (3, 8)", forward(haar), inverse(haar), {3, 0}, {8, 0}, {5, 0}, {5, 1}},
      {"discrete (255, 0)", forward(haar), inverse(haar), {255, 0}, {0, 0}, {127, 0}, {255, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto [first, second] = row.forward(row.first, row.second);
    EXPECT_EQ(first, row.want_first);
    EXPECT_EQ(second, row.want_second);
    // The inverse is fed the actual forward result, not the expected one, so a wrong forward step
    // may show up here as well.
    const auto [back_first, back_second] = row.inverse(first, second);
    EXPECT_EQ(back_first, row.first);
    EXPECT_EQ(back_second, row.second);
  }

  // One component is enough because this filter keeps its sign in the value itself. (3, 1) becomes
  // the average 2 and half the difference 1, and the inverse is 2 + 1 = 3 and 2 - 1 = 1.
  FilterContinousDeHaar<float, float> continuous(1);
  const auto [first, second] = Step<float>(continuous, {3.f}, {1.f});
  EXPECT_EQ(first, std::vector<float>{2.f});
  EXPECT_EQ(second, std::vector<float>{1.f});
  const auto [back_first, back_second] = Inverse<float>(continuous, first, second);
  EXPECT_EQ(back_first, std::vector<float>{3.f});
  EXPECT_EQ(back_second, std::vector<float>{1.f});

  // With no flags to store, both components are data, and the last one must come through unchanged
  // as well.
  FilterIdentity<double> identity(2);
  const auto [same_first, same_second] = Step<double>(identity, {1.5, -2}, {7, 8});
  EXPECT_EQ(same_first, (std::vector<double>{1.5, -2}));
  EXPECT_EQ(same_second, (std::vector<double>{7, 8}));
}

// Every uint8 pair goes through the forward step and back unchanged, the extra components
// ending 0; the forward step leaves the first extra component 0.
TEST(FilterKernel, EveryUint8PairRoundTrips) {
  FilterMinMax<uint8_t> min(2, true), max(2, false);
  FilterDiscreteDeHaar<uint8_t, int> haar(2);
  // The closures refer to the three filters above and set `forward` on each call, so a direction
  // left over from the previous pair has no effect.
  const std::vector<std::pair<const char*, std::function<void(bool, uint8_t*, uint8_t*)>>>
      filters = {
          {"min", [&](bool f, uint8_t* a, uint8_t* b) { min.forward = f; min.apply(a, b); }},
          {"max", [&](bool f, uint8_t* a, uint8_t* b) { max.forward = f; max.apply(a, b); }},
          {"discrete", [&](bool f, uint8_t* a, uint8_t* b) { haar.forward = f; haar.apply(a, b); }},
      };
  for (const auto& [name, apply] : filters) {
    int failures = 0;
    // Both loops test the failure count, so five bad pairs end the whole search for that filter.
    // Without the limit a broken filter could report up to 65536 pairs.
    for (int x = 0; x < 256 && failures < 5; x++)
      for (int y = 0; y < 256 && failures < 5; y++) {
        uint8_t first[2] = {(uint8_t)x, 0}, second[2] = {(uint8_t)y, 0};
        apply(true, first, second);
        // This has to be looked at between the two calls, because the inverse works on the same
        // arrays and could hide a nonzero value left by the forward step.
        const bool forward_ok = first[1] == 0;
        apply(false, first, second);
        if (forward_ok && first[0] == x && second[0] == y && !first[1] && !second[1]) continue;
        failures++;
        ADD_FAILURE() << name << " (" << x << ", " << y << ") came back as (" << (int)first[0]
                      << ", " << (int)second[0] << ") extras " << (int)first[1] << " "
                      << (int)second[1];
      }
  }
}

// Components 0..ndtype-2 of the pair: even components already in order, odd ones exchanged.
template <class T>
void ExpectFlagPositions(int ndtype) {
  SCOPED_TRACE(testing::Message() << "ndtype " << ndtype << " element bytes " << sizeof(T));
  // `ndtype` counts the flag component too, so there are `ndtype - 1` data components, and the
  // last element of both vectors starts at 0 from the vector's own initialization.
  FilterMinMax<T> filter(ndtype, true);
  std::vector<T> first(ndtype), second(ndtype);
  // With a min filter, component 2 holds (2, 12) and stays, while component 3 holds (13, 3) and is
  // exchanged. Alternating the two cases gives each flag bit neighbours of the other value, so a
  // shifted bit position is noticed.
  for (int i = 0; i < ndtype - 1; i++) {
    first[i] = (T)(i % 2 ? 10 + i : i);
    second[i] = (T)(i % 2 ? i : 10 + i);
  }
  const std::vector<T> original_first = first, original_second = second;
  filter.forward = true;
  filter.apply(first.data(), second.data());
  // The flags are a bit pattern stored in a `T`, which for a floating-point type need not be a
  // meaningful number. Copying out the bytes reads them without any conversion.
  unsigned char flags[sizeof(T)];
  memcpy(flags, &second[ndtype - 1], sizeof(T));
  for (int i = 0; i < ndtype - 1; i++) {
    // The shift binds tighter than `&`, so this takes one bit: component 9, for example, is bit 1
    // of byte 1 and has to be set because 9 is odd.
    EXPECT_EQ(flags[i / 8] >> (i % 8) & 1, i % 2) << "bit " << i;
    EXPECT_LT(first[i], second[i]) << "component " << i;
  }
  const T zero = 0;
  // A byte comparison is stricter than `==`, which would also accept a negative zero in a
  // floating-point type.
  EXPECT_EQ(memcmp(&first[ndtype - 1], &zero, sizeof(T)), 0);
  filter.forward = false;
  filter.apply(first.data(), second.data());
  for (int i = 0; i < ndtype - 1; i++) {
    EXPECT_EQ(first[i], original_first[i]) << "component " << i;
    EXPECT_EQ(second[i], original_second[i]) << "component " << i;
  }
  EXPECT_EQ(memcmp(&first[ndtype - 1], &zero, sizeof(T)), 0);
  EXPECT_EQ(memcmp(&second[ndtype - 1], &zero, sizeof(T)), 0);
}

// Bit i of data component i is bit i mod 8 of byte i div 8 of the extra component's bytes.
TEST(FilterKernel, MinMaxFlagsEveryComponentOfAFullExtraComponent) {
  // These are the largest component counts whose flags still fit: 8 bits in one byte plus the flag
  // component itself makes 9, 32 bits make 33, and 64 bits make 65.
  ExpectFlagPositions<uint8_t>(9);
  ExpectFlagPositions<float>(33);
  ExpectFlagPositions<double>(65);
}

// `==` would not do here, as a NaN differs from itself and 0 equals -0. Comparing the bytes tells
// the signed zeros apart and matches a NaN with its own copy.
template <class T>
bool SameBits(T a, T b) {
  return memcmp(&a, &b, sizeof(T)) == 0;
}

// One comparison decides an exchange, so values that do not order (a NaN) and values that
// compare equal (signed zeros) stay where they are, bit for bit; infinities order as numbers.
template <class T>
void ExpectUnorderedValuesKept() {
  const T nan = std::numeric_limits<T>::quiet_NaN(), inf = std::numeric_limits<T>::infinity();
  // Differs from `nan` in the sign bit, so a pair made of the two would reveal an exchange even
  // though both are NaNs.
  const T negative_nan = -nan;
  struct Row {
    T x, y;
    bool keepMin;
    bool exchanged;
  };
  // `exchanged` is the outcome of the forward step. With `keepMin` true, (inf, -inf) is out of
  // order and is exchanged; with `keepMin` false it is (-inf, inf) that is. The NaN and zero pairs
  // stay put under both settings.
  const Row rows[] = {
      {nan, 1, true, false},    {1, nan, true, false},   {nan, 1, false, false},
      {1, nan, false, false},   {nan, negative_nan, true, false},
      {(T)0, -(T)0, true, false}, {-(T)0, (T)0, true, false}, {(T)0, -(T)0, false, false},
      {-(T)0, (T)0, false, false}, {inf, -inf, true, true}, {-inf, inf, true, false},
      {-inf, inf, false, true},  {inf, -inf, false, false}, {inf, inf, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << sizeof(T) << "-byte (" << row.x << ", " << row.y
                                    << ") keepMin " << row.keepMin);
    FilterMinMax<T> filter(2, row.keepMin);
    T first[2] = {row.x, 0}, second[2] = {row.y, 0};
    filter.forward = true;
    filter.apply(first, second);
    EXPECT_TRUE(SameBits(first[0], row.exchanged ? row.y : row.x));
    EXPECT_TRUE(SameBits(second[0], row.exchanged ? row.x : row.y));
    unsigned char flags[sizeof(T)];
    memcpy(flags, &second[1], sizeof(T));
    // There is a single data component, so bit 0 is the only flag in use and the whole first byte
    // can be compared with 0 or 1.
    EXPECT_EQ(flags[0], row.exchanged ? 1 : 0);
    filter.forward = false;
    filter.apply(first, second);
    EXPECT_TRUE(SameBits(first[0], row.x));
    EXPECT_TRUE(SameBits(second[0], row.y));
    EXPECT_TRUE(SameBits(first[1], (T)0));
    EXPECT_TRUE(SameBits(second[1], (T)0));
  }
}

TEST(FilterKernel, MinMaxKeepsNaNsSignedZerosAndInfinitiesBitForBit) {
  ExpectUnorderedValuesKept<float>();
  ExpectUnorderedValuesKept<double>();
}

TEST(FilterKernelDeathTest, MinMaxAndDiscreteHaarNeedAFlagBitPerDataComponent) {
  using DiscreteDeHaar8 = FilterDiscreteDeHaar<uint8_t, int>;
  // A death test matches its pattern against the child's stderr only, so `dup2` first sends stdout
  // there too. Ten components need nine flag bits, and a uint8 has eight.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        FilterMinMax<uint8_t> filter(10, true);
      },
      testing::ExitedWithCode(255), "\\(ndtype-1\\)<=sizeof\\(T\\)\\*8");
  // With `ndtype` 0 the left side of the quoted condition is -1. Compared with the unsigned
  // `sizeof` product it turns into a huge value, so the condition fails for this too. The type
  // alias is needed because a comma between template arguments would split the macro's argument.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        DiscreteDeHaar8 filter(0);
      },
      testing::ExitedWithCode(255), "\\(ndtype-1\\)<=sizeof\\(T\\)\\*8");
}

// ---------------------------------------------------------------- choice of a field's filter

PelyxField Field(const char* type, int ndtype, const char* options, bool bitfield = false) {
  PelyxField field;
  // Zeroing first gives the members that are not set below a defined value, so that a test's
  // result depends only on the arguments passed in.
  memset(&field, 0, sizeof(field));
  strcpy(field.name, "v");
  field.dtype = PelyxDType(type);
  field.ndtype = ndtype;
  field.bitfield = bitfield;
  strcpy(field.options, options);
  return field;
}

// A forward step of the filter as class F on one pair, compared with the expected result.
template <class F, class T>
std::function<void(Filter*)> Expect(std::vector<T> first, std::vector<T> second,
                                    std::vector<T> want_first, std::vector<T> want_second) {
  // The lambda is `mutable` because `apply` overwrites its captured `first` and `second`. It is
  // therefore good for one call: a second one would start from samples already transformed.
  return [=](Filter* filter) mutable {
    // The cast checks the element type, which the name cannot: minmax filters on uint8 and on
    // float both report "minmax".
    F* typed = dynamic_cast<F*>(filter);
    ASSERT_TRUE(typed) << filter->getName();
    // A newly created filter is expected to start in the inverse direction, so a caller that wants
    // the forward step has to set it.
    EXPECT_FALSE(typed->forward);
    typed->forward = true;
    typed->apply(first.data(), second.data());
    EXPECT_EQ(first, want_first);
    EXPECT_EQ(second, want_second);
  };
}

TEST(FilterChoice, TheFieldsOptionsNameTheFilter) {
  struct Row {
    const char* options;
    const char* type;
    int ndtype;
    const char* name;  // null: no filter
    std::function<void(Filter*)> step;
  };
  using MinMax8 = FilterMinMax<uint8_t>;
  const float kFloatBit0 = std::numeric_limits<float>::denorm_min();
  const double kDoubleBit0 = std::numeric_limits<double>::denorm_min();
  // The rows fix how options are matched. The word `filter` is case sensitive but its argument is
  // not, a missing closing bracket is tolerated, and other options may stand around it. A filter
  // name that does not suit the element type, such as discretedehaar on float32, gives no filter.
  // The two-component continuous row shows that both components are data: (3, 1) and (1, 3) give
  // averages (2, 2) and half differences (1, -1).
  const Row rows[] = {
      {"filter(min)", "uint8", 2, "minmax", Expect<MinMax8, uint8_t>({5, 0}, {3, 0}, {3, 0}, {5, 1})},
      {"filter(MAX)", "uint8", 2, "minmax", Expect<MinMax8, uint8_t>({3, 0}, {5, 0}, {5, 0}, {3, 1})},
      {"Filter(min)", "uint8", 2, nullptr, nullptr},
      {"filter(min", "uint8", 2, "minmax", Expect<MinMax8, uint8_t>({5, 0}, {3, 0}, {3, 0}, {5, 1})},
      {"compressed filter(Identity) min(0)", "uint8", 1, "identity",
       Expect<FilterIdentity<uint8_t>, uint8_t>({5}, {3}, {5}, {3})},
      {"filter(wavelet)", "uint8", 2, nullptr, nullptr},
      {"filter()", "uint8", 2, nullptr, nullptr},
      // The flag bit 0 of a float's bytes reads as its smallest denormal.
      {"filter(min)", "float32", 2, "minmax",
       Expect<FilterMinMax<float>, float>({5, 0}, {3, 0}, {3, 0}, {5, kFloatBit0})},
      {"filter(max)", "float64", 2, "minmax",
       Expect<FilterMinMax<double>, double>({3, 0}, {5, 0}, {5, 0}, {3, kDoubleBit0})},
      {"filter(identity)", "float32", 1, "identity",
       Expect<FilterIdentity<float>, float>({5}, {3}, {5}, {3})},
      {"filter(continousdehaar)", "float64", 1, "continousdehaar",
       Expect<FilterContinousDeHaar<double, double>, double>({3}, {1}, {2}, {1})},
      {"filter(ContinousDeHaar)", "float32", 2, "continousdehaar",
       Expect<FilterContinousDeHaar<float, float>, float>({3, 1}, {1, 3}, {2, 2}, {1, -1})},
      {"filter(continousdehaar)", "uint8", 1, nullptr, nullptr},
      {"filter(discretedehaar)", "uint8", 2, "discretedehaar",
       Expect<FilterDiscreteDeHaar<uint8_t, int>, uint8_t>({3, 0}, {8, 0}, {5, 0}, {5, 1})},
      {"filter(discretedehaar)", "float32", 2, nullptr, nullptr},
      {"filter(discretedehaar)", "int16", 2, nullptr, nullptr},
      {"filter(min)", "int16", 2, nullptr, nullptr},
      {"filter(identity)", "int16", 1, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.options << " on " << row.ndtype << "*" << row.type);
    PelyxField field = Field(row.type, row.ndtype, row.options);
    testing::internal::CaptureStdout();
    SmartPtr<Filter> filter = Query::createFilter(nullptr, &field);
    // Rows without a filter must be silent too: an unknown name or an unsupported type is not
    // worth a warning, unlike the refusals tested further down.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    if (!row.name) {
      EXPECT_FALSE(filter);
      // Such rows carry an empty `step`, and calling that would throw.
      continue;
    }
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->getName(), row.name);
    EXPECT_EQ(filter->ndtype, row.ndtype);
    // The filters work on pairs, so the size is 2 whatever the number of components.
    EXPECT_EQ(filter->size, 2);
    row.step(filter.get());
  }
}

// Fields that a filter's constructor would refuse, or whose validity bits the filter cannot
// carry, get no filter and one warning.
TEST(FilterChoice, RefusesFieldsTheFilterCannotServeWithOneWarning) {
  struct Row {
    PelyxField field;
    bool refused;
  };
  // The limits come in neighbouring pairs around the flag capacity: uint8 with 10 components needs
  // 9 bits and is refused, while 9 components need 8 and pass. Identity and continuous de Haar
  // store no flags, so 10 and 40 components are fine for them. Validity bits rule out even the
  // identity filter.
  const Row rows[] = {
      {Field("uint8", 10, "filter(min)"), true},
      {Field("uint8", 9, "filter(min)"), false},
      {Field("uint8", 10, "filter(discretedehaar)"), true},
      {Field("uint8", 10, "filter(identity)"), false},
      {Field("float32", 34, "filter(max)"), true},
      {Field("float32", 33, "filter(max)"), false},
      {Field("float64", 66, "filter(min)"), true},
      {Field("float64", 65, "filter(min)"), false},
      {Field("float32", 40, "filter(continousdehaar)"), false},
      {Field("uint8", 2, "filter(min)", true), true},
      {Field("uint8", 2, "filter(discretedehaar)", true), true},
      {Field("float64", 1, "filter(continousdehaar)", true), true},
      {Field("uint8", 1, "filter(identity)", true), true},
      {Field("uint8", 1, "filter(wavelet)", true), false},
  };
  for (const Row& row : rows) {
    // A copy, because `createFilter` is handed a pointer to a field that it may modify and the
    // rows are const.
    PelyxField field = row.field;
    SCOPED_TRACE(testing::Message() << field.options << " on " << field.ndtype << " components"
                                    << (field.bitfield ? " with validity bits" : ""));
    testing::internal::CaptureStdout();
    SmartPtr<Filter> filter = Query::createFilter(nullptr, &field);
    const std::string log = testing::internal::GetCapturedStdout();
    if (row.refused) {
      EXPECT_FALSE(filter);
      // The two counts together require that the output is one finished line and that the warning
      // appears in it once.
      EXPECT_EQ(CountLines(log, "\n"), 1) << log;
      EXPECT_EQ(CountLines(log, "FILTER WARNING"), 1) << log;
    } else {
      EXPECT_EQ(log, "");
      // Not being refused is different from getting a filter: the wavelet name is unknown, so it
      // yields null without a warning even when the field has validity bits.
      EXPECT_EQ((bool)filter, std::string(field.options) != "filter(wavelet)");
    }
  }
}

// ---------------------------------------------------------------- filter grid

// A 4 x 4 dataset whose levels 1 to 4 refine x, y, x, y; nothing is written.
class FilterGrid : public testing::Test {
 protected:
  void SetUp() override {
    const std::string idx = dir_.file("grid.idx");
    ASSERT_TRUE(PelyxCreate(idx.c_str(), "v 2*uint8 filter(min)", "P0101", 0, 0, nullptr,
                            B(P(0, 0), P(3, 3)), 0, 0, nullptr));
    vf_ = PelyxOpen(idx.c_str());
    ASSERT_TRUE(vf_);
  }
  // The dataset is closed here while `dir_` still exists, since the fixture's members are
  // destroyed only after `TearDown`.
  void TearDown() override { PelyxDestroy(vf_); }

  ScratchDir dir_;
  PelyxFile* vf_ = nullptr;
};

TEST_F(FilterGrid, StepsOfEachLevel) {
  const PelyxPoint steps[] = {P(4, 4), P(2, 4), P(2, 2), P(0, 2)};
  for (int h = 1; h <= 4; h++)
    EXPECT_TRUE(PelyxPointEquals(Filter::getFilterStep(vf_, 4, h, 2), steps[h - 1])) << h;
}

TEST_F(FilterGrid, AdjustBoxGrowsToWholeStepsWithinTheWorld) {
  struct Row {
    PelyxBox box;
    int h;
    PelyxBox want;
  };
  // Corners move outward to whole steps and are then cut to the world, 0 to 3 on both axes. At
  // level 2 a step is 2 x 4, so the single point (1, 1) grows to x 0 to 1 and y 0 to 3. At level 3
  // a step is 2 x 2, and y 1 to 2 becomes 0 to 3. The box reaching to (9, 9) ends at (3, 3).
  const Row rows[] = {
      {B(P(1, 1), P(1, 1)), 2, B(P(0, 0), P(1, 3))},
      {B(P(1, 1), P(1, 1)), 4, B(P(1, 0), P(1, 1))},
      {B(P(1, 1), P(1, 1)), 1, B(P(0, 0), P(3, 3))},
      {B(P(3, 2), P(9, 9)), 4, B(P(3, 2), P(3, 3))},
      {B(P(2, 1), P(3, 2)), 3, B(P(2, 0), P(3, 3))},
  };
  FilterMinMax<uint8_t> filter(2, true);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "level " << row.h);
    // The static form takes the filter size as its last argument and the member form does without
    // it; for a filter of size 2 they have to agree.
    EXPECT_TRUE(PelyxBoxEquals(Filter::adjustBox(vf_, row.box, 4, row.h, 2), row.want));
    EXPECT_TRUE(PelyxBoxEquals(filter.adjustBox(vf_, row.box, 4, row.h), row.want));
  }
  // A box with no point in the world has no steps to grow to, so the invalid intersection is
  // expected back as it is.
  const PelyxBox outside = B(P(5, 5), P(6, 6));
  const PelyxBox invalid = PelyxGetBoxIntersection(outside, PelyxGetWorldBox(vf_, 4));
  ASSERT_FALSE(PelyxIsValidBox(invalid));
  EXPECT_TRUE(PelyxBoxEquals(Filter::adjustBox(vf_, outside, 4, 2, 2), invalid));
}

// Samples of 2 uint8 components, distinct and falling with the buffer index; a forward min step
// exchanges every pair and flags it, so the touched pairs show.
struct Pairs {
  const char* what;
  PelyxBox box;
  int h;  // the query's levels are 0 to h; its current level h
  std::vector<std::pair<int, int>> pairs;  // buffer indices of (first, second)
};

TEST_F(FilterGrid, QueryPairsEachCoarseSampleWithTheLevelSampleAfterIt) {
  // Indices count the samples the query holds, x running fastest. At level 3 those are at every x
  // but only even y, so the box from (0, 0) to (3, 2) has two rows of four. Pairs start on the
  // step grid, not at the box corner: x from 1 to 3 leaves index 0 alone and pairs x 2 with x 3,
  // which are indices 1 and 2. A sample whose partner lies outside the box is left alone.
  const Pairs rows[] = {
      {"level 3 along x, one row, odd count", B(P(0, 0), P(2, 0)), 3, {{0, 1}}},
      {"level 3 along x, first corner off the step grid", B(P(1, 0), P(3, 0)), 3, {{1, 2}}},
      {"level 3 along x, two rows", B(P(0, 0), P(3, 2)), 3, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
      {"level 4 along y, odd count", B(P(0, 0), P(1, 2)), 4, {{0, 2}, {1, 3}}},
      {"level 4 along y, first corner off the step grid", B(P(0, 1), P(1, 3)), 4,
       {{2, 4}, {3, 5}}},
      {"level 4 with one sample along y", B(P(0, 0), P(3, 0)), 4, {}},
      {"level 0", B(P(0, 0), P(3, 3)), 0, {}},
      {"level 2 whole box", B(P(0, 0), P(3, 3)), 2, {{0, 2}, {1, 3}}},
  };
  PelyxField* field = &vf_->fields[0];
  FilterMinMax<uint8_t> filter(2, true);
  for (const Pairs& row : rows) {
    SCOPED_TRACE(row.what);
    PelyxQuery* query = PelyxCreateQuery(vf_, 4, 0, row.h, row.box);
    ASSERT_TRUE(query);
    // No read takes place, so the level is set by hand to make the query look as if it had got
    // that far.
    query->currenth = row.h;
    std::vector<uint8_t> buffer(2 * query->totsamples, 0);
    // Values fall with the index, so the earlier sample of a pair is the larger one and a min step
    // has to exchange it. The second byte of each sample stays 0 for the flag.
    for (int i = 0; i < query->totsamples; i++) buffer[2 * i] = (uint8_t)(200 - i);
    const std::vector<uint8_t> original = buffer;
    std::vector<uint8_t> want = buffer;
    // The expected buffer is built from the listed pairs alone. Samples in no pair keep their
    // values and a zero flag, so touching one too many fails as surely as missing one.
    for (const auto& [a, b] : row.pairs) {
      std::swap(want[2 * a], want[2 * b]);
      want[2 * b + 1] = 1;
    }
    filter.forward = true;
    filter.applyToQuery(vf_, field, query, buffer.data(), nullptr);
    EXPECT_EQ(buffer, want);
    filter.forward = false;
    filter.applyToQuery(vf_, field, query, buffer.data(), nullptr);
    EXPECT_EQ(buffer, original);
    PelyxDestroyQuery(vf_, query);
  }
}

// Levels the query has not read or cannot hold (a query page may ask for them) leave the
// buffer as it is.
TEST_F(FilterGrid, QueryLevelsOutsideOneToMaxhLeaveTheBuffer) {
  PelyxField* field = &vf_->fields[0];
  FilterMinMax<uint8_t> filter(2, true);
  filter.forward = true;
  // The dataset's finest level is 4, so 5 and above lie past it. Level 0 is its coarsest and has
  // nothing coarser to be paired with.
  for (int currenth : {-1, 0, 5, 6, 100}) {
    PelyxQuery* query = PelyxCreateQuery(vf_, 4, 0, 4, B(P(0, 0), P(3, 3)));
    ASSERT_TRUE(query);
    query->currenth = currenth;
    std::vector<uint8_t> buffer(2 * query->totsamples, 0);
    // Falling values again: had a step been applied to any pair, the exchange would be visible, so
    // an equal buffer means that nothing ran.
    for (int i = 0; i < query->totsamples; i++) buffer[2 * i] = (uint8_t)(200 - i);
    const std::vector<uint8_t> original = buffer;
    filter.applyToQuery(vf_, field, query, buffer.data(), nullptr);
    EXPECT_EQ(buffer, original) << "current level " << currenth;
    PelyxDestroyQuery(vf_, query);
  }
}

// A bitfield, or a field whose samples are not the filter's, leaves the buffer with one ERROR
// line.
TEST_F(FilterGrid, QueryWithABitfieldOrAnotherSampleTypeLeavesTheBuffer) {
  // The fields are altered as copies, which leaves the open dataset's own field describing 2 x
  // uint8 for the query and for the bitfield row.
  PelyxField wider = vf_->fields[0];
  wider.ndtype = 3;
  PelyxField other_type = vf_->fields[0];
  other_type.dtype = PelyxDType("int16");
  struct Row {
    const char* what;
    PelyxField* field;
    bool bitfield;
  };
  const Row rows[] = {
      {"bitfield", &vf_->fields[0], true},
      {"more components", &wider, false},
      {"another type", &other_type, false},
  };
  FilterMinMax<uint8_t> filter(2, true);
  filter.forward = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PelyxQuery* query = PelyxCreateQuery(vf_, 4, 0, 4, B(P(0, 0), P(3, 3)));
    ASSERT_TRUE(query);
    // A level the filter does process, so that an unchanged buffer is due to the field or the
    // validity bits and not to the level check.
    query->currenth = 4;
    // Three bytes a sample give the row with 3 uint8 components a buffer of its full size.
    std::vector<uint8_t> buffer(3 * query->totsamples, 0);
    for (int i = 0; i < query->totsamples; i++) buffer[2 * i] = (uint8_t)(200 - i);
    const std::vector<uint8_t> original = buffer;
    // One bit for each of the 16 samples, all of them set: the mere presence of validity bits is
    // refused, even when no sample is invalid.
    std::vector<uint8_t> bits(2, 0xFF);
    testing::internal::CaptureStdout();
    filter.applyToQuery(vf_, row.field, query, buffer.data(), row.bitfield ? bits.data() : nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(buffer, original);
    EXPECT_EQ(CountLines(log, "\n"), 1) << log;
    EXPECT_EQ(CountLines(log, "FILTER ERROR"), 1) << log;
    PelyxDestroyQuery(vf_, query);
  }
}

}  // namespace
