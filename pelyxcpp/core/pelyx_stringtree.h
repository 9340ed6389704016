// The system's document type: a named node with text attributes and ordered children, read
// from and written to XML text.
#ifndef PELYXCPP_STRINGTREE_H
#define PELYXCPP_STRINGTREE_H

#include <map>
#include <vector>

#include "pelyx_string.h"

namespace PelyxCpp {

// A plain value: copies copy the whole tree. The fields are used directly by the readers and
// builders of trees.
class StringTree {
 public:
  String name;                          // the element name
  std::map<String, String> attributes;  // by name, in byte order of the names
  std::vector<StringTree> children;     // in document order

  // A node with that name and nothing else; StringTree("") is the empty tree.
  explicit StringTree(const String& name = String()) : name(name) {}

  // True when there is no name, no attribute and no child.
  bool isEmpty() const;

  // The attribute's value; defaultValue (or the empty text) when there is no such attribute.
  String getAttribute(const String& name, const String& defaultValue) const;
  String getAttribute(const String& name) const;

  // Index of the first child named exactly name; -1 when there is none.
  int findFirstChild(const String& name) const;
  // The first child named name, which must exist (a failed internal check otherwise).
  StringTree& getChild(const String& name);
  const StringTree& getChild(const String& name) const;

  // The tree as XML text: a version "1.0" declaration, then one element per line indented by
  // one tab per level, attributes in name order, childless elements self-closing. Values are
  // byte strings, copied as they are; read gives back the same tree.
  String write() const;

  // Replaces this tree by the document's first element, its attributes and its element
  // children, in document order (text and comments are skipped). On malformed text, or text
  // without an element, logs one "STRINGTREE" error line and returns false, the tree unchanged.
  // Text that is not UTF-8 is read byte for byte.
  bool read(const String& text);
};

}  // namespace PelyxCpp

#endif
