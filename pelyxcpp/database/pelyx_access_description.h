// Access chains described in XML: the rules that every builder of them shares. One element with
// a "type" attribute per access, its children the accesses it chains; each builder decides how
// it builds one element and hands that to the operations here for the children.
#ifndef PELYXCPP_ACCESS_DESCRIPTION_H
#define PELYXCPP_ACCESS_DESCRIPTION_H

#include <functional>

#include "pelyxcpp/access/pelyx_access.h"
#include "pelyxcpp/core/pelyx_stringtree.h"
#include "pelyxcpp/net/pelyx_url.h"

namespace PelyxCpp {

// Static functions only. Attributes that are missing read as the empty text, numbers as their
// leading decimal digits (0 for an empty text).
class AccessDescription {
 public:
  // The chain of one element as the calling builder makes it; null when it makes nothing.
  typedef std::function<SmartPtr<Access>(const StringTree&)> Builder;

  // "type", compared exactly by the builders: "multiplex", "lruam", "disk", "network",
  // "filter"; empty when absent.
  static String getType(const StringTree& description);
  // "chmod", "rw" when absent: the mode text every access of the element gets.
  static String getChmod(const StringTree& description);

  // A MultiplexAccess whose providers are the chains that build makes of every child element,
  // whatever its name, in document order (asked in that order); children that make nothing are
  // skipped.
  static SmartPtr<Access> createMultiplex(const StringTree& description, const Builder& build);

  // Whether a disk access may read and write the block files that the header at url names: only
  // a local ("file") header's. A server's header would let the server choose which local files
  // are read and, through a multiplex, written. When not, logs an ERROR line under "ACCESS"
  // naming text.
  static bool isLocalHeader(const URL& url, const String& text);
  // A DiskAccess owning the dataset of the local header in "url"; null when isLocalHeader
  // refuses it or the dataset does not open.
  static SmartPtr<Access> createDisk(const StringTree& description);

  // A NetworkAccess of the dataset at "url" asking for the codec "compression" (empty: raw
  // samples), with the block size "bitsperblock" (defaultBitsPerBlock when absent) and
  // maxConnectedSocket connections.
  static SmartPtr<Access> createNetwork(const StringTree& description,
                                        const String& defaultBitsPerBlock,
                                        int maxConnectedSocket);

  // A FilterAccess over the chain that build makes of the first child named "access", with one
  // window per child named "condition", in document order: "from" (0), "to" (0), "step" (to -
  // from), "full" (step), 64-bit each. Null without that child, when it makes nothing, and for a
  // condition whose step is 0 (an ERROR line under "ACCESS": the filter divides by it).
  static SmartPtr<Access> createFilter(const StringTree& description, const Builder& build);
};

}  // namespace PelyxCpp

#endif
