#pragma once
// The image formats a graph can be saved in: the table "Graph File
// Extentions" of the registered-classes registry, whose kinds are file
// extensions without the dot (letter case ignored) and whose classes are
// graphic classes of the platform (platform/rtl/Picture.h). The module's
// start-up fills it; TkyxGraph::Save (this module's source) looks the class
// of a file's extension up there.
//
//   TClass c = TkyxRegisteredClassesCollection::Instance()
//                  ->Force(CkyxGraphFileExtentions)->ClassGet("PNG");   // TPngImage
//   graph->Save("/tmp/graph.png");
//
// User-interface thread only.

namespace kyx {

// "Graph File Extentions"
extern const char* const CkyxGraphFileExtentions;

// Registers the module "kyxGraph_GraphicFormatsReg", whose start-up
// registers "jpg" and "jpeg" (TJPEGImage), "png" (TPngImage), "gif"
// (TGIFImage) and "bmp" (TBitmap) in that order, with no item object.
void kyxGraph_GraphicFormatsReg_UnitRegister();

}  // namespace kyx
