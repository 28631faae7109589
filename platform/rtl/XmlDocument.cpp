/*
 * Wraps libxml2 trees behind node handles that own nothing and a document object that owns the
 * whole tree. Loading first puts an empty document in place, then passes the text through a size
 * check, a scan for attribute floods, the parser and a refusal of document types; only a tree that
 * gets through replaces the empty one. Building goes through the node methods, which check names
 * and characters before libxml2 gets them. Saving dumps the tree to UTF-8 text, or a changed copy
 * of it when CDATA sections are wanted.
 */
#include "platform/rtl/XmlDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <unordered_set>

#include "platform/rtl/Files.h"

namespace kyx {

namespace {

xmlNodePtr NodeOf(void* AHandle) { return static_cast<xmlNodePtr>(AHandle); }
// libxml2 wants zero-terminated text, which a string_view does not promise, so callers copy into a
// std::string first. The pointer holds only while that string lives unchanged.
const xmlChar* X(const std::string& AText) { return reinterpret_cast<const xmlChar*>(AText.c_str()); }

// Copies a string that libxml2 allocated and frees it with xmlFree, so that users of
// xmlNodeGetContent have nothing left to release. Null becomes the empty text.
std::string TakeString(xmlChar* AText) {
  if (AText == nullptr) return {};
  std::string result(reinterpret_cast<const char*>(AText));
  xmlFree(AText);
  return result;
}

void ParserInit() {
  // The library's global state has to be set up before threads share it; concurrent callers wait
  // here until the first one is done.
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

void NameCheck(std::string_view AName) {
  if (!XmlNameIsValid(AName)) throw EXmlError("Invalid XML name: \"" + std::string(AName) + "\"");
}

// Network access is forbidden, external entities and DTDs are never loaded,
// entities are not substituted; blank text between elements is dropped, as
// the original DOM does unless asked to keep it.
// Line numbers above 65535 are kept too, for the messages of load errors.
constexpr int CParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                              XML_PARSE_NOCDATA | XML_PARSE_BIG_LINES;

// Line and column (from 1) of a byte position of a text.
TXmlLoadError ErrorAt(std::string_view AText, size_t APos, std::string AMessage) {
  TXmlLoadError error;
  error.Message = std::move(AMessage);
  // Also clamps npos, which a failed search passes in: the error then points just past the end of
  // the text.
  APos = std::min(APos, AText.size());
  size_t lineStart = 0;
  error.Line = 1;
  for (size_t i = 0; i < APos; ++i)
    if (AText[i] == '\n') {
      ++error.Line;
      lineStart = i + 1;
    }
  error.Column = static_cast<int32_t>(APos - lineStart) + 1;
  return error;
}

// The position of the first start tag with more than CXmlAttributesMax
// attributes, found in one pass: each "=" outside quotes within a start tag
// is one attribute. Comments, CDATA sections and processing instructions are
// skipped; the text need not be well-formed, the parser judges that later.
bool AttributeFloodFind(std::string_view AText, size_t& APos) {
  const size_t n = AText.size();
  size_t i = 0;
  while (i < n) {
    const size_t lt = AText.find('<', i);
    if (lt == std::string_view::npos) return false;
    const std::string_view rest = AText.substr(lt);
    const std::string_view closers[] = {"-->", "]]>", "?>"};
    const std::string_view openers[] = {"<!--", "<![CDATA[", "<?"};
    bool skipped = false;
    for (size_t k = 0; k < 3 && !skipped; ++k) {
      if (rest.substr(0, openers[k].size()) != openers[k]) continue;
      // The search starts behind the whole opener, so the dashes of "<!-->" do not serve as opener
      // and closer at once.
      const size_t end = AText.find(closers[k], lt + openers[k].size());
      // An unclosed section runs to the end of the text, so no start tag can follow it.
      if (end == std::string_view::npos) return false;
      i = end + closers[k].size();
      skipped = true;
    }
    if (skipped) continue;
    int32_t attributes = 0;
    char quote = 0;
    size_t j = lt + 1;
    for (; j < n; ++j) {
      const char c = AText[j];
      // Inside quotes only the same quote character matters: a="x>y=z" counts as one attribute and
      // does not end the tag.
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '=') {
        // The 1024th "=" still passes; the 1025th reports the "<" of its tag. APos is set in this
        // case only.
        if (++attributes > CXmlAttributesMax) {
          APos = lt;
          return true;
        }
      } else if (c == '>') {
        break;
      }
    }
    // Goes on behind the ">". In a tag that never closes j has reached n, and the outer loop ends.
    i = j + 1;
  }
  return false;
}

}  // namespace

bool XmlNameIsValid(std::string_view AName) {
  // xmlValidateName reads up to the first zero byte, so "a\0b" would pass as "a" without this
  // test.
  if (AName.empty() || AName.find('\0') != std::string_view::npos) return false;
  const std::string name(AName);
  return xmlValidateName(X(name), 0) == 0;
}

// --- TXmlNode -----------------------------------------------------------------

int32_t TXmlNode::LineNumber() const {
  if (FNode == nullptr) return 0;
  const long line = xmlGetLineNo(NodeOf(FNode));
  // Anything outside 1 to INT32_MAX, such as the -1 libxml2 gives when it knows no line, becomes
  // 0.
  return line > 0 && line <= INT32_MAX ? static_cast<int32_t>(line) : 0;
}

bool TXmlNode::IsElement() const { return FNode != nullptr && NodeOf(FNode)->type == XML_ELEMENT_NODE; }

std::string TXmlNode::NodeName() const {
  const xmlNodePtr node = NodeOf(FNode);
  if (node == nullptr) return {};
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE:
      // libxml2 keeps the prefix of a resolved namespace apart from the local name, so the tag is
      // put together again: prefix "a" and name "b" give "a:b".
      if (node->ns != nullptr && node->ns->prefix != nullptr)
        return std::string(reinterpret_cast<const char*>(node->ns->prefix)) + ":" +
               reinterpret_cast<const char*>(node->name);
      return node->name ? reinterpret_cast<const char*>(node->name) : "";
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE: return "#document";
    default: return "#node";
  }
}

std::string TXmlNode::Text() const {
  if (FNode == nullptr) return {};
  return TakeString(xmlNodeGetContent(NodeOf(FNode)));
}

bool TXmlNode::HasAttributes() const { return IsElement() && NodeOf(FNode)->properties != nullptr; }

bool TXmlNode::AttributeFind(std::string_view AName, std::string& AValue) const {
  if (!IsElement()) return false;
  const std::string name(AName);
  xmlAttrPtr attr = xmlHasProp(NodeOf(FNode), X(name));
  // xmlHasProp can also answer with a default declared in a DTD, which is not an attribute node.
  // AValue stays unchanged whenever the result is false.
  if (attr == nullptr || attr->type != XML_ATTRIBUTE_NODE) return false;
  AValue = TakeString(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr)));
  return true;
}

namespace {

// XML 1.0 has no way to hold the control characters other than tab, line
// feed and carriage return, not even as character references: a document
// holding one would be written, but never read again.
// The same holds for text that is not UTF-8 (stray, overlong or truncated
// sequences, surrogates, code points beyond U+10FFFF) and for U+FFFE and
// U+FFFF, which XML excludes as well.
void XmlCharactersCheck(std::string_view AText) {
  for (size_t i = 0; i < AText.size();) {
    const auto u = static_cast<unsigned char>(AText[i]);
    if (u < 0x80) {
      if (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D)
        throw EXmlError("The text holds the control character #" + std::to_string(u) + ", which XML cannot store");
      ++i;
      continue;
    }
    // The lead byte tells how many bytes follow. 80 to BF only continue a character, and C0, C1
    // and F5 to FF never begin a valid one, so these give 0 and fail below.
    const size_t extra = u >= 0xC2 && u <= 0xDF ? 1 : u >= 0xE0 && u <= 0xEF ? 2 : u >= 0xF0 && u <= 0xF4 ? 3 : 0;
    // Keeps the payload bits of the lead byte. For E2 82 AC extra is 2, the mask 0x0F leaves 2,
    // and the loop builds 0x82 and then 0x20AC.
    uint32_t cp = u & (0x3F >> extra);
    bool valid = extra > 0 && i + extra < AText.size();
    for (size_t k = 1; valid && k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(AText[i + k]);
      valid = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    // The smallest code point that needs this length; a lower one is an overlong form. Two-byte
    // forms skip the test, since their overlong leads C0 and C1 are out already.
    const uint32_t lowest = extra == 2 ? 0x800 : 0x10000;
    if (valid && extra >= 2)
      valid = cp >= lowest && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
    if (!valid)
      throw EXmlError("The text holds a byte sequence at byte " + std::to_string(i) +
                      " that is not a UTF-8 character XML can store");
    i += extra + 1;
  }
}

}  // namespace

void TXmlNode::AttributeSet(std::string_view AName, std::string_view AValue) {
  if (!IsElement()) throw EXmlError("Attributes belong to elements");
  NameCheck(AName);
  // Checked before libxml2 is called, so a refused value leaves the element as it was. The check
  // also stops a zero byte, which would cut the value short in the C string passed below.
  XmlCharactersCheck(AValue);
  const std::string name(AName), value(AValue);
  if (xmlSetProp(NodeOf(FNode), X(name), X(value)) == nullptr) throw EXmlError("Cannot set attribute " + name);
}

TXmlNode TXmlNode::FirstChild() const {
  if (FNode == nullptr) return TXmlNode();
  return TXmlNode(NodeOf(FNode)->children);
}

TXmlNode TXmlNode::NextSibling() const {
  if (FNode == nullptr) return TXmlNode();
  return TXmlNode(NodeOf(FNode)->next);
}

// The result is a snapshot of handles: children appended later are not in it.
std::vector<TXmlNode> TXmlNode::ChildNodes() const {
  std::vector<TXmlNode> result;
  for (TXmlNode child = FirstChild(); child; child = child.NextSibling()) result.push_back(child);
  return result;
}

TXmlNode TXmlNode::ElementAppend(std::string_view AName) {
  if (!IsElement()) throw EXmlError("Child elements belong to elements");
  NameCheck(AName);
  const std::string name(AName);
  xmlNodePtr child = xmlNewDocNode(NodeOf(FNode)->doc, nullptr, X(name), nullptr);
  if (child == nullptr) throw EXmlError("Cannot create element " + name);
  // Until this call nobody owns the new node; once linked, it is freed with the document's tree.
  xmlAddChild(NodeOf(FNode), child);
  return TXmlNode(child);
}

void TXmlNode::TextAppend(std::string_view AText) {
  if (!IsElement()) throw EXmlError("Text belongs to elements");
  XmlCharactersCheck(AText);
  const std::string text(AText);
  // The text is stored raw; markup characters such as "<" are escaped when the document is saved.
  xmlNodePtr node = xmlNewDocTextLen(NodeOf(FNode)->doc, X(text), static_cast<int>(text.size()));
  if (node == nullptr) throw EXmlError("Cannot create a text node");
  // Appending next to another text node merges the two (and frees the new
  // node): the element's text is then the concatenation, as in the DOM.
  xmlAddChild(NodeOf(FNode), node);
}

// --- The document ----------------------------------------------------------------

namespace {

// Owns one libxml2 tree, FDoc, which is set from the constructor on, so the methods use it without
// a null check. Replacing or destroying the tree frees its nodes and leaves the TXmlNode handles
// into it dangling. FLoadError describes the last load; building and saving do not touch it.
class TXmlDocument final : public TInterfacedObject, public IXmlDocument {
public:
  TXmlDocument() {
    ParserInit();
    FDoc = NewDoc();
  }
  ~TXmlDocument() override { xmlFreeDoc(FDoc); }

  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  TXmlNode FirstChild() override { return TXmlNode(FDoc->children); }
  bool IsEmpty() override { return FDoc->children == nullptr; }

  TXmlNode RootElementAppend(std::string_view AName) override {
    // Asks for an element, not for any child, so a comment at the top level does not count as a
    // root.
    if (xmlDocGetRootElement(FDoc) != nullptr) throw EXmlError("The document has a root element already");
    NameCheck(AName);
    const std::string name(AName);
    xmlNodePtr root = xmlNewDocNode(FDoc, nullptr, X(name), nullptr);
    if (root == nullptr) throw EXmlError("Cannot create element " + name);
    xmlDocSetRootElement(FDoc, root);
    return TXmlNode(root);
  }

  bool LoadFromFile(const std::string& AFileName) override {
    std::string text;
    try {
      text = FileReadAll(AFileName);
    } catch (const Exception& E) {
      // An unreadable file is treated like a bad text: the old contents go, and the reason comes
      // from the exception, without a position.
      Replace(NewDoc());
      FLoadError = TXmlLoadError{E.Message(), 0, 0};
      return false;
    }
    return LoadFromText(text);
  }

  bool LoadFromText(std::string_view AText) override {
    FLoadError = Parse(AText);
    // Success is told by an empty message alone, which is why Parse has a wording of its own for
    // when the parser gives none.
    return FLoadError.Message.empty();
  }

  TXmlLoadError LoadErrorGet() override { return FLoadError; }

  std::string SaveToText(bool AIndent, std::string_view ACDataElements) override {
    xmlDocPtr doc = FDoc;
    xmlDocPtr copy = nullptr;
    // The CDATA sections are made in a deep copy, so saving leaves the document and the handles
    // into it as they are. Without AIndent the names have no effect.
    if (AIndent && !ACDataElements.empty()) {
      copy = xmlCopyDoc(FDoc, 1);
      if (copy == nullptr) throw EXmlError("Cannot copy the document");
      std::unordered_set<std::string> names;
      std::istringstream words{std::string(ACDataElements)};
      for (std::string w; words >> w;) names.insert(w);
      CDataApply(xmlDocGetRootElement(copy), names);
      doc = copy;
    }
    xmlChar* buffer = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &buffer, &size, "UTF-8", AIndent ? 1 : 0);
    // The dump has its own buffer, so the copy can go before the check below and is released even
    // when the dump failed.
    if (copy != nullptr) xmlFreeDoc(copy);
    if (buffer == nullptr) throw EXmlError("Cannot write the document");
    std::string result(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
    xmlFree(buffer);
    return result;
  }

  void SaveToFile(const std::string& AFileName, bool AIndent, std::string_view ACDataElements,
                  TFileDurability ADurability) override {
    // The whole text is made before the file is touched, so a failure to produce it leaves the
    // target alone.
    FileWriteAtomic(AFileName, SaveToText(AIndent, ACDataElements), ADurability);
  }

private:
  static xmlDocPtr NewDoc() {
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (doc == nullptr) throw EOutOfMemory("Out of memory");
    return doc;
  }
  // Frees the old tree and takes ownership of ADoc. NewDoc runs as the argument, before this body,
  // so if it throws, FDoc still holds the old tree.
  void Replace(xmlDocPtr ADoc) {
    xmlFreeDoc(FDoc);
    FDoc = ADoc;
  }
  // The document of the text, or an empty one and the reason.
  TXmlLoadError Parse(std::string_view AText) {
    // Comes first so that each error return below leaves an empty document behind.
    Replace(NewDoc());
    if (AText.empty()) return TXmlLoadError{"the text is empty", 0, 0};
    // The parser takes the length as an int, so a longer text could not be passed on.
    if (AText.size() > static_cast<size_t>(INT32_MAX)) return TXmlLoadError{"the text is too large", 0, 0};
    size_t flood = 0;
    if (AttributeFloodFind(AText, flood))
      return ErrorAt(AText, flood, "an element has more than " + std::to_string(CXmlAttributesMax) + " attributes");
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr) throw EOutOfMemory("Out of memory");
    xmlDocPtr doc =
        xmlCtxtReadMemory(context, AText.data(), static_cast<int>(AText.size()), nullptr, nullptr, CParseOptions);
    TXmlLoadError error;
    if (doc == nullptr) {
      // The error belongs to the context, so its text and position are copied before the context
      // is freed; a parsed document outlives it. For parser errors int2 is the column, and the
      // line feed that ends libxml2's messages is trimmed.
      const xmlError* last = xmlCtxtGetLastError(context);
      if (last != nullptr && last->message != nullptr) {
        error.Message = last->message;
        while (!error.Message.empty() && (error.Message.back() == '\n' || error.Message.back() == ' '))
          error.Message.pop_back();
        error.Line = last->line;
        error.Column = last->int2;
      } else {
        error.Message = "the text cannot be parsed";
      }
    }
    xmlFreeParserCtxt(context);
    // A document type declaration is refused as a whole, as the original DOM
    // does by default: no entity of a file can ever be expanded.
    if (doc != nullptr && (doc->intSubset != nullptr || doc->extSubset != nullptr)) {
      // This tree has not been handed to FDoc yet, so it must be freed here.
      xmlFreeDoc(doc);
      return ErrorAt(AText, AText.find("<!DOCTYPE"), "a document type declaration is not allowed");
    }
    if (doc == nullptr) return error;
    Replace(doc);
    return {};
  }
  // The text of the named elements becomes one CDATA section each.
  static void CDataApply(xmlNodePtr ANode, const std::unordered_set<std::string>& ANames) {
    // Walks ANode and its following siblings and calls itself for their children, so one call on
    // the root reaches the whole tree. A null ANode, as from a document without a root or an
    // element without children, does nothing.
    for (xmlNodePtr node = ANode; node != nullptr; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      // The name is compared without a resolved namespace prefix: the word "Note" also selects a
      // loaded "a:Note" whose prefix is declared.
      if (ANames.count(reinterpret_cast<const char*>(node->name)) != 0) {
        bool hasText = false;
        for (xmlNodePtr c = node->children; c != nullptr; c = c->next)
          if (c->type == XML_TEXT_NODE) hasText = true;
        // An element without a text node is left alone, so an empty one gets no empty section.
        if (hasText) {
          // Has to be read before the loop below frees the text nodes.
          const std::string text = TakeString(xmlNodeGetContent(node));
          xmlNodePtr c = node->children;
          while (c != nullptr) {
            // Fetched first, because c may be freed before the loop moves on.
            xmlNodePtr next = c->next;
            if (c->type == XML_TEXT_NODE) {
              xmlUnlinkNode(c);
              xmlFreeNode(c);
            }
            c = next;
          }
          xmlAddChild(node, xmlNewCDataBlock(node->doc, X(text), static_cast<int>(text.size())));
        }
      }
      CDataApply(node->children, ANames);
    }
  }

  xmlDocPtr FDoc = nullptr;
  TXmlLoadError FLoadError;
};

}  // namespace

IRef<IXmlDocument> XmlDocumentCreate() { return IRef<IXmlDocument>(new TXmlDocument()); }

}  // namespace kyx
