#include "pelyxcpp/pelyx_access_builder.h"

#include <stdlib.h>

#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/access/pelyx_access_filter.h"
#include "pelyxcpp/access/pelyx_access_multiplex.h"
#include "pelyxcpp/access/pelyx_access_network.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/database/pelyx_query.h"
#include "pelyxcpp/net/pelyx_url.h"

namespace PelyxCpp {

static const char* const kTag = "ACCESS";

static unsigned long long ReadUint64(const StringTree& element, const char* name,
                                     unsigned long long defaultValue) {
  const String text = element.getAttribute(name, String::fromInt64((int64_t)defaultValue));
  return (unsigned long long)atoll(text.c_str());
}

static SmartPtr<Access> CreateMultiplex(const StringTree& description, const String& chmod) {
  MultiplexAccess* multiplex = new MultiplexAccess(chmod);
  SmartPtr<Access> held(multiplex);
  for (const StringTree& child : description.children) multiplex->addDataProvider(createAccess(child));
  return held;
}

// Only a local header: block files named by a remote header's template would let the server
// choose which local files are written.
static SmartPtr<Access> CreateDisk(const StringTree& description, const String& chmod) {
  const String text = description.getAttribute("url");
  const URL url(text);
  if (url.protocol != "file") {
    PelyxCppLog(kTag, "ERROR", "a disk access needs a file URL, not \"%s\"", text.c_str());
    return SmartPtr<Access>();
  }
  PelyxFile* dataset = Query::readIdx(url);
  if (!dataset) return SmartPtr<Access>();
  return SmartPtr<Access>(new DiskAccess(dataset, chmod, true));
}

static SmartPtr<Access> CreateNetwork(const StringTree& description, const String& chmod) {
  const URL url(description.getAttribute("url"));
  const String compression = description.getAttribute("compression");
  const int bitsperblock = atoi(description.getAttribute("bitsperblock").c_str());
  return SmartPtr<Access>(new NetworkAccess(url, compression, bitsperblock, chmod, 1));
}

static SmartPtr<Access> CreateFilter(const StringTree& description, const String& chmod) {
  const int inner = description.findFirstChild("access");
  SmartPtr<Access> innerAccess;
  if (inner >= 0) innerAccess = createAccess(description.children[inner]);
  if (!innerAccess) return SmartPtr<Access>();
  FilterAccess* filter = new FilterAccess(innerAccess, chmod);
  SmartPtr<Access> held(filter);
  for (const StringTree& child : description.children) {
    if (child.name != "condition") continue;
    FilterAccess::Condition condition;
    condition.from = ReadUint64(child, "from", 0);
    condition.to = ReadUint64(child, "to", 0);
    condition.step = ReadUint64(child, "step", condition.to - condition.from);
    condition.full = ReadUint64(child, "full", condition.step);
    if (condition.step == 0) {
      PelyxCppLog(kTag, "ERROR", "a filter condition from %llu to %llu has step 0",
                  condition.from, condition.to);
      return SmartPtr<Access>();
    }
    filter->conditions.push_back(condition);
  }
  return held;
}

SmartPtr<Access> createAccess(const StringTree& description) {
  const String type = description.getAttribute("type");
  const String chmod = description.getAttribute("chmod", "rw");
  if (type == "multiplex") return CreateMultiplex(description, chmod);
  if (type == "disk") return CreateDisk(description, chmod);
  if (type == "network") return CreateNetwork(description, chmod);
  if (type == "filter") return CreateFilter(description, chmod);
  return SmartPtr<Access>();
}

}  // namespace PelyxCpp
