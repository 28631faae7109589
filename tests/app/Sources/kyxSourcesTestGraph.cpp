#include "tests/app/Sources/kyxSourcesTestGraph.h"

#include <cstdlib>
#include <string>

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphData_DataSeriesManager.h"
#include "lib/Graph/kyxGraph_Registration.h"
#include "platform/qt/QtApplication.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Clipboard.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Icons.h"
#include "platform/rtl/Keyboard.h"
#include "platform/rtl/Picture.h"
#include "platform/rtl/Printers.h"
#include "platform/rtl/Prompt.h"
#include "platform/rtl/Screen.h"
#include "platform/rtl/ServiceSlot.h"
#include "platform/rtl/Threads.h"
#include "tests/app/Sources/ModuleTestRegistration.h"

namespace kyx {

namespace {

// The Qt services a graph draws and measures through, kept aside while no
// graph fixture lives.
struct TSourcesTestQtServices {
  IRef<IGraphicsService> Graphics;
  IRef<IScreenService> Screen;
  IRef<IControlService> Controls;
  IRef<IIconService> Icons;
  IRef<IImageCodecService> ImageCodecs;
};

// Puts back into ASlot what it held before the Qt application came; the
// Qt service it held is returned.
template <class I>
IRef<I> SourcesTestServiceRestore(TServiceSlot<I>& ASlot, const IRef<I>& APrevious) {
  return ASlot.Exchange(IRef<I>(APrevious));
}

// The start-up of one registered module (the test program runs no unit
// initialisation of its own); it tolerates running again.
void SourcesTestGraphModuleStart(const std::string& AName) {
  const TkyxUnitEntry* entry = ModuleTestEntryFind(AName);
  if (entry == nullptr || !entry->InitializeProc()) throw Exception("No start of module " + AName);
  entry->InitializeProc()();
}

const TSourcesTestQtServices& SourcesTestQtServicesGet() {
  KYX_ASSERT(IsMainThread());
  // The application stays to the end of the program (a QApplication torn
  // down after Qt's own statics is not safe); the pointer keeps it reachable.
  static TQtApplication* application = nullptr;
  static TSourcesTestQtServices services;
  if (application != nullptr) return services;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "kyx-sources-test";
  static char* argv[] = {name, nullptr};
  const IRef<IPromptService> prompt = PromptServiceSlot.Get();
  const IRef<IClockService> clock = ClockServiceSlot.Get();
  const IRef<IKeyboardStateService> keyboard = KeyboardStateServiceSlot.Get();
  const IRef<IClipboardService> clipboard = ClipboardServiceSlot.Get();
  const IRef<IIconService> icons = IconServiceSlot.Get();
  const IRef<IGraphicsService> graphics = GraphicsServiceSlot.Get();
  const IRef<IScreenService> screen = ScreenServiceSlot.Get();
  const IRef<IControlService> controls = ControlServiceSlot.Get();
  const IRef<IImageCodecService> imageCodecs = ImageCodecServiceSlot.Get();
  const IRef<IPrinterService> printers = PrinterServiceSlot.Get();
  application = new TQtApplication(argc, argv);
  // The tests that run later in this program keep the services they had.
  SourcesTestServiceRestore(PromptServiceSlot, prompt);
  SourcesTestServiceRestore(ClockServiceSlot, clock);
  SourcesTestServiceRestore(KeyboardStateServiceSlot, keyboard);
  SourcesTestServiceRestore(ClipboardServiceSlot, clipboard);
  SourcesTestServiceRestore(PrinterServiceSlot, printers);
  services.Icons = SourcesTestServiceRestore(IconServiceSlot, icons);
  services.Graphics = SourcesTestServiceRestore(GraphicsServiceSlot, graphics);
  services.Screen = SourcesTestServiceRestore(ScreenServiceSlot, screen);
  services.Controls = SourcesTestServiceRestore(ControlServiceSlot, controls);
  services.ImageCodecs = SourcesTestServiceRestore(ImageCodecServiceSlot, imageCodecs);
  kyxGraph_Register();
  // The curve kinds ("Line", ...) and the "DataSeries" source.
  SourcesTestGraphModuleStart("kyxGraphLayer_DataPoint");
  SourcesTestGraphModuleStart("kyxGraphData_DataSeries");
  return services;
}

constexpr int32_t CSourcesTestGraphWidth = 640;
constexpr int32_t CSourcesTestGraphHeight = 480;

}  // namespace

void SourcesTestGraphApplicationEnsure() { SourcesTestQtServicesGet(); }

struct TkyxSourcesTestGraph::TServices {
  explicit TServices(const TSourcesTestQtServices& AQt)
      : Graphics(GraphicsServiceSlot, AQt.Graphics),
        Screen(ScreenServiceSlot, AQt.Screen),
        Controls(ControlServiceSlot, AQt.Controls),
        Icons(IconServiceSlot, AQt.Icons),
        ImageCodecs(ImageCodecServiceSlot, AQt.ImageCodecs) {}
  TServiceScope<IGraphicsService> Graphics;
  TServiceScope<IScreenService> Screen;
  TServiceScope<IControlService> Controls;
  TServiceScope<IIconService> Icons;
  TServiceScope<IImageCodecService> ImageCodecs;
};

TkyxSourcesTestGraph::TkyxSourcesTestGraph()
    : FServices(std::make_unique<TServices>(SourcesTestQtServicesGet())) {
  Graph = GraphAdd();
  Manager = Create<TkyxGraphDataSource_DataSeriesManager>(static_cast<TComponent*>(nullptr));
}

TkyxSourcesTestGraph::~TkyxSourcesTestGraph() {
  delete Manager;
  for (auto it = FGraphs.rbegin(); it != FGraphs.rend(); ++it) delete *it;
  FServices.reset();
}

TkyxGraph* TkyxSourcesTestGraph::GraphAdd() {
  FGraphs.push_back(nullptr);
  TkyxGraph*& graph = FGraphs.back();
  graph = Create<TkyxGraph>(static_cast<TComponent*>(nullptr));
  graph->SetBounds(0, 0, CSourcesTestGraphWidth, CSourcesTestGraphHeight);
  return graph;
}

}  // namespace kyx
