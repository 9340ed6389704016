/*
 * Guards an inner access with address windows. Read and write count and time the call, then
 * forward it when goodRange accepts the range, or fail it without reaching the inner access.
 * Conditions are alternatives: one match is enough, and an empty list refuses every range. Flush,
 * stop and async_read forward without a range check.
 */
#include "pelyxcpp/access/pelyx_access_filter.h"

#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

static int BitsPerBlockOf(const SmartPtr<Access>& access) {
  PelyxAssert(access);
  return access->c_access ? access->c_access->bitsperblock : 0;
}

FilterAccess::FilterAccess(SmartPtr<Access> inner, const String& chmod)
    : Access(BitsPerBlockOf(inner), chmod), inner(inner) {}

static bool Accepts(const FilterAccess::Condition& c, unsigned long long from,
                    unsigned long long to) {
  // Ruled out first, since the unsigned subtraction below would wrap and a step of 0 would be a
  // divisor.
  if (from < c.from || c.step == 0) return false;
  // Rounds from down to the start of its window. With a condition of from 0, to 100, full 10 and
  // step 30, [32, 36) gets start 30 and end 40 and passes, while [38, 42) runs past 40 and fails.
  const unsigned long long start = c.from + (from - c.from) / c.step * c.step;
  const unsigned long long end = start + c.full;
  return end <= c.to && to <= end;
}

bool FilterAccess::goodRange(unsigned long long from, unsigned long long to) const {
  for (const Condition& condition : conditions)
    if (Accepts(condition, from, to)) return true;
  return false;
}

void FilterAccess::print() {
  PelyxCppLog("FILTER", "INFO", "nconditions(%d)", (int)conditions.size());
  print("FILTER");
  inner->print();
}

void FilterAccess::flush() {
  inner->flush();
  // Callers look at the filter's own record, so the inner result has to be copied into it.
  c_access->flush_failed = inner->c_access && inner->c_access->flush_failed;
}

void FilterAccess::stop() { inner->stop(); }

int FilterAccess::read(int mode, PelyxData data) {
  if (!canRead()) return PELYX_ACCESS_FAILED;
  const int64_t start = beginCall(&c_access->reads);
  const int result =
      goodRange(data.from, data.to) ? inner->read(mode, data) : PELYX_ACCESS_FAILED;
  endCall(start, &c_access->read_ms);
  return result;
}

int FilterAccess::write(int mode, PelyxData data) {
  if (!canWrite()) return PELYX_ACCESS_FAILED;
  const int64_t start = beginCall(&c_access->writes);
  const int result =
      goodRange(data.from, data.to) ? inner->write(mode, data) : PELYX_ACCESS_FAILED;
  endCall(start, &c_access->write_ms);
  return result;
}

int FilterAccess::async_read(int mode, PelyxData* data) { return inner->async_read(mode, data); }

}  // namespace PelyxCpp
