/*
 * Saves and loads a graph's comment list and a block comment's link list, item by item under
 * numbered names. Both handlers run one loop for both directions: saving takes the count from the
 * list, while loading clears the list, reads the count back and checks it against a limit before
 * any item is made. Each item then goes through the storage again as an object of its own, so
 * loading a comment can lead on to the links handler. A refused link count travels out through the
 * comments loop as EkyxGraphStoredCountError and ends the whole load.
 */
#include "lib/Graph/kyxGraph_RTTI_ObjectStorage_CommentsClassHandlers.h"

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComments.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

namespace {

constexpr const char* CCommentsHandlersUnitName = "kyxGraph_RTTI_ObjectStorage_CommentsClassHandlers";
// Property names handed to the storage are short strings.
constexpr size_t CCommentsHandlersKeyMax = 255;

// A stored count above the graph's own limit. It is a storage error like
// any other, but the comments handler does not take it for one broken
// comment: a file that asks for that much is refused as a whole.
KYX_EXCEPTION_CLASS(EkyxGraphStoredCountError, EkyxRTTI_ObjectStorageError);

// Returns a count within the limit unchanged, a negative one too, which makes the callers' loops
// run zero times. With a limit of 1000, a stored 1000 passes and 1001 raises.
int32_t CommentsStoredCountLimit(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName, int32_t ACount,
                         int32_t ALimit) {
  if (ACount <= ALimit) return ACount;
  try {
    // The storage raises the error itself, so the message carries the object name and key. The
    // catch below keeps that message and changes only the type, by which the comments loop tells a
    // refused count from one broken comment.
    AStorage->ValueErrorRaise(AObjectName, "Count",
                              "the count " + std::to_string(ACount) + " is above the limit of " +
                                  std::to_string(ALimit));
  } catch (const EkyxRTTI_ObjectStorageError& E) {
    throw EkyxGraphStoredCountError(E.Message());
  }
}

}  // namespace

namespace {

std::vector<std::string> CommentsListIgnoredProperties() { return {"Owner"}; }

}  // namespace

// --- Comments ----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraph_RTTI_ObjectStorage_GraphCommentsClassHandler) {}

std::vector<std::string> TkyxGraph_RTTI_ObjectStorage_GraphCommentsClassHandler::ObjectProperties() {
  return CommentsListIgnoredProperties();
}

void TkyxGraph_RTTI_ObjectStorage_GraphCommentsClassHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                                         TkyxRTTI_ObjectStoreDirection ADirection,
                                                                         TObject* AObject,
                                                                         const std::string& AObjectName) {
  auto* list = dynamic_cast<TkyxGraphComments*>(AObject);
  KYX_ASSERT(list != nullptr);
  int32_t count = 0;
  if (ADirection == kyxosdSave) {
    count = list->Count();
    if (count > 0) CountWrite(AStorage, list, AObjectName, count);
  } else {
    // Loading replaces the content, so comments already in the list do not mix with the stored
    // ones.
    list->Clear();
    // Checked ahead of the loop: a refused count creates no comment at all, though the earlier
    // comments are gone by then.
    count = CommentsStoredCountLimit(AStorage, AObjectName, CountRead(AStorage, list, AObjectName), CkyxGraphStoredCommentsMax);
  }
  for (int32_t i = 0; i < count; ++i) {
    const std::string objectName = AObjectName + ".GraphComment." + std::to_string(i);
    std::string classKey = objectName + ".Class";
    // Cut the same way in both directions, so that loading asks for the very key saving wrote.
    if (classKey.size() > CCommentsHandlersKeyMax) classKey.resize(CCommentsHandlersKeyMax);
    if (ADirection == kyxosdSave) {
      TkyxGraphComment* comment = list->ItemGet(i);
      // The class name is a value of the list, not of the comment, because loading needs it before
      // there is a comment to read into.
      AStorage->WriteValue(list, AObjectName, classKey, TypeInfo<std::string>(),
                           Variant(std::string(comment->ClassType()->Name())));
      // A comment that cannot be written fails the save: a file without it
      // would pass for a complete one.
      AStorage->ObjectStore(kyxosdSave, comment, objectName, "");
      continue;
    }
    const Variant stored = AStorage->ReadValue(list, AObjectName, classKey, TypeInfo<std::string>(), false);
    const std::string className = VarIsClear(stored) ? std::string() : stored.AsString();
    // A class the program does not know stops the load here; the comments
    // read so far stay.
    KYX_ASSERT(GetClass(className) != nullptr);
    TkyxGraphComment* comment = GraphStoredCommentCreate(className, list->GraphGet());
    try {
      AStorage->ObjectStore(kyxosdLoad, comment, objectName, "");
      // Appended only after its settings were read, so a half-loaded comment does not get into the
      // list. GraphID is asked for here, not earlier, so that it reflects what the load has set.
      list->Append(comment, comment->GraphID());
    } catch (const EkyxGraphStoredCountError&) {
      // This handler must stand before the general one, which would also catch the count error and
      // drop just this comment.
      delete comment;
      throw;
    } catch (const Exception&) {
      // One comment whose settings cannot be read is left out; the others
      // still load.
      delete comment;
    }
  }
}

// --- Links -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraph_RTTI_ObjectStorage_GraphLinksClassHandler) {}

std::vector<std::string> TkyxGraph_RTTI_ObjectStorage_GraphLinksClassHandler::ObjectProperties() {
  return CommentsListIgnoredProperties();
}

void TkyxGraph_RTTI_ObjectStorage_GraphLinksClassHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                                      TkyxRTTI_ObjectStoreDirection ADirection,
                                                                      TObject* AObject,
                                                                      const std::string& AObjectName) {
  auto* links = dynamic_cast<TkyxGraphComment_Links*>(AObject);
  KYX_ASSERT(links != nullptr);
  int32_t count = 0;
  if (ADirection == kyxosdSave) {
    count = links->Count();
    if (count > 0) AStorage->WriteValue(links, AObjectName, "Count", TypeInfo<int32_t>(), Variant(count));
  } else {
    links->Clear();
    const Variant stored = AStorage->ReadValue(links, AObjectName, "Count", TypeInfo<int32_t>(), false);
    // A missing count means 0 links, matching the save, which writes no count for an empty list.
    count = CommentsStoredCountLimit(AStorage, AObjectName, VarIsClear(stored) ? 0 : stored.AsInteger(),
                             CkyxGraphStoredLinksMax);
  }
  // New links are created with the owner of the block comment, reached from the list through its
  // comment. Saving creates nothing and so needs neither of them.
  TPersistent* graph = nullptr;
  if (ADirection == kyxosdLoad) {
    TkyxGraphComment_BlockFloat* block = links->CommentGet();
    KYX_ASSERT(block != nullptr);
    graph = block->Owner();
  }
  for (int32_t i = 0; i < count; ++i) {
    const std::string objectName = AObjectName + ".Link." + std::to_string(i);
    if (ADirection == kyxosdSave) {
      AStorage->ObjectStore(kyxosdSave, links->ItemGet(i), objectName, "");
      continue;
    }
    auto* link = Create<TkyxGraphComment_Link>(graph);
    try {
      // The link knows its list before its properties are read, and enters the list only once that
      // has worked.
      link->LinksSet(links);
      AStorage->ObjectStore(kyxosdLoad, link, objectName, "");
      links->Append(link);
    } catch (...) {
      // Unlike a broken comment, a broken link ends the loop. Links read before it stay in the
      // list, and the error passes to whoever started this load.
      delete link;
      throw;
    }
  }
}

// --- Registration --------------------------------------------------------------

namespace {

// May run more than once, since it is handed both to the storage's registration and to the unit
// controller. The checks keep a class from being registered twice.
void CommentsHandlersRegister() {
  TkyxRTTI_ObjectStorage_ClassHandlers* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  const TClass storage = TkyxRTTI_ObjectStorage::StaticClass();
  if (!registry->IsClassRegistered(storage, TkyxGraphComments::StaticClass()))
    registry->ClassRegister(TkyxGraphComments::StaticClass(),
                            TkyxGraph_RTTI_ObjectStorage_GraphCommentsClassHandler::StaticClass());
  if (!registry->IsClassRegistered(storage, TkyxGraphComment_Links::StaticClass()))
    registry->ClassRegister(TkyxGraphComment_Links::StaticClass(),
                            TkyxGraph_RTTI_ObjectStorage_GraphLinksClassHandler::StaticClass());
}

}  // namespace

void kyxGraph_RTTI_ObjectStorage_CommentsClassHandlers_UnitRegister() {
  // Runs now when the handler registry exists, else when it is made.
  kyxRTTI_ObjectStorage_RegistrationAdd(&CommentsHandlersRegister);
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered(CCommentsHandlersUnitName)) units->UnitRegister(CCommentsHandlersUnitName, &CommentsHandlersRegister, nullptr, 2, false);
}

}  // namespace kyx
