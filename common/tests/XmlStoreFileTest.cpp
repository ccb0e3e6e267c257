// Files of the XML store, by Windows path in a fresh machine root.
#include <gtest/gtest.h>

#include <string>

#include "common/MSXML6StoreSTL.h"
#include "platform/files.h"
#include "platform/test/root.h"

namespace {

TEST(XmlStoreFile, SaveAndParseRoundTrip) {
  platform::test::TempRoot root;
  MSXML6StoreSTL s;
  ASSERT_TRUE(s.ParseXML(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><R a=\"\x00E9\"><V>1</V></R>"));
  EXPECT_TRUE(s.SaveXMLFile(u"C:\\Settings.xml"));
  std::string bytes;
  // The name differs in case from the one saved, so this also checks that path lookup ignores
  // case.
  ASSERT_TRUE(platform::ReadWholeFile(u"C:\\settings.XML", &bytes));
  // The file is written as UTF-8 whatever encoding the parsed text declared, with CRLF after the
  // declaration and at the end.
  EXPECT_EQ(bytes, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<R a=\"\xC3\xA9\"><V>1</V></R>\r\n");
  MSXML6StoreSTL again;
  ASSERT_TRUE(again.ParseXMLFile(u"C:\\Settings.xml"));
  ASSERT_TRUE(again.SeekRootNode());
  std::u16string name, xml;
  ASSERT_TRUE(again.GetCurrentNodeName(name));
  // The XML declaration counts as the first top-level node, so seeking the root lands on it and
  // not on R.
  EXPECT_EQ(name, u"xml");
  ASSERT_TRUE(again.GetXML(xml));
  // GetXML gives the text without the declaration and the final line break.
  EXPECT_EQ(xml, u"<R a=\"\x00E9\"><V>1</V></R>");
  EXPECT_FALSE(again.ParseXMLFile(u"C:\\Missing.xml"));
  // Saving fails when the folder does not exist; it is not created on the way.
  EXPECT_FALSE(again.SaveXMLFile(u"C:\\No\\Such\\Folder\\x.xml"));
}

TEST(XmlStoreFile, FilesMayCarryAnInternalSubsetButFetchNothing) {
  platform::test::TempRoot root;
  ASSERT_TRUE(platform::WriteWholeFile(u"C:\\secret.txt", "SECRET"));
  ASSERT_TRUE(platform::WriteWholeFile(
      u"C:\\preset.xml",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<!DOCTYPE Scanner [<!ENTITY name \"Tolvin\">]>\n"
      "<Scanner><Name>&name; \xE9</Name></Scanner>\n"));
  MSXML6StoreSTL s;
  ASSERT_TRUE(s.ParseXMLFile(u"C:\\preset.xml"));
  ASSERT_TRUE(s.SetContext(u"/Scanner"));
  std::u16string text;
  ASSERT_TRUE(s.GetString(u"Name", text));
  // The internal entity is expanded and the single byte E9 is decoded by the declared encoding.
  EXPECT_EQ(text, u"Tolvin \x00E9");
  // UTF-16 with a byte-order mark.
  const std::u16string wide = u"\xFEFF<R><V>\x20AC</V></R>";
  // The length is in bytes, two for each UTF-16 unit, the byte-order mark included.
  ASSERT_TRUE(platform::WriteWholeFile(
      u"C:\\wide.xml", std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)));
  ASSERT_TRUE(s.ParseXMLFile(u"C:\\wide.xml"));
  ASSERT_TRUE(s.SetContext(u"/R"));
  ASSERT_TRUE(s.GetString(u"V", text));
  EXPECT_EQ(text, u"\x20AC");
  // An external entity is never loaded.
  const std::string host = root.HostPathOf(u"C:\\secret.txt");
  // The file URL needs the host path, since a Windows path would not lead to the existing file and
  // the check would prove nothing.
  ASSERT_TRUE(platform::WriteWholeFile(
      u"C:\\external.xml", "<!DOCTYPE R [<!ENTITY x SYSTEM \"file://" + host + "\">]><R>&x;</R>"));
  // Refusing the document is as acceptable as parsing it; only a parse that brings in the file's
  // content fails the test.
  if (s.ParseXMLFile(u"C:\\external.xml")) {
    std::u16string xml;
    ASSERT_TRUE(s.GetXML(xml));
    EXPECT_EQ(xml.find(u"SECRET"), std::u16string::npos);
  }
}

}  // namespace
