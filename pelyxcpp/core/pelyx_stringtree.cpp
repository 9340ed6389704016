// String trees read from and written to XML text through TinyXML.
#include "pelyx_stringtree.h"

#include <tinyxml.h>

#include <utility>

#include "pelyx.h"
#include "pelyx_application.h"

namespace PelyxCpp {

namespace {

// Whether every lead byte of text is followed by the continuation bytes it announces.
bool IsUtf8(const String& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = (unsigned char)text[i];
    const size_t length = lead < 0x80                  ? 1
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (!length || length > text.size() - i) return false;
    for (size_t k = 1; k < length; k++)
      if (((unsigned char)text[i + k] & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// UTF-8 text is read as TinyXML reads it by default. Any other text holds byte strings (the
// writer copies bytes as they are), so each of its bytes is read as one character: read as
// UTF-8, a lead byte would swallow the bytes that follow it.
TiXmlEncoding EncodingOf(const String& text) {
  return IsUtf8(text) ? TIXML_DEFAULT_ENCODING : TIXML_ENCODING_LEGACY;
}

}  // namespace

bool StringTree::isEmpty() const {
  return name.empty() && attributes.empty() && children.empty();
}

String StringTree::getAttribute(const String& name, const String& defaultValue) const {
  auto found = attributes.find(name);
  return found == attributes.end() ? defaultValue : found->second;
}

String StringTree::getAttribute(const String& name) const {
  return getAttribute(name, String());
}

int StringTree::findFirstChild(const String& name) const {
  for (size_t i = 0; i < children.size(); i++) {
    if (children[i].name == name) return (int)i;
  }
  return -1;
}

StringTree& StringTree::getChild(const String& name) {
  int index = findFirstChild(name);
  PelyxAssert(index >= 0);
  return children[index];
}

const StringTree& StringTree::getChild(const String& name) const {
  return const_cast<StringTree*>(this)->getChild(name);
}

String StringTree::write() const {
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
  TiXmlElement* root = new TiXmlElement(name.c_str());
  document.LinkEndChild(root);

  // Children are linked when their parent is visited, so their order survives the stack.
  std::vector<std::pair<const StringTree*, TiXmlElement*>> stack{{this, root}};
  while (!stack.empty()) {
    auto [node, element] = stack.back();
    stack.pop_back();
    for (const auto& [key, value] : node->attributes)
      element->SetAttribute(key.c_str(), value.c_str());
    for (const StringTree& child : node->children) {
      TiXmlElement* childElement = new TiXmlElement(child.name.c_str());
      element->LinkEndChild(childElement);
      stack.push_back({&child, childElement});
    }
  }

  TiXmlPrinter printer;
  printer.SetIndent("\t");
  document.Accept(&printer);
  return printer.Str();
}

bool StringTree::read(const String& text) {
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, EncodingOf(text));
  const TiXmlElement* root = document.FirstChildElement();
  if (document.Error() || !root) {
    PelyxCppLog("STRINGTREE", "ERROR",
                "Failed of open_xml ErrorRow(%d) ErrorCol(%d) ErrorDesc(%s)", document.ErrorRow(),
                document.ErrorCol(), document.Error() ? document.ErrorDesc() : "Document holds no element");
    return false;
  }

  StringTree tree;
  std::vector<std::pair<const TiXmlElement*, StringTree*>> stack{{root, &tree}};
  while (!stack.empty()) {
    auto [element, node] = stack.back();
    stack.pop_back();
    node->name = element->Value();
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
      node->attributes[a->Name()] = a->Value();
    // Sized once, before pointers into it are taken.
    size_t count = 0;
    for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement())
      count++;
    node->children.resize(count);
    size_t i = 0;
    for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement())
      stack.push_back({c, &node->children[i++]});
  }
  *this = std::move(tree);
  return true;
}

}  // namespace PelyxCpp
