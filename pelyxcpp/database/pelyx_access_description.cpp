/*
 * Builds Access objects from StringTree nodes, taking their settings from attributes such as url
 * and chmod. Disk and network accesses come from one node alone, while multiplex and filter
 * accesses pass child nodes to the caller's build callback, so the nesting of the objects follows
 * that of the nodes. The disk and filter creators return a null pointer when they cannot build a
 * usable access, and the multiplex creator skips null results. Calls share no changing state.
 */
#include "pelyx_access_description.h"

#include <stdlib.h>

#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/access/pelyx_access_filter.h"
#include "pelyxcpp/access/pelyx_access_multiplex.h"
#include "pelyxcpp/access/pelyx_access_network.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/database/pelyx_query.h"

namespace PelyxCpp {

static const char* const kTag = "ACCESS";

// The default travels through signed text and back, which keeps all 64 bits: the largest value is
// written as "-1" and read back as itself. Text without a leading number reads as 0.
static unsigned long long ReadUint64(const StringTree& element, const char* name,
                                     unsigned long long defaultValue) {
  const String text = element.getAttribute(name, String::fromInt64((int64_t)defaultValue));
  return (unsigned long long)atoll(text.c_str());
}

String AccessDescription::getType(const StringTree& description) {
  return description.getAttribute("type");
}

String AccessDescription::getChmod(const StringTree& description) {
  return description.getAttribute("chmod", "rw");
}

SmartPtr<Access> AccessDescription::createMultiplex(const StringTree& description,
                                                    const Builder& build) {
  MultiplexAccess* multiplex = new MultiplexAccess(getChmod(description));
  // Held from here on, so the object is released if build throws for one of the children.
  SmartPtr<Access> held(multiplex);
  for (const StringTree& child : description.children) {
    SmartPtr<Access> provider = build(child);
    // A child that could not be built is left out and the others still count; the multiplex may
    // end up with no provider at all.
    if (provider) multiplex->addDataProvider(provider);
  }
  return held;
}

bool AccessDescription::isLocalHeader(const URL& url, const String& text) {
  if (url.protocol == "file") return true;
  PelyxCppLog(kTag, "ERROR", "a disk access needs a file URL, not \"%s\"", text.c_str());
  return false;
}

SmartPtr<Access> AccessDescription::createDisk(const StringTree& description) {
  const String text = description.getAttribute("url");
  // The attribute is kept as written beside the parsed URL, because the error line quotes it.
  const URL url(text);
  if (!isLocalHeader(url, text)) return SmartPtr<Access>();
  PelyxFile* dataset = Query::readIdx(url);
  if (!dataset) return SmartPtr<Access>();
  return SmartPtr<Access>(new DiskAccess(dataset, getChmod(description), true));
}

SmartPtr<Access> AccessDescription::createNetwork(const StringTree& description,
                                                  const String& defaultBitsPerBlock,
                                                  int maxConnectedSocket) {
  const URL url(description.getAttribute("url"));
  const String compression = description.getAttribute("compression");
  // The node's own bitsperblock wins over the caller's default; atoi turns text without a number
  // into 0.
  const int bitsperblock = atoi(description.getAttribute("bitsperblock", defaultBitsPerBlock).c_str());
  return SmartPtr<Access>(new NetworkAccess(url, compression, bitsperblock,
                                            getChmod(description), maxConnectedSocket));
}

SmartPtr<Access> AccessDescription::createFilter(const StringTree& description,
                                                 const Builder& build) {
  // Just the first "access" child is wrapped; later ones are ignored.
  const int inner = description.findFirstChild("access");
  SmartPtr<Access> innerAccess;
  if (inner >= 0) innerAccess = build(description.children[inner]);
  if (!innerAccess) return SmartPtr<Access>();
  FilterAccess* filter = new FilterAccess(innerAccess, getChmod(description));
  SmartPtr<Access> held(filter);
  for (const StringTree& child : description.children) {
    if (child.name != "condition") continue;
    FilterAccess::Condition condition;
    condition.from = ReadUint64(child, "from", 0);
    condition.to = ReadUint64(child, "to", 0);
    // Each default builds on the values before it, so the reading order matters: from 100 to 200
    // alone gives step 100 and full 100, and adding step 10 makes full 10.
    condition.step = ReadUint64(child, "step", condition.to - condition.from);
    condition.full = ReadUint64(child, "full", condition.step);
    // Reached by an explicit step of 0, or without a step when from equals to. One such condition
    // discards the whole filter, and held releases it on return.
    if (condition.step == 0) {
      PelyxCppLog(kTag, "ERROR", "a filter condition from %llu to %llu has step 0",
                  condition.from, condition.to);
      return SmartPtr<Access>();
    }
    filter->conditions.push_back(condition);
  }
  return held;
}

}  // namespace PelyxCpp
