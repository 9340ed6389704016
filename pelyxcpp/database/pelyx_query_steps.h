// The request state that the query runners share on the query thread: the request's number,
// field, time and filter, and the query of its current step.
#ifndef PELYXCPP_QUERY_STEPS_H
#define PELYXCPP_QUERY_STEPS_H

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/database/pelyx_filter.h"
#include "pelyxcpp/database/pelyx_query.h"

namespace PelyxCpp {

class RequestSteps : public QueryRunner {
 public:
  explicit RequestSteps(Query& owner) : owner(owner), vf(owner.volume->vf) {}

  // Takes request number from the query's run_params: its field (false when the dataset has no
  // field of that name), its time and the file's maxh; a field other than the last request's
  // gets its filter anew.
  bool beginRequest(int number) override;
  // Releases the query and remembers the request's field.
  void endRequest() override;

 protected:
  bool stopped() const { return owner.stop_requested; }

  Query& owner;
  PelyxFile* const vf;
  int number = 0;
  PelyxField* field = nullptr;
  PelyxField* previousField = nullptr;
  int maxh = 0;
  float time = 0;
  SmartPtr<Filter> filter;                // null for a field without one
  SmartPtr<RefCountedPelyxQuery> query;  // the current step's
};

}  // namespace PelyxCpp

#endif
