// The current settings derived from the master, node paths, and the removal of module elements.
#include <iterator>
#include <string>

#include "CTT35ScannerSettings.h"
#include "RangeNumbers.h"
#include "SettingsFixture.h"
#include "XPathLiteral.h"

using platform::BStr;
using settings_test::CountIn;
using settings_test::SettingsTest;

namespace {

using CurrentTest = SettingsTest;

TEST_F(CurrentTest, CurrentSettingsHoldOnlyWhatIsCurrentOrSet) {
  ASSERT_TRUE(InitSettings());
  BStr current = BStr::Attach(settings.GetCurrent());
  ASSERT_FALSE(current.IsNull());
  const std::u16string text = current.Str();
  EXPECT_TRUE(settings.converted == text);

  struct Case {
    platform::LPCWSTR path;
    int count;
  };
  // Each row is an XPath and the number of nodes it has to select in the current settings. The two
  // Enum rows belong together: a surviving Enum holds exactly one Value, and that Value is marked
  // current.
  const Case cases[] = {
      {u"//Indicators | //Buttons | //LongDocDependent | //ResolutionDependent | //Limits", 0},
      {u"//Item[@Name='Sensor']", 1},
      {u"//Item[@ID='Ultrasonic']/Action/Enum/Value", 1},
      {u"//Item[@Name='ImageSource']", 2},
      {u"//Item[@Name='Stream']", 2},
      {u"//Item[@Name='Stream'][@Type='Color']", 2},
      {u"//Enum[count(Value) != 1]", 0},
      {u"//Enum/Value[not(@IsCurrent='true')]", 0},
      {u"//comment()", 0},
      {u"//Frame/Length", 2},
      {u"//Gamma/EightBit/Red", 2},
      {u"//HardwareSettings/SerialNumber", 1},
      {u"//GammaCorrection", 8},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(CountIn(text, cases[i].path), cases[i].count) << "case " << i;
}

TEST_F(CurrentTest, ListsAndContainersLeftEmptyDisappear) {
  MSXML6StoreBSTR store;
  // A goes because both Items go and leave List, then A, empty. C goes with its Enum, but Keep
  // holds B in place. The Item with IsSet stays although everything below it is removed. G falls
  // with a List that was empty from the start, while H, an empty element that is neither list nor
  // container, stays.
  ASSERT_TRUE(store.ParseXML(
      u"<R><A><List><Item/><Item Usage='Poll'/></List></A>"
      u"<B><C><Enum><Value>x</Value></Enum></C><Keep>7</Keep></B>"
      u"<D><Enum><Value IsCurrent='false'>a</Value><Value IsCurrent='true'>b</Value></Enum></D>"
      u"<E><List><Item IsSet='true'><F><Enum><Value>q</Value></Enum></F></Item></List></E>"
      u"<G><List/></G><H/></R>"));
  store.SeekRootNode();
  // Starts as the opposite of the expected result, so the check below also shows that the call
  // writes the flag. The second call starts from false for the same reason.
  bool emptied = true;
  ASSERT_TRUE(settings.RemoveNonCurrentItems(store, &emptied));
  EXPECT_FALSE(emptied);
  BStr text;
  store.GetXML(text);
  EXPECT_TRUE(text.Str() ==
              u"<R><B><Keep>7</Keep></B><D><Enum><Value IsCurrent=\"true\">b</Value></Enum></D>"
              u"<E><List><Item IsSet=\"true\"/></List></E><H/></R>")
      << text.Length();

  // Here nothing under the root survives, which the call reports through the flag while still
  // returning true.
  ASSERT_TRUE(store.ParseXML(u"<R><List><Item/></List></R>"));
  store.SeekRootNode();
  ASSERT_TRUE(settings.RemoveNonCurrentItems(store, &emptied));
  EXPECT_TRUE(emptied);
}

// The names of a store's nodes as its steps visit them, each child list in brackets.
void Nodes(MSXML6StoreBSTR& s, std::u16string& out) {
  BStr name;
  s.GetCurrentNodeName(name);
  out += name.Str();
  // A leaf returns here without SeekParent, since no step down was made.
  if (!s.SeekFirstChild()) return;
  out += u"[";
  do {
    // The recursion has to come back to the node it started on, otherwise SeekNextSibling would go
    // on from the wrong level. A root R with children A and B gives "R[A B ]".
    Nodes(s, out);
    out += u" ";
  } while (s.SeekNextSibling());
  out += u"]";
  s.SeekParent();
}
std::u16string Nodes(MSXML6StoreBSTR& s) {
  std::u16string out;
  if (s.SetContext(u"/*")) Nodes(s, out);
  return out;
}

// The pruned copy the current settings are made with leaves the tree that copying the master whole
// and removing the non-current items gives, node for node (texts either side of a removed item
// stay apart), and a tree it does not cover is left to that longer way.
TEST_F(CurrentTest, APrunedCopyIsTheWholeCopyPruned) {
  auto expectSame = [&](MSXML6StoreBSTR& source) {
    MSXML6StoreBSTR whole, pruned;
    ASSERT_TRUE(whole.CopyDocumentOf(source));
    whole.SeekRootNode();
    ASSERT_TRUE(settings.RemoveNonCurrentItems(whole));
    ASSERT_TRUE(pruned.CopyPrunedDocumentOf(source, CTT35ScannerSettings::CurrentItemsRule()));
    // Three comparisons, because serialised text alone is too weak: where an Enum between the
    // texts x and y is removed, the XML reads xy whether one text node or two remain. The node
    // walk shows that difference.
    EXPECT_TRUE(pruned.SameDocumentAs(whole));
    BStr a, b;
    whole.SeekRootNode();
    pruned.SeekRootNode();
    ASSERT_TRUE(whole.GetXML(a));
    ASSERT_TRUE(pruned.GetXML(b));
    EXPECT_TRUE(a.Str() == b.Str()) << b.Length();
    EXPECT_TRUE(Nodes(pruned) == Nodes(whole));
  };
  // Beyond the plain cases, these trees cover whitespace around removed items, a current List
  // inside a List, a List as the root, and comments and CDATA. The attribute written with a
  // character reference parses to "true", so both ways must judge the parsed value and agree on
  // "True" and on IsSet with IsCurrent false.
  const char16_t* const kTrees[] = {
      u"<R><A><List><Item/><Item Usage='Poll'/></List></A>"
      u"<B><C><Enum><Value>x</Value></Enum></C><Keep>7</Keep></B>"
      u"<D><Enum><Value IsCurrent='false'>a</Value><Value IsCurrent='true'>b</Value></Enum></D>"
      u"<E><List><Item IsSet='true'><F><Enum><Value>q</Value></Enum></F></Item></List></E>"
      u"<G><List/></G><H/></R>",
      u"<R>\n <List>\n  <Item/>\n  <Item IsSet='true'>a</Item>\n  <Item/>\n </List>\n"
      u" <A> <Enum> <Value/> </Enum> </A>\n <B><X/><Enum/><Y/></B>\n <C>x<Enum><Value/></Enum>y</C></R>",
      u"<R><List><List IsCurrent='true'><Item/></List><Enum Usage='Setup'><Value/></Enum></List></R>",
      u"<List><Item/><Enum><Value/></Enum></List>",
      u"<R xmlns=''><!--c--><List><Item IsCurrent='tr&#117;e'/><Item Usage='Setup'><![CDATA[x]]></Item>"
      u"<Item IsCurrent='True'/><Item IsSet='true' IsCurrent='false'/></List><B><!--only a comment--></B>"
      u"<C><List><!--gone--></List></C><D xmlns=''><Enum><Value IsCurrent='true'/></Enum></D></R>",
  };
  for (const char16_t* tree : kTrees) {
    // The tree's length identifies it in a failure message, as the checks themselves sit in the
    // shared lambda.
    SCOPED_TRACE(std::u16string(tree).size());
    MSXML6StoreBSTR source;
    ASSERT_TRUE(source.ParseXML(tree));
    expectSame(source);
  }
  {
    SCOPED_TRACE("the shipped master");
    ASSERT_TRUE(InitSettings());
    expectSame(settings.GetSupportedStore());
  }

  // A prefixed element, a default namespace, a prefixed attribute and a processing instruction:
  // for each the pruned copy has to refuse.
  const char16_t* const kNotCovered[] = {
      u"<p:R xmlns:p='urn:a'><List><Item/></List></p:R>",
      u"<R xmlns='urn:b'><List><Item/></List></R>",
      u"<R><List><Item q:IsSet='true' xmlns:q='urn:c'/></List></R>",
      u"<R><List><Item/></List><?pi data?></R>",
  };
  for (const char16_t* tree : kNotCovered) {
    SCOPED_TRACE(std::u16string(tree).size());
    MSXML6StoreBSTR source, into;
    ASSERT_TRUE(source.ParseXML(tree));
    // The target already holds a document, so the test can see that a refusal leaves it untouched.
    ASSERT_TRUE(into.ParseXML(u"<Before/>"));
    EXPECT_FALSE(into.CopyPrunedDocumentOf(source, CTT35ScannerSettings::CurrentItemsRule()));
    BStr text;
    into.SeekRootNode();
    ASSERT_TRUE(into.GetXML(text));
    EXPECT_TRUE(text.Str() == u"<Before/>");
  }
}

TEST_F(CurrentTest, AFailedConversionKeepsTheOldCurrentSettings) {
  ASSERT_TRUE(InitSettings());
  BStr before = BStr::Attach(settings.GetCurrent());
  // With this false, UpdateCurrent has to report failure and GetCurrent still has to return the
  // earlier text. Reset reports the failure too.
  settings.convertResult = false;
  EXPECT_FALSE(settings.UpdateCurrent());
  BStr after = BStr::Attach(settings.GetCurrent());
  EXPECT_TRUE(after.Str() == before.Str());
  EXPECT_FALSE(settings.Reset());
}

TEST(XPathLiteral, QuotesNeverEndTheLiteral) {
  struct Case {
    std::u16string_view value;
    std::u16string_view literal;
  };
  // The last row traces the concat branch: the double quote comes first with no run to flush and
  // no comma, then the single quote is flushed as a run after a comma. A value with both quote
  // kinds always yields at least two pieces, the minimum concat() accepts.
  const Case cases[] = {
      {u"ADF", u"\"ADF\""},
      {u"", u"\"\""},
      {u"a\"b", u"'a\"b'"},
      {u"a'b", u"\"a'b\""},
      {u"a'b\"c", u"concat(\"a'b\",'\"',\"c\")"},
      {u"\"'", u"concat('\"',\"'\")"},
  };
  for (const Case& c : cases) EXPECT_TRUE(XPathLiteral(c.value) == c.literal);
}

// The path of a node finds that node again, whatever its ID and DependsOnValue hold.
TEST_F(CurrentTest, NodePathsFindTheirNodeAgain) {
  // Pasted unescaped between double quotes, the last ID would close its predicate and add a union
  // that selects the "plain" Item as well.
  const char16_t* ids[] = {u"plain", u"with\"double", u"with'single", u"both'\"kinds", u"x\"]|//*[@ID=\"plain"};
  MSXML6StoreBSTR store;
  ASSERT_TRUE(store.ParseXML(u"<Scanner><List/></Scanner>"));
  for (const char16_t* id : ids) {
    store.SeekRootNode();
    ASSERT_TRUE(store.SetContext(u"List"));
    ASSERT_TRUE(store.CreateNode(u"Item"));
    store.SetAttribute(u"ID", id);
    store.SetAttribute(u"DependsOnValue", id);
    ASSERT_TRUE(store.CreateNode(u"Range"));
  }
  for (const char16_t* id : ids) {
    store.SeekRootNode();
    ASSERT_TRUE(store.SetContext(u"//Item"));
    // Finds the Item by comparing attribute values directly, so the search does not depend on the
    // quoting under test.
    do {
      BStr value;
      if (store.GetAttribute(u"ID", value) && value.View() == id) break;
    } while (store.SeekNext());
    ASSERT_TRUE(store.SetContext(u"Range"));
    // Every Item has a Range without attributes of its own, so the path can only single one out
    // through its parent Item.
    BStr path = BStr::Attach(settings.BuildNodeXPath(store));
    store.SeekRootNode();
    ASSERT_TRUE(store.SetContext(path.Get()));
    // SetContext already stands on the first match, hence the count starts at one.
    int matches = 1;
    while (store.SeekNext()) ++matches;
    EXPECT_EQ(matches, 1);
    store.SetContext(u"..");
    BStr found;
    ASSERT_TRUE(store.GetAttribute(u"ID", found));
    EXPECT_TRUE(found.View() == id);
  }
}

TEST_F(CurrentTest, ModuleElementsAreRemovedWhereverTheyAre) {
  MSXML6StoreBSTR store;
  // B lies inside A and disappears with it, and A lies outside C, so removal has to reach beyond
  // the current position.
  ASSERT_TRUE(store.ParseXML(u"<R><A ModuleID='1'><B ModuleID='2'/></A><C><D ModuleID='3'/><E/></C></R>"));
  store.SeekRootNode();
  ASSERT_TRUE(store.SetContext(u"C"));
  EXPECT_TRUE(settings.RemoveModuleNodes(store));
  BStr name;
  store.GetCurrentNodeName(name);
  EXPECT_TRUE(name.View() == u"C");  // the position is kept
  BStr text;
  store.GetXML(text);
  EXPECT_TRUE(text.View() == u"<R><C><E/></C></R>");
}

TEST(RangeNumbers, TextsReadAsDecimalNumbersInTheCLocale) {
  struct Case {
    const char16_t* text;
    platform::LONGLONG millionths;
  };
  // Reading stops at the first character that does not fit: "1,5" gives 1, "0x10" gives 0 and "3e"
  // gives 3. Fractions are cut, not rounded: 4.1 has no exact binary form and ends at 4099999.
  // Values too large for 64 bits stop at the limits.
  const Case cases[] = {
      {u"1.5", 1500000},        {u"  -0.25xyz", -250000}, {u"+2e1", 20000000},  {u"3e", 3000000},
      {u"4.1", 4099999},        {u".5", 500000},          {u"5.", 5000000},     {u"abc", 0},
      {u"inf", 0},              {u"nan", 0},              {u"0x10", 0},         {u"", 0},
      {u"1,5", 1000000},        {u"1e300", 9223372036854775807LL},
      {u"-1e300", -9223372036854775807LL - 1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ToMillionths(cases[i].text), cases[i].millionths) << i;
  EXPECT_EQ(ToMillionths(nullptr), 0);
}

TEST(RangeNumbers, AdjustedValuesAreWrittenWithTheRangesDecimals) {
  struct Case {
    platform::LONGLONG value, step, minimum;
    std::u16string_view text;
  };
  // Values are in millionths. The step or the minimum, whichever has more decimals, sets the
  // format: step 1 with minimum 0.5 writes 7 as "7.0".
  const Case cases[] = {
      {255000000, 1000000, 1000000, u"255"}, {4000000, 100000, 500000, u"4.0"},
      {1250000, 250000, 0, u"1.25"},         {-3000000, 1000000, -5000000, u"-3"},
      {7000000, 1000000, 500000, u"7.0"},
  };
  for (const Case& c : cases) EXPECT_TRUE(FormatRangeValue(c.value, c.step, c.minimum) == c.text) << c.value;

  platform::LONGLONG allowed = 0;
  const platform::LONGLONG top = 9223372036854775807LL;
  // The value lies above the maximum, so the maximum itself comes back, although it is not a whole
  // number of steps of 3 from the minimum.
  EXPECT_FALSE(IsAllowedRangeValue(top, -top - 1, top - 5, 3, allowed));
  EXPECT_EQ(allowed, top - 5);
  EXPECT_FALSE(IsAllowedRangeValue(top - 7, -top - 1, top, 10, allowed));
  // The distance from the lowest 64-bit value can exceed the signed range, so it is taken in
  // unsigned arithmetic. The input is 8 past a step of 10, so the result must be on a step and not
  // above the input.
  EXPECT_EQ((static_cast<unsigned long long>(allowed) - static_cast<unsigned long long>(-top - 1)) % 10, 0u);
  EXPECT_LE(allowed, top - 7);
}

}  // namespace
