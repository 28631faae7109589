/*
 * Checks media stream connections and the stream processor wrapper against recording fakes. The
 * fakes append each logged call to a shared TLog and return preset results, so a test can compare
 * the exact order of calls and see whether arguments and HRESULTs pass unchanged. The connection
 * tests go from adapters to sink chains to StreamConnectionsPreprocess, which combines both. The
 * wrapper tests attach a processor with Initialize, talk to the context proxy it received, and
 * detach it with Finalize; that order is itself checked. Raw pointers to fakes are only borrowed,
 * so an IRef or an owning object must keep each fake alive while its pointer is used.
 */
#include "lib/MediaServer/kyxMediaServerCore_Connections.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "platform/rtl/ComObj.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using TLog = std::vector<std::string>;

// The message of the exception that AAction raises, of the class E.
template <class E, class F>
std::string ConnectionsMessageOf(F&& AAction) {
  // Only exceptions of class E are caught here. One of another class leaves the function and is
  // reported by GoogleTest as a failure of the running test.
  try {
    AAction();
  } catch (const E& e) {
    return e.Message();
  }
  // This text contains neither of the fragments that ExpectAssertion looks for, so an action that
  // raises nothing fails both of its expectations.
  return "(nothing raised)";
}

// An internal consistency check of this module failed.
template <class F>
void ExpectAssertion(F&& AAction) {
  // The action runs exactly once. Both the general assertion text and the module path are
  // required, so an assertion raised in some other module does not satisfy the check.
  std::string message = ConnectionsMessageOf<EAssertionFailed>(std::forward<F>(AAction));
  EXPECT_NE(message.find("Assertion failure"), std::string::npos) << message;
  EXPECT_NE(message.find("MediaServer/kyxMediaServerCore"), std::string::npos) << message;
}

// --- Fake connections ----------------------------------------------------------------

// A connection that records each call as "<name>.<operation> <arguments>"
// when it has a log, and counts calls either way (counting allocates
// nothing, for the data-path test).
template <class... TIntfs>
class TFakeConnectionT : public TInterfacedObject, public TIntfs... {
public:
  // The log is borrowed, not owned: it must outlive the fake. In the tests it is therefore
  // declared before the references that keep the fake alive.
  TFakeConnectionT(std::string AName, TLog* ALog) : FName(std::move(AName)), FLog(ALog) {}

  std::string FriendlyNameGet() override {
    Record("FriendlyNameGet");
    return FName;
  }
  void BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount) override {
    Record("BuffersInitializedNotify", std::to_string(ATotalSizeInBytes) + "," + std::to_string(APartCount));
  }
  void Reset(TkyxMediaStreamConnectionState AStateFrom, TkyxMediaStreamConnectionState AStateTo,
             const IRef<IkyxMediaFormat>& ABufferFormatDefault) override {
    Record("Reset", std::to_string(AStateFrom) + "," + std::to_string(AStateTo));
    // The format is kept as a bare pointer without a reference. It serves for comparing identities
    // and must not be dereferenced, since the caller may have released the format by then.
    LastFormat = ABufferFormatDefault.get();
  }
  void SampleRateChanged(uint32_t ASampleRateNew) override {
    Record("SampleRateChanged", std::to_string(ASampleRateNew));
  }
  // Of the second version and of both first versions (not in a plain
  // connection, hence no override).
  HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>& ABufferFormat) {
    // Where the interface declares this function as virtual, the equal signature makes it an
    // override without the keyword. A changed parameter list would not be reported as a failed
    // override here, only by the class staying abstract or the calls not arriving.
    Record("StreamFormatDefaultSet");
    LastFormat = ABufferFormat.get();
    return FormatResult;
  }

  // Preset results: FormatResult is returned by StreamFormatDefaultSet, DataResult by Read and
  // Write of the derived fakes. Tests set them to unusual codes to prove that the code under test
  // hands them on.
  HRESULT FormatResult = S_OK;
  HRESULT DataResult = S_OK;
  int Calls = 0;
  IkyxMediaFormat* LastFormat = nullptr;
  const void* LastBuffer = nullptr;

protected:
  // The operation comes as a plain character pointer and the default argument is an empty string,
  // so Record("Write") without a log builds no text on the heap. Operations with arguments convert
  // their numbers to strings before they get here, log or not.
  void Record(const char* AOperation, const std::string& AArguments = {}) {
    // Counted before the log is looked at, so that tests without a log can still prove that a
    // connection was not called.
    ++Calls;
    if (FLog != nullptr) FLog->push_back(FName + "." + AOperation + (AArguments.empty() ? "" : " " + AArguments));
  }

  std::string FName;
  TLog* FLog;
};

// Keeps the header pointer itself rather than a copy of its contents, so tests can tell whether a
// caller passed the original header on. The pointer is valid only as long as the header of the
// test.
class TFakeSink2 : public TFakeConnectionT<IkyxMediaStreamSink2> {
public:
  using TFakeConnectionT::TFakeConnectionT;
  HRESULT Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) override {
    Record("Write");
    LastHeader = APHeader;
    LastBuffer = ABuffer;
    return DataResult;
  }
  const TkyxMediaStreamChunkHeader* LastHeader = nullptr;
};

// The first version gets format and size as separate arguments and has no parameter for a
// position. The recorded values show how an adapter unpacks a chunk header into them.
class TFakeSink1 : public TFakeConnectionT<IkyxMediaStreamSink> {
public:
  using TFakeConnectionT::TFakeConnectionT;
  HRESULT Write(const void* ABuffer, const IRef<IkyxMediaFormat>& ABufferFormat, size_t ASizeInBytes) override {
    Record("Write");
    LastBuffer = ABuffer;
    LastFormat = ABufferFormat.get();
    LastSize = ASizeInBytes;
    return DataResult;
  }
  size_t LastSize = 0;
};

class TFakeSource2 : public TFakeConnectionT<IkyxMediaStreamSource2> {
public:
  using TFakeConnectionT::TFakeConnectionT;
  bool HasData() override {
    Record("HasData");
    return Data;
  }
  HRESULT Read(const TkyxMediaStreamChunkHeader* APHeader, void* ABuffer, size_t& ABytesRead) override {
    Record("Read");
    LastHeader = APHeader;
    LastBuffer = ABuffer;
    // The byte count is set whatever DataResult says, so a test can combine a count with a special
    // code, for instance 24 bytes with S_FALSE.
    ABytesRead = BytesRead;
    return DataResult;
  }
  bool Data = true;
  size_t BytesRead = 0;
  const TkyxMediaStreamChunkHeader* LastHeader = nullptr;
};

// Takes the format and the size separately instead of a header, as TFakeSink1 does, and reports
// the preset BytesRead independently of the requested size.
class TFakeSource1 : public TFakeConnectionT<IkyxMediaStreamSource> {
public:
  using TFakeConnectionT::TFakeConnectionT;
  bool HasData() override {
    Record("HasData");
    return Data;
  }
  HRESULT Read(void* ABuffer, const IRef<IkyxMediaFormat>& ABufferFormat, size_t ASizeInBytes,
               size_t& ABytesRead) override {
    Record("Read");
    LastBuffer = ABuffer;
    LastFormat = ABufferFormat.get();
    LastSize = ASizeInBytes;
    ABytesRead = BytesRead;
    return DataResult;
  }
  bool Data = true;
  size_t BytesRead = 0;
  size_t LastSize = 0;
};

// One connection that is a source and a sink.
class TFakeSourceSink2 : public TFakeConnectionT<IkyxMediaStreamSource2, IkyxMediaStreamSink2> {
public:
  using TFakeConnectionT::TFakeConnectionT;
  // Not recorded, unlike HasData of the other sources; Read and Write are.
  bool HasData() override { return true; }
  HRESULT Read(const TkyxMediaStreamChunkHeader*, void*, size_t& ABytesRead) override {
    Record("Read");
    ABytesRead = 0;
    return S_OK;
  }
  HRESULT Write(const TkyxMediaStreamChunkHeader*, const void*) override {
    Record("Write");
    return S_OK;
  }
};

using TFakeConnection = TFakeConnectionT<IkyxMediaStreamConnection>;

// The new object belongs to the returned reference. AObject receives the concrete class, which a
// test needs for presets and recorded values, but it does not keep the object alive: if the
// reference is dropped and nobody else holds one, the pointer dangles.
template <class T>
IRef<T> Fake(const char* AName, TLog* ALog, T** AObject = nullptr) {
  T* object = new T(AName, ALog);
  if (AObject != nullptr) *AObject = object;
  return IRef<T>(object);
}

// Casts across to the connection interface at run time, because the fakes reach it through
// different interfaces. The result holds a reference of its own, so the argument may come from a
// temporary that ends with the same statement.
IRef<IkyxMediaStreamConnection> Conn(IInterface* AObject) {
  return IRef<IkyxMediaStreamConnection>(dynamic_cast<IkyxMediaStreamConnection*>(AObject));
}

IRef<IkyxMediaFormat> FormatStereo() { return TkyxMediaFormat_WaveData_PCM_Int::CoCreate(2, 32, 24, 0x3); }

// --- Adapters ------------------------------------------------------------------------

TEST(kyxMediaStreamConnectionAdapters, SinkAdapterForwardsEveryOperationAndDropsThePosition) {
  TLog log;
  TFakeSink1* sink1;
  IRef<IkyxMediaStreamSink> ref = Fake<TFakeSink1>("v1", &log, &sink1);
  IRef<IkyxMediaStreamSink2> adapter = TkyxMediaStreamSink_Adapter::CoCreate(ref);
  IRef<IkyxMediaFormat> format = FormatStereo();
  // The adapter does not expose the first version of the interface, so a query cannot lead a
  // caller around it to the old Write.
  EXPECT_FALSE(adapter.As<IkyxMediaStreamSink>());

  EXPECT_EQ(adapter->FriendlyNameGet(), "v1");
  adapter->BuffersInitializedNotify(7680, 4);
  adapter->Reset(kyxmscsStopped, kyxmscsPaused, format);
  adapter->SampleRateChanged(44100);
  // S_FALSE is a success code other than S_OK. An adapter that reduced results to plain success or
  // failure would be noticed here.
  sink1->FormatResult = S_FALSE;
  EXPECT_EQ(adapter->StreamFormatDefaultSet(format), S_FALSE);
  EXPECT_EQ(sink1->LastFormat, format.get());

  uint8_t block[16] = {};
  // The header holds the address of the format reference, not a reference of its own, so the
  // variable format has to stay in place while the header is used. The position 123456 has no
  // counterpart in the first version of Write and is dropped.
  TkyxMediaStreamChunkHeader header{sizeof(block), &format, 123456};
  sink1->DataResult = E_OUTOFMEMORY;
  // StreamFormatDefaultSet has stored the same format already. Without clearing it, the comparison
  // after Write would succeed even if Write passed no format.
  sink1->LastFormat = nullptr;
  EXPECT_EQ(adapter->Write(&header, block), E_OUTOFMEMORY);
  EXPECT_EQ(sink1->LastBuffer, block);
  EXPECT_EQ(sink1->LastFormat, format.get());
  EXPECT_EQ(sink1->LastSize, sizeof(block));

  // The states appear as their numeric values: stopped is 1 and paused is 2, hence "1,2" for the
  // Reset above. Each operation must show up exactly once.
  EXPECT_EQ(log, (TLog{"v1.FriendlyNameGet", "v1.BuffersInitializedNotify 7680,4", "v1.Reset 1,2",
                       "v1.SampleRateChanged 44100", "v1.StreamFormatDefaultSet", "v1.Write"}));
}

TEST(kyxMediaStreamConnectionAdapters, SourceAdapterForwardsEveryOperation) {
  TLog log;
  TFakeSource1* source1;
  IRef<IkyxMediaStreamSource> ref = Fake<TFakeSource1>("v1", &log, &source1);
  IRef<IkyxMediaStreamSource2> adapter = TkyxMediaStreamSource_Adapter::CoCreate(ref);
  IRef<IkyxMediaFormat> format = FormatStereo();

  // Both answers are tried, so an adapter that returned a constant would fail one of them.
  source1->Data = false;
  EXPECT_FALSE(adapter->HasData());
  source1->Data = true;
  EXPECT_TRUE(adapter->HasData());

  uint8_t block[32];
  TkyxMediaStreamChunkHeader header{sizeof(block), &format, 99};
  // The count of 24 is smaller than the block of 32 bytes. That separates the size requested,
  // which comes from the header, from the size read, which comes back from the source.
  source1->BytesRead = 24;
  source1->DataResult = S_FALSE;
  size_t bytesRead = 0;
  EXPECT_EQ(adapter->Read(&header, block, bytesRead), S_FALSE);
  EXPECT_EQ(bytesRead, 24u);
  EXPECT_EQ(source1->LastBuffer, block);
  EXPECT_EQ(source1->LastFormat, format.get());
  EXPECT_EQ(source1->LastSize, sizeof(block));

  EXPECT_EQ(adapter->StreamFormatDefaultSet(format), S_OK);
  // A disconnecting reset carries no format; the adapter passes the empty reference on. Running is
  // 3 and disconnected is 0, which gives "3,0" in the log.
  adapter->Reset(kyxmscsRunning, kyxmscsDisconnected, nullptr);
  EXPECT_EQ(log, (TLog{"v1.HasData", "v1.HasData", "v1.Read", "v1.StreamFormatDefaultSet", "v1.Reset 3,0"}));
}

TEST(kyxMediaStreamConnectionAdapters, NilHeaderIsRefusedWithoutCall) {
  // The two pointers stay valid because the adapters created below hold the fakes, although the
  // references returned by Fake are temporaries.
  TFakeSink1* sink1;
  TFakeSource1* source1;
  IRef<IkyxMediaStreamSink2> sink = TkyxMediaStreamSink_Adapter::CoCreate(Fake<TFakeSink1>("s", nullptr, &sink1));
  IRef<IkyxMediaStreamSource2> source =
      TkyxMediaStreamSource_Adapter::CoCreate(Fake<TFakeSource1>("r", nullptr, &source1));
  uint8_t block[8] = {};
  size_t bytesRead = 77;
  // Without a header there is neither a format nor a size to pass on, so the adapter must answer
  // by itself. The call counters prove that the adapted connection is not reached.
  EXPECT_EQ(sink->Write(nullptr, block), E_INVALIDARG);
  EXPECT_EQ(source->Read(nullptr, block, bytesRead), E_INVALIDARG);
  EXPECT_EQ(sink1->Calls, 0);
  EXPECT_EQ(source1->Calls, 0);

  // A header without format: the adapted connection gets an empty format.
  TkyxMediaStreamChunkHeader header{sizeof(block), nullptr, 0};
  // A marker that is no real object and is only compared. It distinguishes a Write that passed an
  // empty format from a Write that did not arrive, which a starting value of nullptr could not do.
  sink1->LastFormat = reinterpret_cast<IkyxMediaFormat*>(1);
  EXPECT_EQ(sink->Write(&header, block), S_OK);
  EXPECT_EQ(sink1->LastFormat, nullptr);
}

TEST(kyxMediaStreamConnectionAdapters, AdapterWithoutConnectionFailsItsCheck) {
  ExpectAssertion([] { TkyxMediaStreamSink_Adapter::CoCreate(nullptr); });
  ExpectAssertion([] { TkyxMediaStreamSource_Adapter::CoCreate(nullptr); });
}

// --- Sink chain ----------------------------------------------------------------------

struct TChainResultCase {
  HRESULT First;
  HRESULT Second;
  HRESULT Expected;
};

TEST(kyxMediaStreamSink2_Chain, BothSinksAreCalledAndTheFirstFailureWins) {
  // The rule is: a failure of the first sink is returned, otherwise the result of the second.
  // S_FALSE counts as success, so S_FALSE then S_OK gives S_OK, while S_OK then S_FALSE gives
  // S_FALSE. With two failures, E_FAIL then E_INVALIDARG, the first one remains.
  const TChainResultCase cases[] = {
      {E_FAIL, S_OK, E_FAIL},
      {S_FALSE, S_OK, S_OK},
      {S_OK, S_FALSE, S_FALSE},
      {S_OK, E_INVALIDARG, E_INVALIDARG},
      {E_FAIL, E_INVALIDARG, E_FAIL},
      {S_FALSE, CkyxMediaStream_BufferNotPending, CkyxMediaStream_BufferNotPending},
  };
  IRef<IkyxMediaFormat> format = FormatStereo();
  for (const TChainResultCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.First << " then " << c.Second);
    TLog log;
    TFakeSink2 *a, *b;
    IRef<IkyxMediaStreamSink2> chain =
        TkyxMediaStreamSink2_Chain::CoCreate(Fake<TFakeSink2>("A", &log, &a), Fake<TFakeSink2>("B", &log, &b));
    // One value serves both operations, because Write and StreamFormatDefaultSet are expected to
    // combine their results by the same rule.
    a->DataResult = a->FormatResult = c.First;
    b->DataResult = b->FormatResult = c.Second;
    uint8_t block[4] = {};
    TkyxMediaStreamChunkHeader header{sizeof(block), &format, 5};
    EXPECT_EQ(chain->Write(&header, block), c.Expected);
    EXPECT_EQ(chain->StreamFormatDefaultSet(format), c.Expected);
    // The second sink appears for each case, including those where the first one failed: a failure
    // code affects the result but does not stop the delivery.
    EXPECT_EQ(log, (TLog{"A.Write", "B.Write", "A.StreamFormatDefaultSet", "B.StreamFormatDefaultSet"}));
    // Both sinks get the caller's own header, not a copy. The last recorded header is compared by
    // address, which also covers its format and position.
    EXPECT_EQ(a->LastHeader, &header);
    EXPECT_EQ(b->LastHeader, &header);
    EXPECT_EQ(b->LastBuffer, block);
    EXPECT_EQ(b->LastFormat, format.get());
  }
}

TEST(kyxMediaStreamSink2_Chain, NotificationsReachBothInOrder) {
  TLog log;
  IRef<IkyxMediaStreamSink2> chain =
      TkyxMediaStreamSink2_Chain::CoCreate(Fake<TFakeSink2>("A", &log), Fake<TFakeSink2>("B", &log));
  chain->BuffersInitializedNotify(1920, 3);
  chain->Reset(kyxmscsPaused, kyxmscsRunning, FormatStereo());
  chain->SampleRateChanged(96000);
  // These operations return nothing, so the order of the log is the evidence: each notification
  // reaches both sinks before the next one begins.
  EXPECT_EQ(log, (TLog{"A.BuffersInitializedNotify 1920,3", "B.BuffersInitializedNotify 1920,3", "A.Reset 2,3",
                       "B.Reset 2,3", "A.SampleRateChanged 96000", "B.SampleRateChanged 96000"}));
}

TEST(kyxMediaStreamSink2_Chain, FriendlyNameGivesEqualNamesOnce) {
  // Names are compared with regard to case. "Out" and "Out" give "Out" once, whereas "out" and
  // "Out" count as different and give "out; Out".
  const std::pair<const char*, const char*> names[] = {{"Out", "Out"}, {"Out", "Monitor"}, {"out", "Out"}};
  const char* expected[] = {"Out", "Out; Monitor", "out; Out"};
  for (size_t i = 0; i < std::size(names); ++i) {
    IRef<IkyxMediaStreamSink2> chain = TkyxMediaStreamSink2_Chain::CoCreate(
        Fake<TFakeSink2>(names[i].first, nullptr), Fake<TFakeSink2>(names[i].second, nullptr));
    EXPECT_EQ(chain->FriendlyNameGet(), expected[i]);
  }
}

TEST(kyxMediaStreamSink2_Chain, NestedChainsFeedEverySinkInOrder) {
  TLog log;
  IRef<IkyxMediaStreamSink2> inner =
      TkyxMediaStreamSink2_Chain::CoCreate(Fake<TFakeSink2>("A", &log), Fake<TFakeSink2>("B", &log));
  IRef<IkyxMediaStreamSink2> outer = TkyxMediaStreamSink2_Chain::CoCreate(inner, Fake<TFakeSink2>("C", &log));
  // Chains are nested on both sides: inner is the first sink of outer, and outer is the second
  // sink of front. The call therefore goes to Z, then through outer to A and B of inner, and last
  // to C.
  IRef<IkyxMediaStreamSink2> front = TkyxMediaStreamSink2_Chain::CoCreate(Fake<TFakeSink2>("Z", &log), outer);
  uint8_t block[4] = {};
  // A chain does not look into the header, so nullptr passes through to the fakes, which only
  // store it. An adapter in the same place would answer E_INVALIDARG.
  EXPECT_EQ(front->Write(nullptr, block), S_OK);
  EXPECT_EQ(log, (TLog{"Z.Write", "A.Write", "B.Write", "C.Write"}));
  log.clear();
  EXPECT_EQ(front->FriendlyNameGet(), "Z; A; B; C");
}

TEST(kyxMediaStreamSink2_Chain, ExceptionOfTheFirstSinkPassesThrough) {
  class TThrowingSink : public TFakeSink2 {
  public:
    using TFakeSink2::TFakeSink2;
    HRESULT Write(const TkyxMediaStreamChunkHeader*, const void*) override { throw EOleSysError("sink gone", E_FAIL); }
  };
  TFakeSink2* b;
  IRef<IkyxMediaStreamSink2> chain =
      TkyxMediaStreamSink2_Chain::CoCreate(Fake<TThrowingSink>("A", nullptr), Fake<TFakeSink2>("B", nullptr, &b));
  // An exception differs from a failure code: it leaves the chain at once, and the second sink is
  // not called. The chain neither swallows it nor turns it into an HRESULT.
  EXPECT_EQ(ConnectionsMessageOf<EOleSysError>([&] { chain->Write(nullptr, nullptr); }), "sink gone");
  EXPECT_EQ(b->Calls, 0);
}

TEST(kyxMediaStreamSink2_Chain, ChainWithoutOneOfItsSinksFailsItsCheck) {
  // Both positions are tried, since a chain needs two sinks. A single sink is used without a
  // chain, as the StreamConnectionsPreprocess tests show.
  ExpectAssertion([] { TkyxMediaStreamSink2_Chain::CoCreate(nullptr, Fake<TFakeSink2>("B", nullptr)); });
  ExpectAssertion([] { TkyxMediaStreamSink2_Chain::CoCreate(Fake<TFakeSink2>("A", nullptr), nullptr); });
}

// --- StreamConnectionsPreprocess -----------------------------------------------------

class StreamConnectionsPreprocessTest : public testing::Test {
protected:
  // Runs the split with results that start non-empty, so that a result
  // left alone shows.
  void Split(const TkyxMediaStreamConnectionArray& AConnections) {
    Source = Fake<TFakeSource2>("stale source", nullptr);
    Sink = Fake<TFakeSink2>("stale sink", nullptr);
    StreamConnectionsPreprocess(AConnections, Source, Sink);
  }
  // Sends one block of 4 bytes through the sink of the last Split and returns what the fakes
  // logged. The log is cleared first, so earlier calls do not mix in. Sink must not be empty.
  TLog WriteLog() {
    Log.clear();
    uint8_t block[4] = {};
    TkyxMediaStreamChunkHeader header{sizeof(block), &Format, 0};
    EXPECT_EQ(Sink->Write(&header, block), S_OK);
    return Log;
  }

  TLog Log;
  // A member rather than a local, because the headers of the tests point to this reference and do
  // not hold the format themselves.
  IRef<IkyxMediaFormat> Format = FormatStereo();
  IRef<IkyxMediaStreamSource2> Source;
  IRef<IkyxMediaStreamSink2> Sink;
};

TEST_F(StreamConnectionsPreprocessTest, SourceAmongSinksAndSinksChainedInArrayOrder) {
  TFakeSink2 *a, *b;
  TFakeSource2* s;
  // These references keep the fakes alive independently of the array, which is a temporary of the
  // Split call. The raw pointers are still needed for the comparisons after it.
  IRef<IkyxMediaStreamSink2> refA = Fake<TFakeSink2>("A", &Log, &a), refB = Fake<TFakeSink2>("B", &Log, &b);
  IRef<IkyxMediaStreamSource2> refS = Fake<TFakeSource2>("S", &Log, &s);
  Split({Conn(a), Conn(s), Conn(b)});
  EXPECT_EQ(Source.get(), refS.get());
  ASSERT_TRUE(Sink);
  // With two sinks the result must be a new object in front of them. If it were one of the fakes,
  // the other would receive no data.
  EXPECT_FALSE(kyxSameObject(Sink.get(), a));
  EXPECT_FALSE(kyxSameObject(Sink.get(), b));
  EXPECT_EQ(WriteLog(), (TLog{"A.Write", "B.Write"}));
}

TEST_F(StreamConnectionsPreprocessTest, SingleSinkIsUsedAsItIs) {
  TFakeSink2* a;
  TFakeSource2* s;
  IRef<IkyxMediaStreamSink2> refA = Fake<TFakeSink2>("A", &Log, &a);
  IRef<IkyxMediaStreamSource2> refS = Fake<TFakeSource2>("S", &Log, &s);
  // A connection that is neither source nor sink is passed over without an error, and it is not
  // called.
  IRef<IkyxMediaStreamConnection> neither = Fake<TFakeConnection>("N", &Log);
  Split({Conn(s), neither, Conn(a)});
  EXPECT_EQ(Source.get(), refS.get());
  // Equal interface pointers show that no adapter or chain was put in between. With one sink of
  // the second version there is nothing to adapt or to combine.
  EXPECT_EQ(Sink.get(), refA.get());
  // Splitting only queries interfaces; it calls no operation of a connection, not even for its
  // name.
  EXPECT_TRUE(Log.empty());
}

TEST_F(StreamConnectionsPreprocessTest, FirstVersionsAreAdapted) {
  TFakeSink1* v1;
  TFakeSink2* v2;
  TFakeSource1* r1;
  IRef<IkyxMediaStreamSink> refV1 = Fake<TFakeSink1>("V1", &Log, &v1);
  IRef<IkyxMediaStreamSink2> refV2 = Fake<TFakeSink2>("V2", &Log, &v2);
  IRef<IkyxMediaStreamSource> refR1 = Fake<TFakeSource1>("R1", &Log, &r1);
  // The versions are mixed on purpose: an adapted sink has to keep its place in the array, so V1
  // is written before V2.
  Split({Conn(v1), Conn(r1), Conn(v2)});
  ASSERT_TRUE(Source);
  EXPECT_FALSE(kyxSameObject(Source.get(), r1));
  EXPECT_EQ(WriteLog(), (TLog{"V1.Write", "V2.Write"}));
  // The 4 bytes are the size in the header of WriteLog, which the adapter handed to the first
  // version as a separate argument.
  EXPECT_EQ(v1->LastSize, 4u);
  Log.clear();
  uint8_t block[8];
  size_t bytesRead = 0;
  TkyxMediaStreamChunkHeader header{sizeof(block), &Format, 0};
  EXPECT_EQ(Source->Read(&header, block, bytesRead), S_OK);
  EXPECT_EQ(Log, TLog{"R1.Read"});
  EXPECT_EQ(r1->LastSize, sizeof(block));
}

TEST_F(StreamConnectionsPreprocessTest, ConnectionThatIsBothServesAsBoth) {
  TFakeSourceSink2* both;
  IRef<IkyxMediaStreamSink2> ref = Fake<TFakeSourceSink2>("SS", &Log, &both);
  Split({Conn(both)});
  // The object is compared instead of the pointers, because the source and the sink interface of
  // one object can lie at different addresses.
  EXPECT_TRUE(kyxSameObject(Source.get(), both));
  EXPECT_TRUE(kyxSameObject(Sink.get(), both));
}

TEST_F(StreamConnectionsPreprocessTest, EmptyListGivesNoSourceAndNoSink) {
  Split({});
  // Split starts with stale references, so an empty result proves that they were cleared and not
  // merely left alone.
  EXPECT_FALSE(Source);
  EXPECT_FALSE(Sink);
}

TEST_F(StreamConnectionsPreprocessTest, SecondSourceOfEitherVersionIsNotSupported) {
  // Bit 0 chooses the version of the first source and bit 1 that of the second. With kinds = 1 the
  // first is of the first version and the second is not; 0 to 3 cover the four combinations.
  for (int kinds = 0; kinds < 4; ++kinds) {
    SCOPED_TRACE(kinds);
    auto source = [](bool AFirstVersion, const char* AName) {
      // The temporary reference lives until the end of the return statement. By then Conn has
      // taken its own reference, so the fake survives in the array.
      return AFirstVersion ? Conn(IRef<IkyxMediaStreamSource>(Fake<TFakeSource1>(AName, nullptr)).get())
                           : Conn(IRef<IkyxMediaStreamSource2>(Fake<TFakeSource2>(AName, nullptr)).get());
    };
    TkyxMediaStreamConnectionArray connections{source(kinds & 1, "S1"), Conn(Fake<TFakeSink2>("A", nullptr).get()),
                                               source(kinds & 2, "S2")};
    EXPECT_EQ(ConnectionsMessageOf<EkyxNotSupported>([&] { Split(connections); }),
              "StreamConnectionsPreprocess not supported: Multiple sources aren't supported!");
    // Both results are empty after the exception, including the sink, although the array holds a
    // valid one. A caller does not find old or half-finished results.
    EXPECT_FALSE(Source);
    EXPECT_FALSE(Sink);
  }
}

// --- Fake processor and context ------------------------------------------------------

// A stream processor that records the calls of the server side and keeps
// the context it was attached to, as a real one does while it has buffers.
class TFakeProcessor : public TInterfacedObject, public IkyxMediaStreamProcessor {
public:
  explicit TFakeProcessor(TLog* ALog) : FLog(ALog) {}

  // The comma operator records the call first and then yields the fixed answer. The getters below
  // work in the same way.
  std::string IdentGet() override { return Record("IdentGet"), "fake stream"; }
  bool IsRealTimeGet() override { return Record("IsRealTimeGet"), true; }
  int32_t PartBufferCountGet() override { return Record("PartBufferCountGet"), 3; }
  TkyxMediaServerState ServerStateLastGet() override { return Record("ServerStateLastGet"), kyxmssPaused; }
  IRef<IkyxMediaStreamStatistics> StatisticsGet() override { return Record("StatisticsGet"), nullptr; }
  std::string StatusGet() override { return Record("StatusGet"), "paused"; }
  HRESULT BufferActivate(int32_t AFrameCount, void* ABuffer) override {
    Record("BufferActivate");
    LastFrameCount = AFrameCount;
    LastBuffer = ABuffer;
    return CkyxMediaStream_BufferNotPending;
  }
  HRESULT BufferProcess(int32_t AFrameCount, void* ABuffer) override {
    // Counted but not logged: Record takes a std::string, and building one could allocate, which
    // would disturb the data path test. That is why BufferProcess does not appear in the logs of
    // this fake.
    ++ProcessCalls;
    LastFrameCount = AFrameCount;
    LastBuffer = ABuffer;
    return S_FALSE;
  }
  HRESULT ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                TkyxMediaStreamConnectionState AStateTo) override {
    Record("ConnectionStateNotify " + std::to_string(AStateFrom) + "," + std::to_string(AStateTo));
    // The calls of this fake return differing codes on purpose. A wrapper that replaced a result
    // by S_OK or mixed up two operations would show.
    return E_ABORT;
  }
  HRESULT Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override {
    Record("Finalize");
    // Detaching has to name the same context object that Initialize delivered, compared by
    // address. For a wrapped processor this is the proxy, not the context of the server.
    EXPECT_EQ(AContext.get(), Context.get());
    if (!HoldContext) Context.reset();
    return FinalizeResult;
  }
  HRESULT Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override {
    Record("Initialize");
    // After a failure the context is normally not kept. HoldContext keeps it anyway, which leaves
    // a live proxy behind after an attachment that did not succeed.
    if (SUCCEEDED(InitializeResult) || HoldContext) Context = AContext;
    return InitializeResult;
  }
  int64_t OverrunCountGet() override { return Record("OverrunCountGet"), 17; }
  HRESULT ServerStateHandle(TkyxMediaServerState AState) override {
    Record("ServerStateHandle " + std::to_string(AState));
    return S_FALSE;
  }

  // The processor reports to its context, passing itself.
  IRef<IkyxMediaStreamProcessor> Self() { return IRef<IkyxMediaStreamProcessor>(this); }

  IRef<IkyxMediaStreamProcessorContext> Context;
  // Keeps the context after Finalize or a failed Initialize (a processor
  // whose buffers outlive the attachment).
  bool HoldContext = false;
  HRESULT InitializeResult = S_OK;
  HRESULT FinalizeResult = S_OK;
  int ProcessCalls = 0;
  int32_t LastFrameCount = 0;
  void* LastBuffer = nullptr;

private:
  void Record(const std::string& AText) {
    if (FLog != nullptr) FLog->push_back(AText);
  }
  TLog* FLog;
};

// A pin-like processor that hands out its statistics itself.
class TFakeProcessorWithStatistics : public TFakeProcessor, public IkyxMediaStreamStatistics {
public:
  using TFakeProcessor::TFakeProcessor;
  // The answers of the statistics are of no interest. The interface only has to exist on this
  // object, so that a test can query for it.
  uint32_t CapacityGet() override { return 0; }
  void CapacitySet(uint32_t) override {}
  double DurationInitMin__msGet() override { return 0; }
  void DurationInitMin__msSet(double) override {}
  double DurationMax__msGet() override { return 0; }
  void DurationMax__msSet(double) override {}
  bool EnabledGet() override { return false; }
  void EnabledSet(bool) override {}
  int64_t FrameCountProcessedGet() override { return 0; }
  int64_t StreamingPositionCurrent__framesGet() override { return 0; }
  int64_t StreamingPositionLast__framesGet() override { return 0; }
  uint32_t StreamingSampleRateGet() override { return 0; }
  TkyxTimeCounterClass TimeCounterGet() override { return nullptr; }
  uint32_t UpdateInterval__msGet() override { return 0; }
  void UpdateInterval__msSet(uint32_t) override {}
  bool AnalyzerAccept(TkyxMediaStreamStatisticsAnalyser*) override { return false; }
  void Dump(const std::string&) override {}
  bool LogProcess(const TkyxMediaStreamStatisticsLogProcessProc&) override { return false; }
  bool LogProcess_Ref(const TkyxMediaStreamStatisticsLogProcessProcRef&) override { return false; }
  void Reset() override {}
  HRESULT StreamingLatency__msGet(double&, TkyxMediaStreamingLatencyComponent) override { return E_NOTIMPL; }
  HRESULT StreamingPositionCurrent__framesGetSafe(int64_t&) override { return E_NOTIMPL; }
  HRESULT TimeIOCurrent__msGet(double&) override { return E_NOTIMPL; }
  HRESULT TimeIOStarted__msGet(double&) override { return E_NOTIMPL; }
  bool ReadyCheck() override { return false; }
};

// The server's side: records every call, with the processor that the
// notifications name.
class TFakeContext : public TInterfacedObject, public IkyxMediaStreamProcessorContext {
public:
  explicit TFakeContext(std::string AName) : FName(std::move(AName)) {}

  uint32_t BufferCountRequestedGet() override { return 3; }
  uint32_t FramesPerBufferRequestedGet() override { return 960; }
  double PartBufferDurationMin_msGet() override { return 2.5; }
  int32_t SampleRateDefault_HzGet() override { return 48000; }
  uint32_t ThreadIDGet() override { return 4242; }
  HRESULT BufferAdd(void* ABuffer, uint32_t AFrameCount, TEvent*& AhEvent_BufferReady) override {
    Log.push_back(FName + ".BufferAdd " + std::to_string(AFrameCount));
    LastBuffer = ABuffer;
    // The event is handed out through a reference parameter; a proxy in between has to pass the
    // variable itself on, or the caller would not see the value.
    AhEvent_BufferReady = Event;
    return S_OK;
  }
  HRESULT BufferRemove(void* ABuffer) override {
    Log.push_back(FName + ".BufferRemove");
    LastBuffer = ABuffer;
    return S_FALSE;
  }
  HRESULT ProcessorResetBegin(const IRef<IkyxMediaStreamProcessor>& AProcessor, TkyxMediaStreamConnectionState AFrom,
                              TkyxMediaStreamConnectionState ATo) override {
    return Notified("ProcessorResetBegin", AProcessor, AFrom, ATo);
  }
  HRESULT ProcessorResetEnd(const IRef<IkyxMediaStreamProcessor>& AProcessor, TkyxMediaStreamConnectionState AFrom,
                            TkyxMediaStreamConnectionState ATo) override {
    return Notified("ProcessorResetEnd", AProcessor, AFrom, ATo);
  }
  HRESULT ProcessorStateNotify(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                               TkyxMediaStreamConnectionState AFrom, TkyxMediaStreamConnectionState ATo) override {
    return Notified("ProcessorStateNotify", AProcessor, AFrom, ATo);
  }

  TLog Log;
  std::vector<IkyxMediaStreamProcessor*> Processors;
  // A made-up address that is only compared. It must not be used as an event.
  TEvent* Event = reinterpret_cast<TEvent*>(0x1000);
  void* LastBuffer = nullptr;
  HRESULT NotifyResult = S_OK;

private:
  HRESULT Notified(const char* AOperation, const IRef<IkyxMediaStreamProcessor>& AProcessor,
                   TkyxMediaStreamConnectionState AFrom, TkyxMediaStreamConnectionState ATo) {
    Log.push_back(FName + "." + AOperation + " " + std::to_string(AFrom) + "," + std::to_string(ATo));
    // Stored as a bare pointer, so a test may compare it only while the processor is still alive.
    Processors.push_back(AProcessor.get());
    return NotifyResult;
  }
  std::string FName;
};

// A wrapper around a fake processor, attached to a fake context.
class TkyxMediaStreamProcessorWrapperTest : public testing::Test {
protected:
  // Each raw pointer is declared before the reference that takes over its object, and the members
  // are initialized in the order of declaration. Wrapper comes last because it needs TargetRef,
  // and it is therefore destroyed first.
  TkyxMediaStreamProcessorWrapperTest()
      : Target(new TFakeProcessor(&TargetLog)),
        TargetRef(Target),
        Context(new TFakeContext("ctx")),
        ContextRef(Context),
        Wrapper(new TkyxMediaStreamProcessorWrapper(TargetRef)) {}

  bool IsWrapper(IkyxMediaStreamProcessor* AProcessor) const { return kyxSameObject(AProcessor, Wrapper.get()); }

  TLog TargetLog;
  TFakeProcessor* Target;
  IRef<IkyxMediaStreamProcessor> TargetRef;
  TFakeContext* Context;
  IRef<IkyxMediaStreamProcessorContext> ContextRef;
  IRef<IkyxMediaStreamProcessor> Wrapper;
};

// --- Processor wrapper ---------------------------------------------------------------

TEST_F(TkyxMediaStreamProcessorWrapperTest, ProcessorOperationsPassToTheWrappedProcessor) {
  int buffer = 0;
  EXPECT_EQ(Wrapper->IdentGet(), "fake stream");
  EXPECT_TRUE(Wrapper->IsRealTimeGet());
  EXPECT_EQ(Wrapper->PartBufferCountGet(), 3);
  EXPECT_EQ(Wrapper->ServerStateLastGet(), kyxmssPaused);
  EXPECT_FALSE(Wrapper->StatisticsGet());
  EXPECT_EQ(Wrapper->StatusGet(), "paused");
  EXPECT_EQ(Wrapper->BufferActivate(480, &buffer), CkyxMediaStream_BufferNotPending);
  EXPECT_EQ(Target->LastFrameCount, 480);
  EXPECT_EQ(Target->LastBuffer, &buffer);
  EXPECT_EQ(Wrapper->BufferProcess(960, &buffer), S_FALSE);
  EXPECT_EQ(Target->ProcessCalls, 1);
  EXPECT_EQ(Target->LastFrameCount, 960);
  EXPECT_EQ(Wrapper->ConnectionStateNotify(kyxmscsPaused, kyxmscsRunning), E_ABORT);
  EXPECT_EQ(Wrapper->OverrunCountGet(), 17);
  EXPECT_EQ(Wrapper->ServerStateHandle(kyxmssRunning), S_FALSE);
  // BufferProcess is absent, since the fake only counts it. Each other operation reached the
  // processor exactly once and in the order of the calls.
  EXPECT_EQ(TargetLog, (TLog{"IdentGet", "IsRealTimeGet", "PartBufferCountGet", "ServerStateLastGet", "StatisticsGet",
                             "StatusGet", "BufferActivate", "ConnectionStateNotify 2,3", "OverrunCountGet",
                             "ServerStateHandle 2"}));

  IRef<IkyxMediaStreamProcessorWrapper> asWrapper = Wrapper.As<IkyxMediaStreamProcessorWrapper>();
  ASSERT_TRUE(asWrapper);
  // The wrapper gives access to the processor behind it, for callers that need interfaces which
  // the wrapper itself does not offer.
  EXPECT_EQ(asWrapper->TargetGet().get(), TargetRef.get());
}

TEST_F(TkyxMediaStreamProcessorWrapperTest, StatisticsAreReachedThroughTheTargetOnly) {
  IRef<IkyxMediaStreamProcessor> pin(new TFakeProcessorWithStatistics(nullptr));
  IRef<IkyxMediaStreamProcessor> wrapper(new TkyxMediaStreamProcessorWrapper(pin));
  // The wrapper does not answer for additional interfaces of its target. Code looking for
  // statistics has to take the way through TargetGet, as the next line does.
  EXPECT_FALSE(wrapper.As<IkyxMediaStreamStatistics>());
  EXPECT_TRUE(wrapper.As<IkyxMediaStreamProcessorWrapper>()->TargetGet().As<IkyxMediaStreamStatistics>());
}

TEST_F(TkyxMediaStreamProcessorWrapperTest, WrappedProcessorIsAttachedToAProxyOfTheContext) {
  ASSERT_EQ(Wrapper->Initialize(ContextRef), S_OK);
  IRef<IkyxMediaStreamProcessorContext> proxy = Target->Context;
  ASSERT_TRUE(proxy);
  // The processor must not hold the real context: its notifications would then carry the wrapped
  // processor instead of the wrapper.
  EXPECT_FALSE(kyxSameObject(proxy.get(), Context));

  EXPECT_EQ(proxy->BufferCountRequestedGet(), 3u);
  EXPECT_EQ(proxy->FramesPerBufferRequestedGet(), 960u);
  EXPECT_EQ(proxy->PartBufferDurationMin_msGet(), 2.5);
  EXPECT_EQ(proxy->SampleRateDefault_HzGet(), 48000);
  EXPECT_EQ(proxy->ThreadIDGet(), 4242u);
  int buffer = 0;
  TEvent* event = nullptr;
  EXPECT_EQ(proxy->BufferAdd(&buffer, 960, event), S_OK);
  EXPECT_EQ(event, Context->Event);
  EXPECT_EQ(Context->LastBuffer, &buffer);
  EXPECT_EQ(proxy->BufferRemove(&buffer), S_FALSE);
  // Only the two buffer operations are listed, because the getters of the fake context write no
  // log.
  EXPECT_EQ(Context->Log, (TLog{"ctx.BufferAdd 960", "ctx.BufferRemove"}));

  // The local reference has to go first; it would otherwise keep the proxy alive beyond Finalize.
  proxy.reset();
  EXPECT_EQ(Wrapper->Finalize(ContextRef), S_OK);
  EXPECT_FALSE(Target->Context);
  // The remaining reference is ContextRef of the fixture.
  EXPECT_EQ(Context->RefCount(), 1) << "the proxy was freed and released the context";
}

// The real context sees the wrapper, never the wrapped processor; the end of
// a reset reaches it as such, so that it activates the stream again.
TEST_F(TkyxMediaStreamProcessorWrapperTest, NotificationsNameTheWrapper) {
  ASSERT_EQ(Wrapper->Initialize(ContextRef), S_OK);
  IRef<IkyxMediaStreamProcessorContext> proxy = Target->Context;
  Context->NotifyResult = S_FALSE;
  // The processor passes itself, as it knows nothing of the wrapper. The proxy exchanges it for
  // the wrapper and returns the answer of the context unchanged, first S_FALSE and later
  // E_ACCESSDENIED.
  EXPECT_EQ(proxy->ProcessorResetBegin(Target->Self(), kyxmscsRunning, kyxmscsStopped), S_FALSE);
  EXPECT_EQ(proxy->ProcessorResetEnd(Target->Self(), kyxmscsStopped, kyxmscsRunning), S_FALSE);
  Context->NotifyResult = E_ACCESSDENIED;
  EXPECT_EQ(proxy->ProcessorStateNotify(Target->Self(), kyxmscsRunning, kyxmscsPaused), E_ACCESSDENIED);
  EXPECT_EQ(Context->Log, (TLog{"ctx.ProcessorResetBegin 3,1", "ctx.ProcessorResetEnd 1,3",
                                "ctx.ProcessorStateNotify 3,2"}));
  ASSERT_EQ(Context->Processors.size(), 3u);
  for (IkyxMediaStreamProcessor* p : Context->Processors) EXPECT_TRUE(IsWrapper(p));
}

TEST_F(TkyxMediaStreamProcessorWrapperTest, NotificationForAnotherProcessorFailsItsCheck) {
  ASSERT_EQ(Wrapper->Initialize(ContextRef), S_OK);
  IRef<IkyxMediaStreamProcessorContext> proxy = Target->Context;
  IRef<IkyxMediaStreamProcessor> other(new TFakeProcessor(nullptr));
  // The proxy accepts only the processor it was made for. Another one, none at all and even the
  // wrapper itself are refused, and the empty log shows that this happens before the context is
  // called.
  ExpectAssertion([&] { proxy->ProcessorStateNotify(other, kyxmscsPaused, kyxmscsRunning); });
  ExpectAssertion([&] { proxy->ProcessorResetEnd(nullptr, kyxmscsPaused, kyxmscsRunning); });
  ExpectAssertion([&] { proxy->ProcessorResetBegin(Wrapper, kyxmscsPaused, kyxmscsRunning); });
  EXPECT_TRUE(Context->Log.empty());
}

TEST_F(TkyxMediaStreamProcessorWrapperTest, FailedAttachmentLeavesTheWrapperDetached) {
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "the wrapped processor holds the proxy" : "the proxy is freed");
    Target->HoldContext = hold;
    Target->InitializeResult = E_OUTOFMEMORY;
    EXPECT_EQ(Wrapper->Initialize(ContextRef), E_OUTOFMEMORY);
    // Holds in both passes: even a proxy that the processor keeps must release the context when
    // the attachment fails. Only ContextRef is left.
    EXPECT_EQ(Context->RefCount(), 1) << "the proxy let the context go";
    IkyxMediaStreamProcessorContext* kept = Target->Context.get();
    EXPECT_EQ(kept != nullptr, hold);

    Target->InitializeResult = S_OK;
    TFakeContext* second = new TFakeContext("ctx2");
    IRef<IkyxMediaStreamProcessorContext> secondRef(second);
    // A failed Initialize must not count as an attachment, otherwise this second one would fail
    // the check for being attached already. No Finalize is needed in between.
    ASSERT_EQ(Wrapper->Initialize(secondRef), S_OK);
    if (hold) {
      EXPECT_EQ(Target->Context.get(), kept) << "the kept proxy serves again";
    }
    EXPECT_EQ(Target->Context->ProcessorStateNotify(Target->Self(), kyxmscsStopped, kyxmscsPaused), S_OK);
    EXPECT_EQ(second->Log, TLog{"ctx2.ProcessorStateNotify 1,2"});
    EXPECT_EQ(Wrapper->Finalize(secondRef), S_OK);
    // Returns the processor to its initial state. With hold set, Finalize has left the proxy in
    // place, and it is released here.
    Target->HoldContext = false;
    Target->Context.reset();
  }
}

TEST_F(TkyxMediaStreamProcessorWrapperTest, ReattachmentReusesTheProxyThatTheProcessorHolds) {
  Target->HoldContext = true;
  Target->FinalizeResult = S_FALSE;
  ASSERT_EQ(Wrapper->Initialize(ContextRef), S_OK);
  IkyxMediaStreamProcessorContext* first = Target->Context.get();
  EXPECT_EQ(Wrapper->Finalize(ContextRef), S_FALSE);
  EXPECT_EQ(Target->Context.get(), first);
  // The proxy is still alive in the processor, yet it no longer holds the context. Detaching cuts
  // this link at once instead of waiting for the proxy to be freed.
  EXPECT_EQ(Context->RefCount(), 1);

  TFakeContext* second = new TFakeContext("ctx2");
  IRef<IkyxMediaStreamProcessorContext> secondRef(second);
  ASSERT_EQ(Wrapper->Initialize(secondRef), S_OK);
  // The processor has held the first proxy throughout, so its address cannot have been given to a
  // new object: equal pointers mean the same proxy. It now serves the second context, and the
  // first one hears nothing.
  EXPECT_EQ(Target->Context.get(), first);
  EXPECT_EQ(Target->Context->ProcessorResetEnd(Target->Self(), kyxmscsStopped, kyxmscsPaused), S_OK);
  EXPECT_TRUE(Context->Log.empty());
  EXPECT_EQ(second->Log, TLog{"ctx2.ProcessorResetEnd 1,2"});
  ASSERT_EQ(second->Processors.size(), 1u);
  EXPECT_TRUE(IsWrapper(second->Processors[0]));
  EXPECT_EQ(TargetLog, (TLog{"Initialize", "Finalize", "Initialize"}));
}

TEST_F(TkyxMediaStreamProcessorWrapperTest, DetachedProxyAnswersWithoutTarget) {
  Target->HoldContext = true;
  ASSERT_EQ(Wrapper->Initialize(ContextRef), S_OK);
  ASSERT_EQ(Wrapper->Finalize(ContextRef), S_OK);
  IRef<IkyxMediaStreamProcessorContext> proxy = Target->Context;
  int buffer = 0;
  EXPECT_EQ(proxy->BufferRemove(&buffer), E_ACCESSDENIED);
  // Without a target the answer depends on the new state. Going down to disconnected or stopped
  // gives S_FALSE, a success, so a processor can still shut down. Going to paused or running gives
  // E_ACCESSDENIED. The old state stays at paused, so that only the new one varies.
  const std::pair<TkyxMediaStreamConnectionState, HRESULT> cases[] = {
      {kyxmscsDisconnected, S_FALSE}, {kyxmscsStopped, S_FALSE}, {kyxmscsPaused, E_ACCESSDENIED},
      {kyxmscsRunning, E_ACCESSDENIED}};
  for (auto [to, expected] : cases) {
    SCOPED_TRACE(to);
    EXPECT_EQ(proxy->ProcessorStateNotify(Target->Self(), kyxmscsPaused, to), expected);
    EXPECT_EQ(proxy->ProcessorResetEnd(Target->Self(), kyxmscsPaused, to), expected);
  }
  EXPECT_TRUE(Context->Log.empty());
  // The substitution is checked before the target is looked at.
  ExpectAssertion([&] { proxy->ProcessorStateNotify(Wrapper, kyxmscsPaused, kyxmscsStopped); });
}

TEST_F(TkyxMediaStreamProcessorWrapperTest, BrokenCallingOrdersFailTheirChecks) {
  // The wrapper takes strict pairs: Initialize only when detached, Finalize only when attached and
  // with the context it was attached to.
  ExpectAssertion([&] { Wrapper->Finalize(ContextRef); });  // never attached
  ASSERT_EQ(Wrapper->Initialize(ContextRef), S_OK);
  ExpectAssertion([&] { Wrapper->Initialize(ContextRef); });  // attached already
  IRef<IkyxMediaStreamProcessorContext> other(new TFakeContext("other"));
  ExpectAssertion([&] { Wrapper->Finalize(other); });
  // The refused calls did not get through to the processor; its log holds just the one valid
  // Initialize.
  EXPECT_EQ(TargetLog, TLog{"Initialize"});
  ASSERT_EQ(Wrapper->Finalize(ContextRef), S_OK);
  ExpectAssertion([&] { Wrapper->Finalize(ContextRef); });  // detached again
  ExpectAssertion([] { TkyxMediaStreamProcessorWrapper wrapper(nullptr); });
}

TEST_F(TkyxMediaStreamProcessorWrapperTest, ProxyOutlivingTheWrapperNoLongerSubstitutes) {
  Target->HoldContext = true;
  ASSERT_EQ(Wrapper->Initialize(ContextRef), S_OK);
  IRef<IkyxMediaStreamProcessorContext> proxy = Target->Context;
  // The media server lets the wrapper go without detaching it (its stream
  // was removed): the wrapper drops the processor, whose proxy stays.
  TargetRef.reset();
  // TargetRef and the wrapper held the processor, so Target must not be used from here on. The
  // notification below passes nullptr for that reason, and the proxy fails its check instead of
  // reaching for a wrapper that is gone.
  Wrapper.reset();
  ExpectAssertion([&] { proxy->ProcessorStateNotify(nullptr, kyxmscsRunning, kyxmscsStopped); });
  proxy.reset();
  EXPECT_EQ(Context->RefCount(), 1) << "the processor and its proxy are gone";
}

TEST_F(TkyxMediaStreamProcessorWrapperTest, ExceptionsOfTheWrappedProcessorPassThrough) {
  class TThrowingProcessor : public TFakeProcessor {
  public:
    using TFakeProcessor::TFakeProcessor;
    HRESULT Initialize(const IRef<IkyxMediaStreamProcessorContext>&) override {
      throw EOleSysError("no device", E_FAIL);
    }
  };
  IRef<IkyxMediaStreamProcessor> wrapper(
      new TkyxMediaStreamProcessorWrapper(IRef<IkyxMediaStreamProcessor>(new TThrowingProcessor(nullptr))));
  // The exception keeps its class and text on the way out; the wrapper does not convert it into an
  // HRESULT.
  EXPECT_EQ(ConnectionsMessageOf<EOleSysError>([&] { wrapper->Initialize(ContextRef); }), "no device");
}

// The link between an implementation object and its proxy is cut by
// whichever goes first; a crossed link is a broken invariant that ends the
// program (the checks run in destructors).
TEST(TkyxMediaStreamProcessorWrapperDeathTest, CrossedLinksBetweenImplementationAndProxyFailTheirChecks) {
  using _tImpl = TkyxMediaStreamProcessorWrapper::_tImpl;
  using _tContext = TkyxMediaStreamProcessorWrapper::_tContext;
  // EXPECT_DEATH runs its block in a child process. What the first block does to the fake and the
  // context is not seen here, so the second block starts with an unattached processor again.
  TFakeProcessor* fake = new TFakeProcessor(nullptr);
  IRef<IkyxMediaStreamProcessor> target(fake);
  IRef<IkyxMediaStreamProcessorContext> context(new TFakeContext("ctx"));
  TkyxMediaStreamProcessorWrapper* controller = new TkyxMediaStreamProcessorWrapper(target);
  // Keeps the controller alive, since the blocks hand it to the implementation objects as a bare
  // pointer. In the first block the proxy is pointed at another implementation before its own is
  // deleted. In the second the implementation is pointed at another proxy, and then the references
  // to the first one are released, so that its destructor runs.
  IRef<IkyxMediaStreamProcessor> controllerRef(controller);

  // An implementation object whose proxy serves another implementation.
  EXPECT_DEATH(
      {
        _tImpl* impl = new _tImpl(target, controller);
        _tImpl* other = new _tImpl(target, controller);
        impl->Initialize(context);
        impl->FContextImpl->FProcessor = other;
        delete impl;
      },
      "Assertion failure");
  // A proxy whose implementation object has moved on to another proxy.
  EXPECT_DEATH(
      {
        _tImpl* impl = new _tImpl(target, controller);
        impl->Initialize(context);
        IRef<IkyxMediaStreamProcessorContext> first = impl->FContext;
        impl->FContext.reset();
        _tContext* second = new _tContext(context, impl);
        IRef<IkyxMediaStreamProcessorContext> secondRef(second);
        impl->FContextImpl = second;
        fake->Context.reset();
        first.reset();
      },
      "Assertion failure");
}

// --- Context proxy over another processor side -----------------------------------------

class TPlainObject : public TObject {};

// Here the proxy serves an object other than the wrapper's implementation. It does not check the
// processor it is given but finds the processor interface of its own object and names that one.
TEST(TkyxMediaStreamProcessorContextProxyT, SubstitutesTheObjectsOwnProcessor) {
  TFakeContext* context = new TFakeContext("ctx");
  IRef<IkyxMediaStreamProcessorContext> contextRef(context);
  TFakeProcessor* processor = new TFakeProcessor(nullptr);
  IRef<IkyxMediaStreamProcessor> processorRef(processor);
  IRef<IkyxMediaStreamProcessorContext> proxy(
      new TkyxMediaStreamProcessorContextProxyT<TFakeProcessor>(contextRef, processor));
  // The argument is nullptr, so the processor that arrives at the context can only come from the
  // object given to the constructor.
  EXPECT_EQ(proxy->ProcessorStateNotify(nullptr, kyxmscsStopped, kyxmscsPaused), S_OK);
  ASSERT_EQ(context->Processors.size(), 1u);
  EXPECT_EQ(context->Processors[0], processorRef.get());

  // An object without the processor interface. The proxy can be created for it; only a
  // notification, which needs the interface, raises an exception. It is declared before its proxy
  // and so outlives it.
  TPlainObject plain;
  IRef<IkyxMediaStreamProcessorContext> plainProxy(
      new TkyxMediaStreamProcessorContextProxyT<TPlainObject>(contextRef, &plain));
  // Starts as S_OK, so that a call without an exception fails the comparison below.
  HRESULT code = S_OK;
  try {
    plainProxy->ProcessorResetBegin(nullptr, kyxmscsStopped, kyxmscsPaused);
  } catch (const EOleSysError& e) {
    code = e.ErrorCode();
  }
  EXPECT_EQ(code, E_NOINTERFACE);
  // Still the one entry from the first proxy: the exception came before the context was called.
  EXPECT_EQ(context->Processors.size(), 1u);

  ExpectAssertion([&] { TkyxMediaStreamProcessorContextProxyT<TPlainObject> p(nullptr, &plain); });
  ExpectAssertion([&] { TkyxMediaStreamProcessorContextProxyT<TPlainObject> p(contextRef, nullptr); });
  ExpectAssertion([] { kyxMediaStreamProcessorIntfFromObject(nullptr); });
}

// --- Data path -----------------------------------------------------------------------

TEST(kyxMediaStreamConnections, DataPathAllocatesNothing) {
  // Covers a direct sink and an adapted one in a single chain. Everything is built before the
  // guard starts, since creating these objects does allocate.
  IRef<IkyxMediaStreamSink2> chain = TkyxMediaStreamSink2_Chain::CoCreate(
      Fake<TFakeSink2>("A", nullptr), TkyxMediaStreamSink_Adapter::CoCreate(Fake<TFakeSink1>("B", nullptr)));
  IRef<IkyxMediaStreamSource2> source = TkyxMediaStreamSource_Adapter::CoCreate(Fake<TFakeSource1>("R", nullptr));
  IRef<IkyxMediaStreamProcessor> wrapper(
      new TkyxMediaStreamProcessorWrapper(IRef<IkyxMediaStreamProcessor>(new TFakeProcessor(nullptr))));
  IRef<IkyxMediaFormat> format = FormatStereo();
  uint8_t block[64] = {};
  TkyxMediaStreamChunkHeader header{sizeof(block), &format, 0};
  size_t bytesRead = 0;
  // Results are gathered here instead of being checked in the loop, where an expectation could
  // allocate by itself. S_OK is 0, so combining with OR leaves 0 only if each step gave S_OK; a
  // single S_FALSE, which is 1, would remain visible.
  HRESULT results = S_OK;

  test::TAllocationGuard guard;
  for (int i = 0; i < 100; ++i) {
    // The position changes with each pass, from 0 to 1584, so the blocks look like a moving stream
    // rather than one repeated call.
    header.Position = static_cast<uint64_t>(i) * 16;
    results |= chain->Write(&header, block);
    results |= source->Read(&header, block, bytesRead);
    results |= source->HasData() ? S_OK : E_FAIL;
    // The fake answers S_FALSE here, which would spoil the sum. The expected code is therefore
    // turned into S_OK and anything else into E_FAIL.
    results |= wrapper->BufferProcess(16, block) == S_FALSE ? S_OK : E_FAIL;
  }
  EXPECT_EQ(guard.Allocations(), 0);
  // Freed memory is counted as well, so releasing on the data path something that was allocated
  // earlier would also be noticed.
  EXPECT_EQ(guard.Deallocations(), 0);
  EXPECT_EQ(results, S_OK);
}

}  // namespace
}  // namespace kyx
