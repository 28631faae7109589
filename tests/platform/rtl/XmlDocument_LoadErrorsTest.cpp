// Why a text did not load: the parser's cause with its line and column,
// refusals of this layer at the place they concern, and an element with too
// many attributes refused before the parser sees it.

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "platform/rtl/XmlDocument.h"

namespace kyx {
namespace {

std::string Attributes(int32_t ACount) {
  std::string text;
  for (int32_t i = 0; i < ACount; ++i) text += " a" + std::to_string(i) + "=\"=>\"";
  return text;
}

TEST(XmlDocumentLoadErrors, NameTheCauseWithLineAndColumn) {
  struct TCase {
    std::string Text;
    int32_t Line;
    int32_t Column;
    std::string Cause;
  };
  const TCase cases[] = {
      // The parser's own findings.
      {"<a>\n  <b x='1' x='2'/>\n</a>", 2, 0, "x"},
      {"<a>\n<b></a>", 2, 0, "Premature end of data"},
      {"", 0, 0, "empty"},
      // This layer's refusals, at the text they concern.
      {"<?xml version=\"1.0\"?>\n  <!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>", 2, 3, "document type"},
      {"<r>\n<!-- <c" + Attributes(2000) + "> -->\n <e" + Attributes(1025) + "/></r>", 3, 2, "1024 attributes"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text.substr(0, 60));
    IRef<IXmlDocument> doc = XmlDocumentCreate();
    doc->RootElementAppend("Previous");
    ASSERT_FALSE(doc->LoadFromText(c.Text));
    EXPECT_TRUE(doc->IsEmpty());
    const TXmlLoadError error = doc->LoadErrorGet();
    EXPECT_EQ(error.Line, c.Line) << error.Message;
    if (c.Column > 0) {
      EXPECT_EQ(error.Column, c.Column) << error.Message;
    }
    if (c.Line > 0) {
      EXPECT_GT(error.Column, 0) << error.Message;
    }
    EXPECT_NE(error.Message.find(c.Cause), std::string::npos) << error.Message;
  }
}

TEST(XmlDocumentLoadErrors, AttributesUpToTheLimitLoadAndASuccessClearsTheError) {
  IRef<IXmlDocument> doc = XmlDocumentCreate();
  ASSERT_FALSE(doc->LoadFromText("<a"));
  // Quoted "=" and ">" and those of comments and CDATA are no attributes.
  const std::string text = "<r" + Attributes(1024) + "><![CDATA[" + Attributes(2000) + "]]><?pi" + Attributes(2000) +
                           "?></r>";
  ASSERT_TRUE(doc->LoadFromText(text)) << doc->LoadErrorGet().Message;
  EXPECT_TRUE(doc->LoadErrorGet().Message.empty());
  EXPECT_TRUE(doc->FirstChild().HasAttributes());
  EXPECT_EQ(doc->FirstChild().LineNumber(), 1);
}

TEST(XmlDocumentLoadErrors, AnElementWithAHugeNumberOfAttributesIsRefusedQuickly) {
  // The parser compares each attribute with all before it: 200,000 of them
  // took minutes.
  const std::string text = "<a" + Attributes(200000) + "/>";
  IRef<IXmlDocument> doc = XmlDocumentCreate();
  const std::clock_t start = std::clock();
  EXPECT_FALSE(doc->LoadFromText(text));
  EXPECT_LT(double(std::clock() - start) / CLOCKS_PER_SEC, 2.0);
  EXPECT_EQ(doc->LoadErrorGet().Line, 1);
}

TEST(XmlDocumentLoadErrors, AMissingFileSaysSo) {
  IRef<IXmlDocument> doc = XmlDocumentCreate();
  EXPECT_FALSE(doc->LoadFromFile("/nonexistent/folder/doc.xml"));
  EXPECT_NE(doc->LoadErrorGet().Message.find("/nonexistent/folder/doc.xml"), std::string::npos)
      << doc->LoadErrorGet().Message;
}

}  // namespace
}  // namespace kyx
