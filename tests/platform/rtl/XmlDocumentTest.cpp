// The XML DOM stand-in: building, text of mixed content, escaping that
// survives a reload, indentation and CDATA, refusal of unparsable or
// entity-bearing input, and the atomic save.

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/Files.h"
#include "platform/rtl/XmlDocument.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace {

TEST(XmlDocument, BuildsElementsAttributesAndTextThatReloadUnchanged) {
  IRef<IXmlDocument> doc = XmlDocumentCreate();
  EXPECT_TRUE(doc->IsEmpty());
  TXmlNode root = doc->RootElementAppend("Root");
  // An XML parser turns literal line breaks and tabs in an attribute into spaces, so they survive
  // only if they are saved as character references.
  root.AttributeSet("Quote", "a \"b\" & <c>\r\n\tend");
  TXmlNode name = root.ElementAppend("Name");
  // The sequence "]]>" may not stand literally in XML text, so saving has to escape its ">" as
  // well as the "<".
  name.TextAppend("x < y ]]> z");
  name.TextAppend(" more");
  root.ElementAppend("Empty");

  IRef<IXmlDocument> back = XmlDocumentCreate();
  ASSERT_TRUE(back->LoadFromText(doc->SaveToText(false, "")));
  TXmlNode r = back->FirstChild();
  ASSERT_TRUE(r.IsElement());
  EXPECT_EQ(r.NodeName(), "Root");
  std::string value;
  ASSERT_TRUE(r.AttributeFind("Quote", value));
  EXPECT_EQ(value, "a \"b\" & <c>\r\n\tend");
  EXPECT_FALSE(r.AttributeFind("quote", value)) << "attribute names keep their letter case";
  const auto children = r.ChildNodes();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].Text(), "x < y ]]> z more") << "the DOM text concatenates the text nodes";
  EXPECT_FALSE(children[1].HasAttributes());
  EXPECT_EQ(children[1].Text(), "");
}

TEST(XmlDocument, IndentedSaveWritesCDataForNamedElementsAndReadsBack) {
  IRef<IXmlDocument> doc = XmlDocumentCreate();
  TXmlNode root = doc->RootElementAppend("Log");
  // A CDATA section ends at the first "]]>", so this text cannot stand in a single one; the pieces
  // must join to the same text on loading.
  root.ElementAppend("Entry").TextAppend("a]]>b<c");
  root.ElementAppend("Other").TextAppend("d<e");
  const std::string text = doc->SaveToText(true, "Entry");
  EXPECT_NE(text.find("<![CDATA["), std::string::npos);
  // Elements not named in the second argument keep ordinary escaping, and each level is indented
  // by two spaces.
  EXPECT_NE(text.find("\n  <Other>d&lt;e</Other>"), std::string::npos) << text;
  IRef<IXmlDocument> back = XmlDocumentCreate();
  ASSERT_TRUE(back->LoadFromText(text));
  const auto children = back->FirstChild().ChildNodes();
  ASSERT_EQ(children.size(), 2u) << "blank text between elements is dropped on loading";
  EXPECT_EQ(children[0].Text(), "a]]>b<c");
  EXPECT_EQ(children[1].Text(), "d<e");
}

TEST(XmlDocument, RefusesWhatItCannotParseOrMustNotExpand) {
  // The last case has no inline entity declaration, only an external identifier, so a check for
  // entities alone would let it through.
  const char* cases[] = {
      "",
      "<a><b></a>",
      "not xml at all",
      "<a x='1' x='2'/>",
      // Entities are never expanded: a document type declaration is refused.
      "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>",
      "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>",
  };
  for (const char* text : cases) {
    IRef<IXmlDocument> doc = XmlDocumentCreate();
    // The earlier root shows that a failed load also discards what the document held before.
    doc->RootElementAppend("Previous");
    EXPECT_FALSE(doc->LoadFromText(text)) << text;
    EXPECT_TRUE(doc->IsEmpty()) << text;
  }
}

TEST(XmlDocument, RejectsNamesThatAreNoXmlNames) {
  IRef<IXmlDocument> doc = XmlDocumentCreate();
  EXPECT_THROW(doc->RootElementAppend("1abc"), EXmlError);
  // This succeeds only because the refused name above left no root element behind.
  TXmlNode root = doc->RootElementAppend("qz-Device");
  EXPECT_THROW(root.ElementAppend("a b"), EXmlError);
  EXPECT_THROW(root.AttributeSet("", "v"), EXmlError);
  // "Second" is a valid name; it is refused because an XML document has exactly one root element.
  EXPECT_THROW(doc->RootElementAppend("Second"), EXmlError);
  EXPECT_TRUE(XmlNameIsValid("a.b.3"));
  // The explicit length keeps the zero byte in the string. A check that stopped at it would see
  // just "a", which is a valid name.
  EXPECT_FALSE(XmlNameIsValid(std::string("a\0b", 3)));
}

TEST(XmlDocument, RefusesControlCharactersItCouldNotReadBack) {
  // XML 1.0 cannot hold them at all: a file written with one would load as
  // nothing, so they are refused while the document is built.
  IRef<IXmlDocument> doc = XmlDocumentCreate();
  TXmlNode root = doc->RootElementAppend("Root");
  for (const char* text : {"a\x01b", "\x1f", "x\x0by"}) {
    EXPECT_THROW(root.AttributeSet("v", text), EXmlError) << int(text[1]);
    // The element is appended before its text is refused, so the root gains children here, and
    // only its attributes can be expected to stay empty.
    EXPECT_THROW(root.ElementAppend("T").TextAppend(text), EXmlError);
  }
  // A refused value must not leave the attribute behind, not even an empty one.
  EXPECT_FALSE(root.HasAttributes());
  // Tab, line feed and carriage return are text like any other.
  root.AttributeSet("v", "\t\n\r");
  // The reload shows that the refused texts left nothing in the document that would make its saved
  // form unreadable.
  IRef<IXmlDocument> back = XmlDocumentCreate();
  ASSERT_TRUE(back->LoadFromText(doc->SaveToText(false, "")));
  std::string v;
  ASSERT_TRUE(back->FirstChild().AttributeFind("v", v));
  EXPECT_EQ(v, "\t\n\r");
}

TEST(XmlDocument, SaveReplacesTheFileWholeAndAMissingFileLoadsEmpty) {
  test::TTestTempFolder folder;
  const std::string path = folder / "doc.xml";
  // The old contents are not XML, so the load below can succeed only if the save replaced them
  // completely.
  FileWriteAtomic(path, "old contents");
  IRef<IXmlDocument> doc = XmlDocumentCreate();
  doc->RootElementAppend("A").AttributeSet("v", "1");
  doc->SaveToFile(path, false, "");
  IRef<IXmlDocument> back = XmlDocumentCreate();
  ASSERT_TRUE(back->LoadFromFile(path));
  std::string v;
  EXPECT_TRUE(back->FirstChild().AttributeFind("v", v));
  EXPECT_EQ(v, "1");
  // The document still holds the root loaded above, so a missing file has to empty it as well as
  // return false.
  EXPECT_FALSE(back->LoadFromFile(folder / "missing.xml"));
  EXPECT_TRUE(back->IsEmpty());
  // A folder that does not exist: the save fails and says so.
  EXPECT_THROW(doc->SaveToFile(folder / "no/such/folder/doc.xml", false, ""), Exception);
}

}  // namespace
}  // namespace kyx
