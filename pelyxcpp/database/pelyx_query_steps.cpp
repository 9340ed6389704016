// The request state that the query runners share.
#include "pelyx_query_steps.h"

namespace PelyxCpp {

bool RequestSteps::beginRequest(int requestNumber) {
  number = requestNumber;
  const QueryParams& params = owner.run_params;
  field = PelyxGetFieldByName(vf, params.field.c_str());
  if (!field) return false;
  maxh = vf->maxh;
  time = params.time;
  if (field != previousField) filter = Query::createFilter(vf, field);
  return true;
}

void RequestSteps::endRequest() {
  query = nullptr;
  previousField = field;
}

}  // namespace PelyxCpp
