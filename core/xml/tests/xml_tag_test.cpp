/*
 * Checks the element tree directly through its fields and methods, then through documents that
 * LoadXml builds from memory. Most tests lean on one rule: an element with n children has n + 1
 * text runs, Text[i] standing before Children[i] and the last run after the last child. Children
 * are made with new and handed to the tree, which destroys them unless RemoveChild gives them
 * back. The loaded trees at the end check element lifetime across trees and threads, and the
 * ordering of attributes.
 */
#include "core/xml/xml_tag.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Runs = std::vector<std::u16string>;

TEST(XmlTag, NewElementHasOneEmptyRunAndAddChildAppendsRuns) {
  XmlTag root("a");
  EXPECT_EQ(root.Text, Runs{u""});
  EXPECT_EQ(root.Parent, nullptr);
  // Filling the first run before any child is added shows that AddChild puts its empty runs behind
  // the existing ones.
  root.Text[0] = u"x";
  XmlTag* b = new XmlTag("b");
  XmlTag* c = new XmlTag("c");
  root.AddChild(b);
  root.AddChild(c);
  ASSERT_EQ(root.Children.size(), 2u);
  EXPECT_EQ(root.Text, (Runs{u"x", u"", u""}));
  EXPECT_EQ(b->Parent, &root);
  EXPECT_EQ(c->Parent, &root);
}

TEST(XmlTag, InsertChildPutsAnEmptyRunBeforeTheNewChild) {
  XmlTag root("a");
  root.Text[0] = u"before";
  XmlTag* b = new XmlTag("b");
  root.AddChild(b);
  root.Text[1] = u"after";
  XmlTag* first = new XmlTag("first");
  // Inserting at 0 turns the runs {before, after} into {"", before, after}, so "before" now stands
  // between the new child and b.
  root.InsertChild(0, first);
  EXPECT_EQ(root.Children, (std::vector<XmlTag*>{first, b}));
  EXPECT_EQ(root.Text, (Runs{u"", u"before", u"after"}));
  XmlTag* last = new XmlTag("last");
  // Index 2 equals the number of children, so the child goes last. Unlike with AddChild, the new
  // empty run goes in front of the final one, and "after" stays behind the last child.
  root.InsertChild(2, last);
  EXPECT_EQ(root.Children.back(), last);
  EXPECT_EQ(root.Text, (Runs{u"", u"before", u"", u"after"}));
  EXPECT_EQ(last->Parent, &root);
}

TEST(XmlTag, AttributeGetters) {
  XmlTag tag("a");
  tag.setString("n1", u"12abc");
  tag.setString("n2", u"abc");
  tag.setString("n3", u"-1");
  tag.setString("n4", u" +42");
  tag.setString("big", u"99999999999");
  tag.setString("wide", u"A\u0141B");
  EXPECT_EQ(tag.getUInt("n1", 7), 12u);
  // The default is for a missing attribute only; one that is present but has no digits gives 0.
  EXPECT_EQ(tag.getUInt("n2", 7), 0u);
  EXPECT_EQ(tag.getUInt("missing", 7), 7u);
  // A minus sign wraps modulo 2^32, so -1 becomes 4294967295. "big" gives the same number another
  // way: 99999999999 does not fit and is held at the maximum.
  EXPECT_EQ(tag.getUInt("n3", 7), 4294967295u);
  EXPECT_EQ(tag.getUInt("n4", 7), 42u);
  EXPECT_EQ(tag.getUInt("big", 7), 4294967295u);
  // Narrowing keeps the low byte of each unit: U+0141 becomes 0x41, which is "A".
  EXPECT_EQ(tag.getAnsiString("wide", "d"), "AAB");
  EXPECT_EQ(tag.getAnsiString("missing", "d"), "d");
  EXPECT_EQ(tag.getString("missing", u"def"), u"def");
  tag.setString("n1", u"replaced");
  EXPECT_EQ(tag.getString("n1", u""), u"replaced");
}

TEST(XmlTag, AttributesAreOrderedByteWise) {
  XmlTag tag("a");
  tag.setString("b", u"1");
  tag.setString("a", u"2");
  tag.setString("B", u"3");
  tag.setString("\xC3\xA9", u"4");  // a byte above 0x7F sorts after ASCII
  tag.setString("ab", u"5");
  std::vector<std::string> names;
  for (const auto& [name, value] : tag.Attributes) names.push_back(name);
  // Plain byte values decide: "B" (0x42) comes before "a" (0x61), and a name comes before longer
  // names that begin with it.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b", "\xC3\xA9"}));
}

TEST(XmlTag, RemoveChildJoinsTheRunsAroundIt) {
  struct Case {
    std::u16string before, after;
    std::u16string joined;
  } cases[] = {
      {u"x ", u" y", u"x y"},
      {u"x ", u"", u"x"},
      {u"", u" y", u"y"},
      {u"x", u"y", u"xy"},
      {u"x ", u"y", u"x y"},
  };
  // Two spaces that meet become one, and a space left at either end of the joined run is dropped.
  // Where neither side has a space none is added, so "x" and "y" give "xy".
  for (const Case& c : cases) {
    XmlTag root("a");
    XmlTag* b = new XmlTag("b");
    root.AddChild(b);
    // Replacing Text as a whole must keep one run more than there are children, here two for one
    // child.
    root.Text = {c.before, c.after};
    ASSERT_TRUE(root.RemoveChild(b));
    std::unique_ptr<XmlTag> owned(b);  // the caller owns the removed child
    EXPECT_EQ(root.Text, Runs{c.joined}) << std::string(c.before.begin(), c.before.end());
    EXPECT_TRUE(root.Children.empty());
  }
}

TEST(XmlTag, RemoveChildKeepsASpaceBeforeANonLastEmptyRun) {
  // "x " then child then "" then another child: the run is not the last, so
  // the space stays.
  XmlTag root("a");
  XmlTag* b = new XmlTag("b");
  XmlTag* c = new XmlTag("c");
  root.AddChild(b);
  root.AddChild(c);
  root.Text = {u"x ", u"", u"z"};
  EXPECT_TRUE(root.DeleteChild(b));
  EXPECT_EQ(root.Text, (Runs{u"x ", u"z"}));
  EXPECT_EQ(root.Children, std::vector<XmlTag*>{c});
}

TEST(XmlTag, RemoveChildOfAStrangerChangesNothing) {
  XmlTag root("a");
  root.AddChild(new XmlTag("b"));
  root.Text = {u"x ", u" y"};
  // It has the name of the real child, so a match by name instead of by pointer would be caught.
  // It also lives on the stack, so DeleteChild must not delete it.
  XmlTag stranger("b");
  EXPECT_FALSE(root.RemoveChild(&stranger));
  EXPECT_FALSE(root.DeleteChild(&stranger));
  EXPECT_EQ(root.Children.size(), 1u);
  EXPECT_EQ(root.Text, (Runs{u"x ", u" y"}));
}

TEST(XmlTag, DeepCopyIsIndependent) {
  auto root = std::make_unique<XmlTag>("root");
  XmlTag* sub = new XmlTag("sub");
  root->AddChild(sub);
  sub->setString("k", u"v");
  XmlTag* leaf = new XmlTag("leaf");
  sub->AddChild(leaf);
  leaf->Text[0] = u"text";
  // The copy is taken from an element inside a tree, which shows that the parent link is not
  // copied along with the content.
  auto copy = std::make_unique<XmlTag>(*sub);
  EXPECT_EQ(copy->Parent, nullptr);
  ASSERT_EQ(copy->Children.size(), 1u);
  EXPECT_EQ(copy->Children[0]->Parent, copy.get());
  EXPECT_NE(copy->Children[0], leaf);
  copy->Children[0]->Text[0] = u"changed";
  copy->setString("k", u"changed");
  // Destroying the copy first means that any child shared with the original would be gone when
  // leaf is read below.
  copy.reset();
  EXPECT_EQ(leaf->Text[0], u"text");
  EXPECT_EQ(sub->getString("k", u""), u"v");
}

TEST(XmlTag, FindChildReturnsTheFirstOfTheName) {
  XmlTag root("a");
  XmlTag* first = new XmlTag("b");
  root.AddChild(new XmlTag("c"));
  root.AddChild(first);
  root.AddChild(new XmlTag("b"));
  EXPECT_EQ(root.FindChild("b"), first);
  EXPECT_EQ(root.FindChild("B"), nullptr);
}

// Nothing is compared here: the test passes if it does not crash. One call frame per level would
// mean 100000 nested frames, which can exhaust the stack.
TEST(XmlTag, DeepTreesAreCopiedAndDestroyedWithoutRecursion) {
  auto root = std::make_unique<XmlTag>("d");
  XmlTag* tip = root.get();
  for (int i = 0; i < 100000; ++i) {
    XmlTag* next = new XmlTag("d");
    tip->AddChild(next);
    tip = next;
  }
  auto copy = std::make_unique<XmlTag>(*root);
  copy.reset();
  root.reset();
}

TEST(XmlText, NumberConversions) {
  EXPECT_EQ(XmlTextToNarrow(u"a\u0141\u00FF"), std::string("aA\xFF"));
  std::u16string wide;
  // The length is given because the zero byte would otherwise end the string. 0xFF must widen to
  // U+00FF, not be sign-extended to U+FFFF.
  WidenXmlText(wide, std::string("a\xFF\x00z", 4));
  EXPECT_EQ(wide, (std::u16string{u'a', u'\u00FF', u'\0', u'z'}));

  EXPECT_EQ(XmlTextToInt(u"  -17x"), -17);
  EXPECT_EQ(XmlTextToInt(u"3000000000"), 2147483647);
  EXPECT_EQ(XmlTextToInt(u"-3000000000"), -2147483647 - 1);
  EXPECT_EQ(XmlTextToInt(u"-2147483648"), -2147483647 - 1);
  // 2^32 - 5 is 4294967291.
  EXPECT_EQ(XmlTextToUInt(u"-5"), 4294967291u);
  EXPECT_EQ(XmlTextToUInt(u"4294967296"), 4294967295u);
  // The digits alone are already too large, so the result is the maximum; wrapping would have
  // given 0.
  EXPECT_EQ(XmlTextToUInt(u"-4294967296"), 4294967295u);
  EXPECT_EQ(XmlTextToInt64(u"-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(XmlTextToInt64(u"9223372036854775808"), INT64_MAX);
  EXPECT_EQ(XmlTextToUInt64(u"18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(XmlTextToUInt64(u"18446744073709551616"), UINT64_MAX);
  EXPECT_EQ(XmlTextToUInt64(u"-1"), UINT64_MAX);
  EXPECT_EQ(XmlTextToUInt64(u""), 0u);

  std::u16string text;
  // The smallest int has no positive counterpart, so a conversion that simply negates it would
  // overflow.
  IntToXmlText(text, -2147483647 - 1);
  EXPECT_EQ(text, u"-2147483648");
  // Each conversion replaces what the string held; the same string serves all four.
  UIntToXmlText(text, 4294967295u);
  EXPECT_EQ(text, u"4294967295");
  Int64ToXmlText(text, INT64_MIN);
  EXPECT_EQ(text, u"-9223372036854775808");
  UInt64ToXmlText(text, UINT64_MAX);
  EXPECT_EQ(text, u"18446744073709551615");
}

}  // namespace

#include <thread>

#include "core/xml/tests/xml_test_files.h"
#include "core/xml/xml.h"

namespace {

// Elements of a loaded tree share memory blocks with their neighbours; each
// still lives on its own: deleted alone, moved into another tree, joined by
// elements made outside a load, destroyed by another thread. (The
// sanitizers of the test build watch every block.)
TEST(XmlTag, LoadedElementsLiveOnTheirOwn) {
  std::string doc = "<r>";
  for (int i = 0; i < 5000; ++i) doc += "<k n='" + std::to_string(i) + "' t='x'><v/>text</k>";
  doc += "</r>";
  StringInput input(doc);
  std::unique_ptr<XmlTag> loaded;
  uint32_t line, column;
  ASSERT_TRUE(LoadXml(loaded, input, line, column));

  auto other = std::make_unique<XmlTag>("other");
  for (int i = 0; i < 5000; i += 2) {
    // Going down from the end keeps the indexes below unshifted, so pass i takes the element
    // numbered 4999 - i. Passes 0, 4, 8 delete theirs, while 2, 6, 10 move theirs, starting with
    // 4997, which makes 1250 moved.
    XmlTag* child = loaded->Children[static_cast<size_t>(4999 - i)];
    ASSERT_TRUE(i % 4 == 0 ? loaded->DeleteChild(child) : loaded->RemoveChild(child));
    if (i % 4 != 0) other->AddChild(child);
    loaded->AddChild(new XmlTag("made"));
  }
  XmlTag copy(*other);
  // The elements moved to the other tree must outlive the rest of their load, even when the rest
  // is freed on another thread. The join ends that work before anything is read.
  std::thread([&] { loaded.reset(); }).join();
  ASSERT_EQ(other->Children.size(), 1250u);
  EXPECT_EQ(other->Children[0]->getString("n", u""), u"4997");
  EXPECT_EQ(other->Children[0]->Text[0], u"");
  EXPECT_EQ(other->Children[0]->Text[1], u"text");
  other.reset();
  EXPECT_EQ(copy.Children.size(), 1250u);
}

// Attributes come in any order and any number; the tree holds them in name
// order, and a name given twice is refused where it stands again.
TEST(XmlTag, ManyAttributesInAnyOrder) {
  std::string doc = "<a";
  for (int i = 3000; i-- > 0;) doc += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
  StringInput input(doc + "/>");
  std::unique_ptr<XmlTag> root;
  uint32_t line, column;
  ASSERT_TRUE(LoadXml(root, input, line, column));
  ASSERT_EQ(root->Attributes.size(), 3000u);
  std::string previous;
  for (const auto& [name, value] : root->Attributes) {
    // The order is by bytes, not by number: "n10" comes before "n2".
    EXPECT_LT(previous, name);
    EXPECT_EQ(u"n" + value, std::u16string(name.begin(), name.end()));
    previous = name;
  }
  EXPECT_EQ(root->getString("n1234", u""), u"1234");

  StringInput twice(doc + " n17='again'/>");
  EXPECT_FALSE(LoadXml(root, twice, line, column));
  // The added text starts with a space at column doc.size() + 1, so the repeated name begins one
  // column later.
  EXPECT_EQ(column, doc.size() + 2);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Attributes.size(), 3000u) << "the attributes read before the failure stay";
}

}  // namespace
