#pragma once
// A small DOM for the XML object storage, over libxml2: documents of
// elements, attributes and text, loaded from a file or a text and saved with
// or without indentation. Nothing outside this file sees libxml2.
//
//   IRef<IXmlDocument> doc = XmlDocumentCreate();
//   TXmlNode root = doc->RootElementAppend("Settings");
//   root.AttributeSet("Gain", "1.5");
//   root.ElementAppend("Name").TextAppend("a < b");
//   doc->SaveToFile(path, true, "");            // indented, atomically replaced
//
//   IRef<IXmlDocument> back = XmlDocumentCreate();
//   if (!back->LoadFromFile(path)) ...          // unparsable: the document stays empty,
//     back->LoadErrorGet().Line ...             // and says where and why
//
// Loading never reaches the network, never loads external entities or a DTD
// and never expands entities; a text that the parser rejects leaves the
// document empty, as the DOM of the original platform does. An element with
// more than CXmlAttributesMax attributes is refused before the parser sees
// it: the parser checks each attribute against all before it, so such an
// element would take minutes.
//
// A TXmlNode is a handle into its document: it is valid as long as the
// document holds a reference and the node has not been replaced by a load.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

// A name that is not an XML name, or a document operation that cannot work.
KYX_EXCEPTION_CLASS(EXmlError, Exception);

class TXmlNode {
public:
  TXmlNode() noexcept = default;
  explicit TXmlNode(void* ANode) noexcept : FNode(ANode) {}

  explicit operator bool() const noexcept { return FNode != nullptr; }
  // The line of a loaded node in its text (from 1); 0 for a node made in memory.
  int32_t LineNumber() const;
  friend bool operator==(const TXmlNode& A, const TXmlNode& B) noexcept { return A.FNode == B.FNode; }
  void* Handle() const noexcept { return FNode; }

  bool IsElement() const;
  // An element's tag; "#text", "#cdata-section", "#comment" and the like for
  // the other node kinds, as the DOM names them.
  std::string NodeName() const;
  // The concatenated text of every text node below the node (the DOM's text).
  std::string Text() const;

  bool HasAttributes() const;
  // The attribute of exactly that name (letter case significant).
  bool AttributeFind(std::string_view AName, std::string& AValue) const;
  // Creates or replaces the attribute. EXmlError for a name that is not an
  // XML name, and (here and in TextAppend) for a text XML cannot hold: a
  // control character other than tab, CR and LF, or bytes that are not UTF-8.
  void AttributeSet(std::string_view AName, std::string_view AValue);

  // Child nodes of every kind, in document order.
  TXmlNode FirstChild() const;
  TXmlNode NextSibling() const;
  std::vector<TXmlNode> ChildNodes() const;

  // Appends a new child element (EXmlError for a name that is not an XML
  // name) or a new text node.
  TXmlNode ElementAppend(std::string_view AName);
  void TextAppend(std::string_view AText);

private:
  void* FNode = nullptr;
};

// True when the text is an XML name (an element or attribute name).
bool XmlNameIsValid(std::string_view AName);

// The most attributes one element of a loaded text may have.
inline constexpr int32_t CXmlAttributesMax = 1024;

// Why the last load failed: the cause and where (line and column from 1, 0
// where unknown); an empty Message when it succeeded.
struct TXmlLoadError {
  std::string Message;
  int32_t Line = 0;
  int32_t Column = 0;
};

class IXmlDocument : public virtual IInterface {
public:
  // The document's first child node; none for an empty document.
  virtual TXmlNode FirstChild() = 0;
  virtual bool IsEmpty() = 0;
  // Makes a new root element. EXmlError when the document has one already
  // or the name is not an XML name.
  virtual TXmlNode RootElementAppend(std::string_view AName) = 0;

  // Replace the contents. False when the text cannot be parsed (or the file
  // not read); the document is then empty and LoadErrorGet says why.
  virtual bool LoadFromFile(const std::string& AFileName) = 0;
  virtual bool LoadFromText(std::string_view AText) = 0;
  virtual TXmlLoadError LoadErrorGet() = 0;

  // The document as UTF-8 text with the XML declaration. With AIndent the
  // elements are indented; ACDataElements (names separated by blanks) then
  // names the elements whose text is written as CDATA sections.
  virtual std::string SaveToText(bool AIndent, std::string_view ACDataElements) = 0;
  // SaveToText into the file through a temporary file beside it and an
  // atomic rename (FileWriteAtomic): the target holds the old or the new
  // contents. Failure raises EFCreateError.
  virtual void SaveToFile(const std::string& AFileName, bool AIndent, std::string_view ACDataElements,
                          TFileDurability ADurability = TFileDurability::Durable) = 0;
};

IRef<IXmlDocument> XmlDocumentCreate();

}  // namespace kyx
