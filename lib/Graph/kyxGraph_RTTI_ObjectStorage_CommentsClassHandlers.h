#pragma once
// The object-storage handlers of a graph's comments and of the links of a
// block comment: the lists' items are no published properties, so these
// handlers store them under names built from the list's name.
//
//   <list>.GraphComment.<i>          the object of comment i
//   <list>.GraphComment.<i>.Class    its class name, a string of the list
//   Count                            number of links, an Integer of the links list
//   <list>.Link.<i>                  the object of link i
//
// Stored class names are made only through the graph's restricted lookup
// (GraphStoredCommentCreate), which finds the comment classes that register
// themselves by name: the floating block comment and the six range comments
// (kyxGraphComment_Range); links are always TkyxGraphComment_Link. A
// file may hold at most CkyxGraphStoredCommentsMax comments and
// CkyxGraphStoredLinksMax links per comment; a larger count fails the load
// with a storage error that names the key.
//
// A comment whose own settings cannot be loaded is dropped and the load goes
// on with the next; a comment that cannot be saved fails the save. A link
// that fails stops its list. User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage.h"

namespace kyx {

inline constexpr int32_t CkyxGraphStoredCommentsMax = 10000;
inline constexpr int32_t CkyxGraphStoredLinksMax = 1000;

// Handler of TkyxGraphComments.
class TkyxGraph_RTTI_ObjectStorage_GraphCommentsClassHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TkyxGraph_RTTI_ObjectStorage_GraphCommentsClassHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
  // "Owner", ignored: the list's published back reference to the object
  // that holds it, which the walk has stored already (a cycle) or which is
  // none of the list's content.
  std::vector<std::string> ObjectProperties() override;
};

// Handler of TkyxGraphComment_Links.
class TkyxGraph_RTTI_ObjectStorage_GraphLinksClassHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TkyxGraph_RTTI_ObjectStorage_GraphLinksClassHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
  // "Owner", ignored: the list's published back reference to the object
  // that holds it, which the walk has stored already (a cycle) or which is
  // none of the list's content.
  std::vector<std::string> ObjectProperties() override;
};

// Registers the module with the unit controller; it adds both handlers to
// the storage's handler registry (again whenever the registry is made anew).
void kyxGraph_RTTI_ObjectStorage_CommentsClassHandlers_UnitRegister();

}  // namespace kyx
