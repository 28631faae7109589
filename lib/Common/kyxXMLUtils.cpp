/*
 * Finds direct children of an XML node by name or attribute and saves documents to disk. The
 * searches scan siblings in order and stop at the first match; they do not descend into
 * grandchildren. A miss returns false and hands back an empty node, so a caller's earlier node
 * never lingers.
 */
#include "lib/Common/kyxXMLUtils.h"

#include <filesystem>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

IRef<IXmlDocument> XMLDocumentCreate() { return XmlDocumentCreate(); }

bool XMLChildNodeFind(const TXmlNode& ANode, const std::string& AName, TXmlNode& AChild) {
  for (TXmlNode child = ANode.FirstChild(); child; child = child.NextSibling()) {
    if (SameText(child.NodeName(), AName)) {
      AChild = child;
      return true;
    }
  }
  AChild = TXmlNode();
  return false;
}

bool XMLChildNodeTextGet(const TXmlNode& ANode, const std::string& AName, std::string& AText) {
  TXmlNode child;
  // On a miss AText keeps what the caller put there, so a default can be set beforehand.
  if (!XMLChildNodeFind(ANode, AName, child)) return false;
  AText = child.Text();
  return true;
}

bool XMLChildNodeByAttributeFind(const TXmlNode& ANode, const std::string& ANodeName, const std::string& AAttrName,
                                 const std::string& AAttrValue, TXmlNode& AChild) {
  const bool anyName = ANodeName == "*";
  const bool anyUnnamed = anyName && AAttrValue == "*" && AAttrName == "Name";
  for (TXmlNode child = ANode.FirstChild(); child; child = child.NextSibling()) {
    // Runs before the wildcard test, so a child with no attributes at all never matches, even when
    // anyUnnamed holds.
    if (!child.HasAttributes()) continue;
    if (!anyName && !SameText(child.NodeName(), ANodeName)) continue;
    std::string value;
    if (child.AttributeFind(AAttrName, value) ? SameText(value, AAttrValue) : anyUnnamed) {
      AChild = child;
      return true;
    }
  }
  AChild = TXmlNode();
  return false;
}

void XMLDocumentSave(IXmlDocument* ADocument, const std::string& AFilePath, bool AIndent,
                     const std::string& ACDataElements, TFileDurability ADurability) {
  try {
    KYX_ASSERT(ADocument != nullptr);
    const std::string folder = std::filesystem::path(AFilePath).parent_path().string();
    // A bare file name such as "a.xml" has no parent folder, so there is nothing to create.
    if (!folder.empty()) ForceDirectories(folder);
    ADocument->SaveToFile(AFilePath, AIndent, ACDataElements, ADurability);
  } catch (Exception& E) {
    // The same exception is changed and rethrown, so callers can still catch it by its class.
    E.MessageSet("Unable to save XML file \"" + AFilePath + "\"\r\n" + E.Message());
    throw;
  }
}

}  // namespace kyx
