// The calibration's two descriptions of a run: the log row (the same columns
// for every run, empty where a run measured nothing, so that the rows of
// different runs line up in one log) and the report text the dialog shows
// and saves.

#include <algorithm>
#include <string>
#include <vector>

#include "app/Sources/kyxMediaServerTask_InputCalibration.h"
#include "app/Sources/kyxMediaServerTask_Delays.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByETC.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByMLS.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByRMS.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration_DelayAndVolumeControlMode.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration_OutputVolumeSelect.h"
#include "app/Sources/kyxMeasurement_InputSensitivity.h"
#include "app/Sources/kyxMeasurement_InputSensitivity_Scaling.h"
#include "app/Sources/kyxMeasurement_TransferFunction.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxValueListBuilder.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/kyxMediaStreamDelayCalculator.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

namespace {

// 1024 × 1024, so the MB figures of the report are binary. Being a double, it also turns each
// division of a memory size into a floating-point one, which the %.2f slots of the summary line
// need.
constexpr double CInputCalibrationLogBytesPerMB = 1048576.0;

// The time both streams' timings count from: the earlier of the two starts.
double InputCalibrationLogTimingBase__sec(const TkyxMediaStreamTimingData* AInput,
                                          const TkyxMediaStreamTimingData* AOutput) {
  // With the earlier start as the zero, neither start offset can be negative: starts at 12.500 and
  // 12.530 sec give the base 12.500 and the offsets 0 and 0.030 sec.
  return std::min(AInput->TimestampStarted__sec(), AOutput->TimestampStarted__sec());
}

// The statement a failed run failed on: the first of the Failed statements
// that end the list once the Cancelled ones after them are left out. A
// failing stage stops the task, and the stop cancels every stage still
// waiting, so the list of a failed run ends Failed, Cancelled, Cancelled...
TkyxMediaServerTask_Statement* InputCalibrationLogFailedOn(const TkyxMediaServerTask_RTA::_tStatements* AStatements) {
  using TStatement = TkyxMediaServerTask_Statement;
  // An empty list starts at -1, so both loops are skipped and the result is null.
  int32_t i = AStatements->Count() - 1;
  while (i >= 0 && AStatements->ItemGet(i)->IsState(TStatement::mstssCancelled)) --i;
  TStatement* result = nullptr;
  // Walks backwards and overwrites the result on each Failed, so the earliest of an unbroken group
  // wins: for Done, Failed, Failed, Cancelled it is index 1. A list that ends in any other state,
  // such as Ready or Running, leaves the result null.
  for (; i >= 0 && AStatements->ItemGet(i)->IsState(TStatement::mstssFailed); --i) result = AStatements->ItemGet(i);
  return result;
}

}  // namespace

// --- Log row -------------------------------------------------------------------------

void TkyxMediaServerTask_InputCalibration::LogDataAddAll(const IRef<IkyxValueListBuilder>& ALogger) {
  ALogger->Add("Started", FormatDateTime("HH:NN:SS.zzz", TimeStartedGet()));
  LogDataAddDetails(ALogger);
  LogDataAddStatus(ALogger);
}

// The order of the calls here is the order of the columns, and each group is added whether or not
// its activity was made. Skipping a group for a missing activity would shift the columns behind it
// and break the alignment between runs.
void TkyxMediaServerTask_InputCalibration::LogDataAddDetails(const IRef<IkyxValueListBuilder>& ALogger) {
  TkyxMediaStreamDelayCalculator* calculator = msdcDelaysGet()->CalculatorGet();
  const TkyxMediaStreamTimingData* input = calculator->InputStarted();
  const TkyxMediaStreamTimingData* output = calculator->OutputStarted();
  const double base__sec = InputCalibrationLogTimingBase__sec(input, output);

  // One id stands for both streams when they agree; otherwise the output's comes first, as in "A @
  // B" for output A and input B.
  std::string algorithm = output->AlgorithmId();
  if (input->AlgorithmId() != output->AlgorithmId()) algorithm += " @ " + input->AlgorithmId();
  ALogger->Add("T.AlgId", algorithm);
  // The flag is false only when both ids are empty, because two differing ids add at least the " @
  // " to the text. The base then has no timing behind it.
  ALogger->AddFloat("T.Base, sec", "#####.000", base__sec, !algorithm.empty());
  // Both streams get the same base, so their TS columns can be compared with each other directly.
  LogDataAddTiming(ALogger, "T.In.", input, base__sec);
  LogDataAddTiming(ALogger, "T.Out.", output, base__sec);
  ALogger->AddFloat("D.Min, ms", "###.000", DelayMin__msGet(), true);

  TkyxMeasurement_DelayAndVolumeControlMode::LogAddOf(FDelayAndVolumeControlMode, ALogger->UsePrefix("DVCM."));
  // Called through the class because the activity may be null: it then adds its seven columns
  // empty, as it also does while its first step has no measurement yet.
  TkyxMeasurement_OutputVolumeSelect::LogAddOf(FOutputVolumeSelect, ALogger->UsePrefix("OVS."));
  TkyxMeasurement_InputSensitivitySelect::LogAddOf(FInputSensitivitySelect, ALogger->UsePrefix("ISS."));
  // The scaling writes no columns, and an absent one has none to write.
  if (FScaling != nullptr) FScaling->LogAdd(ALogger->UsePrefix("Levels."));
  TkyxMeasurement_CustomDelay::LogAddOf(FDelayElectricalDefault, ALogger->UsePrefix("Delay."));
  // This task never makes the energy-time-curve activity; its group stays
  // so that the row keeps the layout of the other delay logs.
  TkyxMeasurement_CustomDelay::LogAddOf(FDelayElectricalDefault_Chirp, ALogger->UsePrefix("DelayByETC."));
  TkyxMeasurement_TransferFunction::LogAddOf(FTransferFunction_ZUQ, ALogger->UsePrefix("ZUQ."));
  TkyxMeasurement_TransferFunction::LogAddOf(FTransferFunction_SineSweep, ALogger->UsePrefix("SineSweep."));
}

void TkyxMediaServerTask_InputCalibration::LogDataAddStatus(const IRef<IkyxValueListBuilder>& ALogger) {
  ALogger->Add("Status", EnumNameGet(TypeInfo<_tStatusCode>(), static_cast<int64_t>(StatusCodeGet())));
  // The search returns null for a run that did not end in a failure, so the name is taken through
  // the static helper and not by a member call on the result.
  ALogger->Add("FailedOn",
               TkyxMediaServerTask_Statement::DisplayNameGetSafe(InputCalibrationLogFailedOn(StatementsGet()), ""));
}

// Both branches must write the same nine columns in the same order. A column added, renamed or
// moved in one has to be changed in the other too, or rows with and without a timing no longer
// line up.
void TkyxMediaServerTask_InputCalibration::LogDataAddTiming(const IRef<IkyxValueListBuilder>& ALogger,
                                                            const std::string& APrefix,
                                                            const TkyxMediaStreamTimingData* ATiming,
                                                            double ATimeBase__sec) {
  const IRef<IkyxValueListBuilder> logger = ALogger->UsePrefix(APrefix);
  // An empty algorithm id marks a stream without a computed timing; its figures are not read then.
  if (ATiming->AlgorithmId().empty()) {
    logger->AddEmpty({"FS(act)", "dU, ms", "..Min, ms", "..Max, ms", "..±, ms", "R_squared, p%", "TS(0), sec",
                       "TS(f), sec", "TS(f), Kpos"});
    return;
  }
  logger->AddFloat("FS(act)", "######.0", ATiming->SampleRateActual__Hz(), true);
  logger->AddFloat("dU, ms", "##.0", ATiming->Stats_UpdateInterval_Average__ms(), true);
  logger->AddFloat("..Min, ms", "##.0", ATiming->Stats_UpdateInterval_Min__ms(), true);
  logger->AddFloat("..Max, ms", "##.0", ATiming->Stats_UpdateInterval_Max__ms(), true);
  logger->AddFloat("..±, ms", "#.00", ATiming->Stats_UpdateInterval_Deviation_p99_7__ms(), true);
  logger->AddFloat("R_squared, p%", "#.00000", ATiming->R_squared(), true);
  // The stream that started first shows 0 here, the other one its lag behind it.
  logger->AddFloat("TS(0), sec", "##.000000", ATiming->TimestampStarted__sec() - ATimeBase__sec, true);
  logger->AddFloat("TS(f), sec", "##.000000", ATiming->TimestampFirst_sec() - ATimeBase__sec, true);
  // In thousands of positions: 48500 is logged as 48.500.
  logger->AddFloat("TS(f), Kpos", "####.000", ATiming->PosFirst() / 1000, true);
}

// --- Report text ---------------------------------------------------------------------

std::string TkyxMediaServerTask_InputCalibration::StatusDescriptionGet() {
  // Building this text also has an effect: StatementStatusTextGet stores the details of a running
  // statement in FStatementsLog and uses them again once it has finished. How recent those details
  // are depends on how often this method was called during the run. The list starts at the current
  // statement, so with 3 of 5 done it begins at index 3 and the waiting one at index 4 is left
  // out; with all 5 done the limit Count() - 1 keeps the index at 4.
  _tStatements* statements = StatementsGet();
  std::string log;
  // Newest first: from the current statement back to the first.
  for (int32_t i = std::min(statements->Count_Done(), statements->Count() - 1); i >= 0; --i) {
    TkyxMediaServerTask_Statement* statement = statements->ItemGet(i);
    // The first pass meets an empty log, so the list opens with a line break. That break puts the
    // first heading on a line of its own below the summary, which ends in " - ".
    log = Format("%s\r\n-- %s\r\n  %s", {log, statement->DisplayName(), StatementStatusTextGet(statement)});
  }

  TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
  // The list collected so far goes in as the last argument, which places the summary in front of
  // it.
  log = Format(
      "{Pk: %.3f; V: %.3f; D.min, ms: %.3f (± %.3f); RT.Mem S | qA | qS | B, MB: %.2f | %.2f | %.2f | %.2f} - %s",
      {PeakAbsGet(), StimulusGet()->VolumeGet(), DelayMin__msGet(),
       TkyxMeasurement_DelayAndVolumeControlMode::Delay_99_7p_Deviation__msGetOf(FDelayAndVolumeControlMode) * 1000,
       processor->MemSize_RT_StateGet() / CInputCalibrationLogBytesPerMB,
       processor->MemSize_RT_QueueAGet() / CInputCalibrationLogBytesPerMB,
       processor->MemSize_RT_QueueSGet() / CInputCalibrationLogBytesPerMB,
       processor->MemSize_BuffersGet() / CInputCalibrationLogBytesPerMB, log});

  TkyxMediaStreamDelayCalculator* calculator = msdcDelaysGet()->CalculatorGet();
  const double base__sec = InputCalibrationLogTimingBase__sec(calculator->InputStarted(), calculator->OutputStarted());
  std::string text = "-- started " + FormatDateTime("DD/MM hh:nn:ss", TimeStartedGet()) + " --\r\n" +
                     "-- timing --\r\n" + TimingTextGet("  Input", calculator->InputStarted(), base__sec) + "\r\n" +
                     TimingTextGet("  Output", calculator->OutputStarted(), base__sec) + "\r\n" + "-- log --\r\n" +
                     log;
  // The profiler figures are added only once the run has stopped; a report taken during the run
  // ends with the statements.
  if (!IsRunningGet()) text += "\r\n-- profiling --\r\n" + processor->ProfilersStatsGet();
  return text;
}

std::string TkyxMediaServerTask_InputCalibration::TimingTextGet(const std::string& AName,
                                                                const TkyxMediaStreamTimingData* ATiming,
                                                                double ATimeBase__sec) {
  std::string text = AName + ": ";
  // Tested before the id, so during a run the line stays pending until the delays are ready, even
  // if this stream already has an id. A run that stopped before that falls through to the next
  // test and shows the bare name if there is no id.
  if (IsRunningGet() && !msdcDelaysGet()->IsReady()) return text + "(pending...) ";
  if (ATiming->AlgorithmId().empty()) return text;
  const double started__sec = ATiming->TimestampStarted__sec();
  // Two different zeros are used: started_ms counts from the common base, ts_ms from the stream's
  // own start. With base 10.00, start 10.02, first 10.05, mean 11.05 and last 12.05 sec,
  // started_ms is 20 and ts_ms reads 30 to 2030 (1030; 2000), the last number being the span from
  // first to last.
  return text + Format("%s; R^2: %.4f%%; fs: %.1f (%.1f); started_ms: %.3f; stats, pos: %.1f to %.1f (%.2f); "
                       "ts_ms: %.3f to %.3f (%.3f; %.3f)",
                       {ATiming->AlgorithmId(), ATiming->R_squared() * 100, ATiming->SampleRateOriginal__Hz(),
                        ATiming->SampleRateActual__Hz(), (started__sec - ATimeBase__sec) * 1000, ATiming->PosFirst(),
                        ATiming->PosLast(), ATiming->PosMean(), (ATiming->TimestampFirst_sec() - started__sec) * 1000,
                        (ATiming->TimestampLast_sec() - started__sec) * 1000,
                        (ATiming->TimestampMean_sec() - started__sec) * 1000,
                        (ATiming->TimestampLast_sec() - ATiming->TimestampFirst_sec()) * 1000});
}

std::string TkyxMediaServerTask_InputCalibration::StatementStatusTextGet(TkyxMediaServerTask_Statement* AStatement) {
  using TStatement = TkyxMediaServerTask_Statement;
  std::string text;
  std::string details;
  if (AStatement->IsState(TStatement::mstssReady)) {
    text = "pending";
  } else if (AStatement->IsState(TStatement::mstssDone)) {
    text = " .. done";
  } else if (AStatement->IsState(TStatement::mstssFailed)) {
    text = " .! failed";
  } else if (AStatement->IsState(TStatement::mstssRunning)) {
    text = " .. ";
    details = StatementDetailsGet(AStatement);
  } else {
    // Reached by a state not tested above, such as Cancelled; it gets no details.
    text = "??";
  }

  // A finished statement shows what was last seen while it ran: its
  // activity may since have been finished and say less.
  const int32_t index = StatementIndexOf(AStatement);
  // A statement without a slot in the log still shows live details while it runs, but none after
  // it has finished.
  if (index >= 0 && index < static_cast<int32_t>(FStatementsLog.size())) {
    // A reference, so that the assignment below changes the stored entry and not a copy.
    std::string& entry = FStatementsLog[index];
    if (AStatement->IsState(TStatement::mstssDone) || AStatement->IsState(TStatement::mstssFailed)) {
      // An empty entry means that no details were seen during the run, for instance because no
      // report was asked for; the activity is then asked now, and the answer is not stored.
      details = entry.empty() ? StatementDetailsGet(AStatement) : entry;
    } else if (AStatement->IsState(TStatement::mstssRunning)) {
      // Each report replaces the entry, so what remains is the state at the last report before the
      // end.
      entry = details;
    }
  }
  if (!details.empty()) text += "\r\n" + details;
  return text;
}

// The details come from the activity that belongs to the statement's index. The static form is
// used throughout, since an activity's pointer may be null while its statement is listed.
std::string TkyxMediaServerTask_InputCalibration::StatementDetailsGet(TkyxMediaServerTask_Statement* AStatement) {
  switch (StatementIndexOf(AStatement)) {
    case siDelayAndVolumeControlMode: return TkyxMeasurement_TaskActivity::LogDetailsGetOf(FDelayAndVolumeControlMode);
    case siOutputVolumeSelect: return TkyxMeasurement_TaskActivity::LogDetailsGetOf(FOutputVolumeSelect);
    case siInputSensitivitySelect: return TkyxMeasurement_TaskActivity::LogDetailsGetOf(FInputSensitivitySelect);
    case siScaling: return TkyxMeasurement_TaskActivity::LogDetailsGetOf(FScaling);
    case siDelayElectricalDefault: return TkyxMeasurement_TaskActivity::LogDetailsGetOf(FDelayElectricalDefault);
    case siDelayElectricalDefault_SquareWaveMLS:
      return TkyxMeasurement_TaskActivity::LogDetailsGetOf(FDelayElectricalDefault_SquareWaveMLS);
    case siZUQ:
    case siSineSweep: {
      // Both transfer function stages show the delay factors on a line above their own details;
      // without factors the line break is dropped too, so no blank line appears.
      std::string details = DelayFactorsTextGet();
      if (!details.empty()) details += "\r\n";
      return details + TkyxMeasurement_TaskActivity::LogDetailsGetOf(TransferFunctionGet(AStatement));
    }
    default: return {};
  }
}

std::string TkyxMediaServerTask_InputCalibration::DelayFactorsTextGet() {
  std::vector<std::string> parts;
  // Adds a factor only while it is active. AFormat needs exactly two floating-point slots: the
  // factor's duration, then the last scheduled one.
  const auto factorAdd = [&](const char* AFormat, TkyxMediaStreamDelayFactor_Manual* AFactor) {
    if (TkyxMediaStreamDelayCustomFactor::ActiveGetC(AFactor))
      parts.push_back(Format(AFormat, {AFactor->Duration__msGet(), msdfDurationLastScheduled__msGet(AFactor)}));
  };
  factorAdd("D{cal}: %.2f/%.2f", msdfCalibrationGet());
  factorAdd("D{x-corr}: %.2f/%.2f", msdfXCorrGet());

  // Only the correlation of the current input channel is reported.
  const _tXCorr* xcorr = XCorrGet(InputChannelGet());
  if (xcorr->IsActive()) {
    const _tDelay& delay = xcorr->Delay();
    const _tDelay& full = xcorr->DelayFullRange();
    const std::string part =
        delay.IsEqualTo(full)
            ? Format("XCorr: %d (%.2f%%))", {delay.Samples, delay.Ratio__percents})
            : Format("XCorr: %d/%d (%.2f%%/%.2f%%))",
                     {delay.Samples, full.Samples, delay.Ratio__percents, full.Ratio__percents});
    // The threshold follows the ratios it belongs to, whether one delay or the delay and its
    // full-range counterpart were printed.
    parts.push_back(Format("%s; TH: %.2f%%", {part, xcorr->RatioThreshold__percents()}));
  }
  // With nothing active the result is empty, which StatementDetailsGet tests for. With both
  // factors active it reads like "D{cal}: 1.25/1.25; D{x-corr}: 0.50/0.50".
  return StringsJoin(parts, "; ");
}

}  // namespace kyx
