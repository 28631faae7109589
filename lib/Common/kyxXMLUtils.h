#pragma once
// Small helpers over the XML DOM (platform/rtl/XmlDocument.h) that the XML
// object storage and the pin logs use: finding children by name or by
// attribute, their text, and saving a document.
//
//   IRef<IXmlDocument> doc = XMLDocumentCreate();
//   TXmlNode child;
//   if (XMLChildNodeByAttributeFind(node, "*", "Name", "Gain", child)) ...
//   XMLDocumentSave(doc, path, false, "");

#include <string>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/XmlDocument.h"

namespace kyx {

IRef<IXmlDocument> XMLDocumentCreate();

// The first child whose node name equals AName, letter case ignored.
bool XMLChildNodeFind(const TXmlNode& ANode, const std::string& AName, TXmlNode& AChild);
// The text of that child.
bool XMLChildNodeTextGet(const TXmlNode& ANode, const std::string& AName, std::string& AText);
// The first child that has attributes, whose node name equals ANodeName
// (case ignored; "*" for any) and whose attribute AAttrName has the value
// AAttrValue (case ignored). With ANodeName and AAttrValue both "*" and
// AAttrName "Name", a child without that attribute matches as well.
bool XMLChildNodeByAttributeFind(const TXmlNode& ANode, const std::string& ANodeName, const std::string& AAttrName,
                                 const std::string& AAttrValue, TXmlNode& AChild);

// Creates the folder of AFilePath (its result is not looked at) and saves
// the document, indented when asked, with ACDataElements (names separated by
// blanks) written as CDATA sections when indenting. The file is replaced
// atomically: a failed save leaves the old file whole. Any failure continues
// with its message turned into "Unable to save XML file \"%s\"\r\n" and the
// previous message.
void XMLDocumentSave(IXmlDocument* ADocument, const std::string& AFilePath, bool AIndent,
                     const std::string& ACDataElements, TFileDurability ADurability = TFileDurability::Durable);

}  // namespace kyx
