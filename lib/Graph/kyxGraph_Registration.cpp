/*
 * Registers the graph library's modules in one call, after those of the light library. It only
 * calls each module's own register function, so a new module of this library needs its call added
 * here.
 */
#include "lib/Graph/kyxGraph_Registration.h"

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphAxis_Constraints.h"
#include "lib/Graph/kyxGraphColorSchemes.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComment_Range.h"
#include "lib/Graph/kyxGraphData_DataSeries.h"
#include "lib/Graph/kyxGraphData_DataSeriesManager.h"
#include "lib/Graph/kyxGraphData_Transform.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Legend.h"
#include "lib/Graph/kyxGraphLayer_RangeSelection.h"
#include "lib/Graph/kyxGraph_AxisDataRanges.h"
#include "lib/Graph/kyxGraph_GraphicFormatsReg.h"
#include "lib/Graph/kyxGraph_RTTI_ObjectStorage_ClassHandlers.h"
#include "lib/Graph/kyxGraph_RTTI_ObjectStorage_CommentsClassHandlers.h"
#include "lib/Graph/kyxPlotSyncManager.h"
#include "lib/Light/kyxLight_Registration.h"

namespace kyx {

void kyxGraph_Register() {
  // Comes first, so that the light library's modules stand ahead of this library's own.
  kyxLight_Register();
  // This library's modules, in this order.
  kyxGraphComment_BlockFloat_UnitRegister();
  kyxGraphLayer_Legend_UnitRegister();
  kyxGraph_UnitRegister();
  kyxGraph_GraphicFormatsReg_UnitRegister();
  // Stored comments are created by class name, so loading a graph also relies on the modules of
  // the comment classes: the floating block registered above and the range comments further down.
  kyxGraph_RTTI_ObjectStorage_CommentsClassHandlers_UnitRegister();
  kyxGraphColorSchemes_UnitRegister();
  kyxGraphLayer_DataPoint_UnitRegister();
  kyxGraph_RTTI_ObjectStorage_ClassHandlers_UnitRegister();
  kyxGraphData_DataSeries_UnitRegister();
  kyxGraphData_Transform_UnitRegister();
  kyxGraphData_DataSeriesManager_UnitRegister();
  kyxGraphAxis_Constraints_UnitRegister();
  kyxGraphComment_Range_UnitRegister();
  kyxGraphLayer_CrossLines_UnitRegister();
  kyxGraphLayer_RangeSelection_UnitRegister();
  kyxGraph_AxisDataRanges_UnitRegister();
  kyxPlotSyncManager_UnitRegister();
}

}  // namespace kyx
