/*
 * Checks StringTree as an XML document: parsing text into names, attributes and children, writing
 * it back, and looking things up. Expected trees are built with Node and compared with SameTree,
 * while expected texts are spelled out byte for byte. Random trees, values that are not UTF-8 and
 * a tree ten thousand levels deep go through write and then read, which must give the same tree.
 * Failed reads are judged by the captured log line and by the tree staying as it was.
 */
#include "pelyxcpp/core/pelyx_stringtree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pelyx_probe_support.h"

using PelyxCpp::String;
using PelyxCpp::StringTree;

namespace {

// Equal names, attributes and children, compared without recursion.
bool SameTree(const StringTree& a, const StringTree& b) {
  // Pairs of nodes still to compare wait on an explicit stack, so that a very deep tree cannot
  // exhaust the call stack. The pointers stay valid because neither tree is changed.
  std::vector<std::pair<const StringTree*, const StringTree*>> stack{{&a, &b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    // The numbers of children must match before the loop below, which uses one index for both
    // lists.
    if (x->name != y->name || x->attributes != y->attributes ||
        x->children.size() != y->children.size())
      return false;
    for (size_t i = 0; i < x->children.size(); i++)
      stack.push_back({&x->children[i], &y->children[i]});
  }
  return true;
}

StringTree Node(const String& name, std::map<String, String> attributes = {},
                std::vector<StringTree> children = {}) {
  StringTree tree(name);
  tree.attributes = std::move(attributes);
  tree.children = std::move(children);
  return tree;
}

TEST(StringTree, ReadsNameAttributesAndChildrenInOrder) {
  StringTree tree;
  ASSERT_TRUE(tree.read("<a x=\"1\" y=\"2\"><b/><c z=\"3\"/></a>"));
  EXPECT_TRUE(SameTree(tree, Node("a", {{"x", "1"}, {"y", "2"}},
                                  {Node("b"), Node("c", {{"z", "3"}})})));
}

TEST(StringTree, ReadSkipsTextCommentsAndDeclarations) {
  StringTree tree;
  ASSERT_TRUE(tree.read("<?xml version=\"1.0\" ?>\n<!-- head -->\n<a>text<!-- c --><b/>more"
                        "<c><d/>inner</c><![CDATA[<e/>]]><b k=\"&amp;&#x41;\"/></a>"));
  // Text, comments and the CDATA section leave no child, not even the "<e/>" inside it. In the
  // attribute, "&amp;" becomes "&" and "&#x41;" becomes "A".
  EXPECT_TRUE(SameTree(tree, Node("a", {}, {Node("b"), Node("c", {}, {Node("d")}),
                                            Node("b", {{"k", "&A"}})})));
}

TEST(StringTree, ReadReplacesWhatTheTreeHeld) {
  // The old name, attribute and child must all disappear; a read that merged would leave "stale"
  // or "gone" behind.
  StringTree tree = Node("old", {{"stale", "1"}}, {Node("gone")});
  ASSERT_TRUE(tree.read("<new fresh=\"2\"/>"));
  EXPECT_TRUE(SameTree(tree, Node("new", {{"fresh", "2"}})));
}

// Expected texts as TinyXML's printer writes them.
TEST(StringTree, WriteGivesThePrintersText) {
  const std::string head = "<?xml version=\"1.0\" ?>\n";
  struct Row {
    StringTree tree;
    std::string expected;
  } rows[] = {
      {Node("a"), "<a />\n"},
      {Node("a", {{"y", "2"}, {"x", "1"}}, {Node("b"), Node("c", {{"z", "3"}})}),
       "<a x=\"1\" y=\"2\">\n\t<b />\n\t<c z=\"3\" />\n</a>\n"},
      {Node("r", {}, {Node("s", {}, {Node("t", {}, {Node("u")})}), Node("v")}),
       "<r>\n\t<s>\n\t\t<t>\n\t\t\t<u />\n\t\t</t>\n\t</s>\n\t<v />\n</r>\n"},
      {Node("q", {{"say", "a \"b\" c"}}), "<q say='a &quot;b&quot; c' />\n"},
      {Node("q", {{"v", "1 < 2 & 3 > 'x'"}}), "<q v=\"1 &lt; 2 &amp; 3 &gt; &apos;x&apos;\" />\n"},
      {Node("q", {{"v", "tab\tline\n"}, {"e", ""}}), "<q e=\"\" v=\"tab&#x09;line&#x0A;\" />\n"},
  };
  // Attributes come out in name order whatever order they were given in, and each level is
  // indented by one tab. A value that holds a double quote is put in single quotes, with its
  // double quotes still written as "&quot;".
  for (const Row& row : rows) EXPECT_EQ(row.tree.write(), head + row.expected);
}

// A tree of about 400 nodes with random valid names and values made of valueChars.
StringTree RandomTree(std::mt19937& random, const std::string& valueChars) {
  // Names start with a letter or underscore, since XML allows no digit, dot or hyphen in first
  // place.
  const std::string first = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
  const std::string rest = first + "0123456789.-";
  auto pick = [&](const std::string& from) {
    // Both bounds of the distribution are inclusive, hence size() - 1. The generator is captured
    // by reference, so each pick advances the caller's sequence.
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  auto upTo = [&](int n) { return std::uniform_int_distribution<int>(0, n)(random); };
  auto name = [&] {
    String text(1, pick(first));
    for (int i = upTo(8); i > 0; i--) text += pick(rest);
    return text;
  };

  StringTree root(name());
  // Nodes that still need attributes and children. The pointers stay valid because a node's
  // children are resized once, before their addresses are taken, and not again.
  std::vector<StringTree*> open{&root};
  // Nodes are counted when they are created. Each one handled gets 1 to 4 children, so open cannot
  // run empty, and the total ends between 400 and 403.
  for (int nodes = 1; nodes < 400;) {
    StringTree* node = open.back();
    open.pop_back();
    for (int i = upTo(4); i > 0; i--) {
      String value;
      for (int j = upTo(12); j > 0; j--) value += pick(valueChars);
      node->attributes[name()] = value;
    }
    node->children.resize(1 + upTo(3));
    nodes += (int)node->children.size();
    for (StringTree& child : node->children) {
      child.name = name();
      // A random position, the end included, mixes deep and wide growth instead of following one
      // branch.
      open.insert(open.begin() + upTo((int)open.size()), &child);
    }
  }
  return root;
}

// Values of ASCII text with quotes, ampersands, tabs and line feeds among it, and values of any
// bytes but 0, which need not be UTF-8.
TEST(StringTree, ReadOfWriteGivesTheSameTree) {
  std::string ascii = "\t\n\"'&<>;#";
  // The quotes, ampersand, angle brackets, semicolon and hash come up again in this range, so the
  // characters that need care are picked twice as often.
  for (char c = ' '; c <= '~'; c++) ascii += c;
  std::string bytes;
  // The counter is an int because an 8-bit char could not pass 255 to end the loop.
  for (int c = 1; c <= 255; c++) bytes += (char)c;
  // A fixed seed makes a failing tree come up again on the next run.
  std::mt19937 random(20261221);
  for (const std::string& valueChars : {ascii, bytes}) {
    for (int round = 0; round < 5; round++) {
      StringTree tree = RandomTree(random, valueChars);
      StringTree back;
      ASSERT_TRUE(back.read(tree.write()));
      EXPECT_TRUE(SameTree(back, tree)) << tree.write();
    }
  }
}

// Values that are not UTF-8 are written byte for byte and read back unchanged.
TEST(StringTree, ByteValuesAreWrittenAndReadAsTheyAre) {
  const std::string head = "<?xml version=\"1.0\" ?>\n";
  struct Row {
    std::string value, written;
  } rows[] = {
      {"\xc3\"", "<q v='\xc3&quot;' />\n"},
      {"\xc3<", "<q v=\"\xc3&lt;\" />\n"},
      {"\xe9t\xe9 &#xE9;", "<q v=\"\xe9t\xe9 &amp;#xE9;\" />\n"},
      {"\xf0\x9f\x98", "<q v=\"\xf0\x9f\x98\" />\n"},
      {"\xff\xfe\x80\t", "<q v=\"\xff\xfe\x80&#x09;\" />\n"},
      {"caf\xc3\xa9 \xe2\x82\xac", "<q v=\"caf\xc3\xa9 \xe2\x82\xac\" />\n"},
  };
  // 0xC3 opens a two-byte UTF-8 sequence, yet the quote or "<" after it must still be escaped and
  // not swallowed as its second byte. The literal text "&#xE9;" has its ampersand escaped, so it
  // reads back as text and not as a character.
  for (const Row& row : rows) {
    const StringTree tree = Node("q", {{"v", row.value}});
    EXPECT_EQ(tree.write(), head + row.written);
    StringTree back;
    // Reads the expected text rather than the tree's own output, so writing and reading are
    // checked independently.
    ASSERT_TRUE(back.read(head + row.written)) << row.written;
    EXPECT_EQ(back.getAttribute("v"), row.value) << row.written;
  }
}

// UTF-8 files from elsewhere: character references become UTF-8 after a declaration and single
// bytes without one, as TinyXML reads them.
TEST(StringTree, Utf8TextReadsItsReferencesAndNamedEntities) {
  // With a declaration "&#xE9;" gives the two bytes C3 A9, without one the single byte E9. The
  // last expected value is split in two literals because the hex escape would otherwise take the
  // "A" as another digit.
  struct Row {
    std::string text, value;
  } rows[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a v=\"caf\xc3\xa9 &#xE9;&#233;&#x20AC;\"/>",
       "caf\xc3\xa9 \xc3\xa9\xc3\xa9\xe2\x82\xac"},
      {"<?xml version=\"1.0\" ?><a v=\"&lt;&gt;&amp;&quot;&apos;\"/>", "<>&\"'"},
      {"<?xml version=\"1.0\" ?>\n<a v='\xe2\x82\xac&#x20AC;'/>", "\xe2\x82\xac\xe2\x82\xac"},
      {"\xef\xbb\xbf<a v=\"\xe2\x82\xac\"/>", "\xe2\x82\xac"},
      {"<a v=\"&#xE9;&#65;\"/>", "\xe9" "A"},
  };
  for (const Row& row : rows) {
    StringTree tree;
    ASSERT_TRUE(tree.read(row.text)) << row.text;
    // Shows that a declaration or byte order mark ahead of the element was passed over.
    EXPECT_EQ(tree.name, "a") << row.text;
    EXPECT_EQ(tree.getAttribute("v"), row.value) << row.text;
  }
}

TEST(StringTree, TenThousandLevelsAreWrittenAndRead) {
  const int kDepth = 10000;
  StringTree tree("level");
  // Builds from the innermost node outwards: each round moves the tree so far into a new parent,
  // which avoids copying it. The depth attribute runs from 9999 next to the innermost node down to
  // 1 at the root.
  for (int i = 1; i < kDepth; i++) {
    StringTree parent("level");
    parent.attributes["depth"] = String::fromInt32(kDepth - i);
    parent.children.push_back(std::move(tree));
    tree = std::move(parent);
  }
  String text = tree.write();
  // One declaration line, 9999 opening and 9999 closing lines, and one line for the childless
  // innermost element: 20000.
  EXPECT_EQ(SplitLines(text).size(), 1u + 2 * kDepth - 1);

  StringTree back;
  ASSERT_TRUE(back.read(text));
  int depth = 0;
  // Follows the first child down in a loop, counting each node, the innermost one included.
  for (const StringTree* node = &back; node; depth++) {
    ASSERT_EQ(node->name, "level");
    node = node->children.empty() ? nullptr : &node->children[0];
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_TRUE(SameTree(back, tree));
}

// Whether text is the pieces in order, where "#" stands for a decimal number and "*" for any
// non-empty text without ")".
bool Matches(const std::string& text, const std::vector<std::string>& pieces) {
  // Position of the first character not matched yet. With the pieces "line(", "#" and ")" the text
  // "line(12)" moves it to 5, 7 and 8.
  size_t at = 0;
  for (const std::string& piece : pieces) {
    if (piece == "#" || piece == "*") {
      size_t end = piece == "#" ? text.find_first_not_of("0123456789", at) : text.find(')', at);
      if (end == std::string::npos) end = text.size();
      // A wildcard has to cover at least one character, so a missing number or description is a
      // mismatch.
      if (end == at) return false;
      at = end;
    } else {
      if (text.compare(at, piece.size(), piece) != 0) return false;
      at += piece.size();
    }
  }
  // Text left over after the last piece is a mismatch too.
  return at == text.size();
}

// TinyXML gives row and column 0 when it knows no place, so only the line's form is fixed.
TEST(StringTree, UnreadableTextLogsOneErrorLineAndReturnsFalse) {
  const std::vector<std::string> line = {"STRINGTREE ERROR file(", "*", ") line(", "#",
                                         ") Failed of open_xml ErrorRow(", "#", ") ErrorCol(",
                                         "#", ") ErrorDesc(", "*", ")"};
  for (const char* text : {"", " \t\r\n", "<a>", "<a><b></a>", "<a x=\"1/>", "<a x='1' x='2'/>",
                           "<!-- only a comment -->", "<?xml version=\"1.0\" ?>", "plain text"}) {
    // The name is there to show that a failed read leaves the tree untouched.
    StringTree tree("kept");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(tree.read(text)) << text;
    std::vector<std::string> lines = SplitLines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_TRUE(Matches(LogLineText(lines[0]), line)) << text << ": " << lines[0];
    EXPECT_TRUE(SameTree(tree, StringTree("kept"))) << text;
  }
}

TEST(StringTree, LookUps) {
  StringTree tree = Node("a", {{"codec", "raw"}, {"empty", ""}},
                         {Node("b", {{"n", "1"}}), Node("c"), Node("b", {{"n", "2"}})});
  EXPECT_EQ(tree.getAttribute("codec"), "raw");
  EXPECT_EQ(tree.getAttribute("codec", "zip"), "raw");
  // An attribute that is present but empty wins over the fallback, which is for missing names
  // only.
  EXPECT_EQ(tree.getAttribute("empty", "zip"), "");
  EXPECT_EQ(tree.getAttribute("missing", "zip"), "zip");
  EXPECT_EQ(tree.getAttribute("missing"), "");
  EXPECT_EQ(tree.findFirstChild("b"), 0);
  EXPECT_EQ(tree.findFirstChild("c"), 1);
  EXPECT_EQ(tree.findFirstChild("missing"), -1);
  EXPECT_EQ(tree.findFirstChild("B"), -1);
  // Two children are named "b"; the first in order is the one returned.
  EXPECT_EQ(tree.getChild("b").getAttribute("n"), "1");
  // getChild returns a reference, so the new name lands in the tree itself.
  tree.getChild("c").name = "d";
  EXPECT_EQ(tree.children[1].name, "d");
}

TEST(StringTree, IsEmptyOnlyWithoutNameAttributesAndChildren) {
  EXPECT_TRUE(StringTree("").isEmpty());
  EXPECT_TRUE(StringTree().isEmpty());
  EXPECT_FALSE(StringTree("a").isEmpty());
  EXPECT_FALSE(Node("", {{"k", "v"}}).isEmpty());
  // A child counts even when it is empty itself.
  EXPECT_FALSE(Node("", {}, {StringTree("")}).isEmpty());
}

TEST(StringTreeDeathTest, ChildThatIsMissingIsAFailedCheck) {
  const StringTree tree = Node("a", {}, {Node("b")});
  // The failed check ends the process with code 255. Death tests match their pattern against
  // stderr only, so the child first points its stdout there.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        tree.getChild("missing");
      },
      testing::ExitedWithCode(255), "index >= 0");
}

}  // namespace
