/*
 * Supplies the graph's save-as-image function together with the table that decides which file
 * extensions it accepts. The start-up routine fills the table with graphic classes, and Save picks
 * its class from there, so start-up must have run before a graph can be saved. Save then paints
 * the graph into a bitmap, hands the bitmap to a new object of that class and lets that object
 * write the file.
 */
#include "lib/Graph/kyxGraph_GraphicFormatsReg.h"

#include <memory>
#include <utility>

#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Picture.h"

namespace kyx {

const char* const CkyxGraphFileExtentions = "Graph File Extentions";

void TkyxGraph::Save(const std::string& AFileName) {
  std::string folder, name, extension;
  PathSplitExt(AFileName, folder, name, extension);
  // An unknown extension raises here, before anything changed.
  const TClass imageClass = TkyxRegisteredClassesCollection::Instance()
                                ->Force(CkyxGraphFileExtentions)
                                ->ClassGet(FileExtNoDotGet(extension));

  // The cleared selection is not put back afterwards, unlike the cross lines.
  if (TkyxGraphSelection* selection = SelectionExisting()) selection->Clear();
  // The image shows no cross lines; they come back as they were also when
  // painting or writing fails.
  TkyxGraphLayer_CrossLines* crossLines = CrossLines();
  struct TVisibleRestore {
    TkyxGraphLayer_CrossLines* Layer;
    bool Visible;
    ~TVisibleRestore() { Layer->VisibleSet(Visible); }
  } crossLinesRestore{crossLines, crossLines->Visible()};
  // The restoring object above must exist before this line, since it records the visibility that
  // this line changes.
  crossLines->VisibleSet(false);

  std::unique_ptr<TBitmap> bitmap(Create<TBitmap>());
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(Width(), Height());
  if (HandleAllocated())
    PaintTo(*bitmap->Canvas(), 0, 0);  // a copy: the bitmap's clip rectangle and resolution
  else
    PaintTo_(*bitmap->Canvas());

  std::unique_ptr<TObject> object(imageClass->Create());
  auto* image = dynamic_cast<TGraphic*>(object.get());
  // The table holds plain classes, so an entry that is not a graphic class is caught only here.
  KYX_ASSERT(image != nullptr);
  image->Assign(bitmap.get());
  image->SaveToFile(AFileName);
}

// --- Registration -------------------------------------------------------------------

namespace {

constexpr const char* CGraphicFormatsRegUnitName = "kyxGraph_GraphicFormatsReg";

void GraphicFormatsReg_Initialize() {
  TkyxRegisteredClasses* table = TkyxRegisteredClassesCollection::Instance()->Force(CkyxGraphFileExtentions);
  const std::pair<const char*, TClass> formats[] = {
      {"jpg", TJPEGImage::StaticClass()}, {"jpeg", TJPEGImage::StaticClass()}, {"png", TPngImage::StaticClass()},
      {"gif", TGIFImage::StaticClass()},  {"bmp", TBitmap::StaticClass()},
  };
  // A kind that is already registered keeps its class, so an earlier registration of "png", for
  // example, wins over this one.
  for (const auto& [kind, imageClass] : formats)
    if (!table->IsClassRegistered(kind)) table->ClassRegister(kind, imageClass, nullptr);
}

}  // namespace

void kyxGraph_GraphicFormatsReg_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The check lets this function be called repeatedly while the unit is registered once.
  if (!units->IsUnitRegistered(CGraphicFormatsRegUnitName))
    units->UnitRegister(CGraphicFormatsRegUnitName, &GraphicFormatsReg_Initialize, nullptr, 2, false);
}

}  // namespace kyx
