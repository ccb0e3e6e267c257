/*
 * Builds small COM classes on the atl helpers and checks interface lookup, connection points,
 * event sinks, aggregation and module counting. Source owns a connection point; sinks from
 * MakeSink advise on it, and FireDispatch then runs their handlers, which record what arrived in a
 * Received. The static alive counters show when the last reference to an object goes. Part and
 * Failing serve the class factory test, one to be aggregated and one to fail during construction.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "com_test_objects.h"
#include "platform/atl.h"
#include "platform/com.h"
#include "platform/thread.h"

namespace platform {
namespace {

constexpr IID IID_IChangeEvents = MakeGuid("{4910CBCE-26EA-46C2-A5AB-E5C79E66DAA0}");
constexpr IID IID_IOtherEvents = MakeGuid("{11111111-2222-4333-8444-555555555555}");
constexpr IID IID_ISource = MakeGuid("{9A8B7C6D-5E4F-4321-8765-43210FEDCBA9}");

struct ISource : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Ping() = 0;

 protected:
  // Protected, so an object cannot be deleted through the interface; it goes away through Release.
  ~ISource() = default;
};

}  // namespace
}  // namespace platform

// A specialisation cannot be written inside the unnamed namespace, so that one is closed above and
// reopened below. It also has to precede the first use of the template for ISource, hence its
// place before Source.
template <>
struct platform::InterfaceId<platform::ISource> {
  static constexpr const platform::IID& value = platform::IID_ISource;
};

namespace platform {
namespace {

// An event source in the manner of a configuration component: a dual interface and one outgoing
// dispatch interface.
class Source final : public atl::ComObject<Source, atl::DispatchImpl<ISource>,
                                           atl::ConnectionPointContainerImpl> {
 public:
  static inline std::atomic<int> alive{0};
  Source() { ++alive; }
  ~Source() override { --alive; }
  HRESULT STDMETHODCALLTYPE Ping() override { return S_OK; }

  // Fires "changed" (dispatch id 1) from a new thread of the multithreaded apartment.
  std::size_t FireOnWorker() {
    std::size_t reached = 0;
    comtest::OnNewThread([&] {
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      reached = events.FireDispatch(1);
      CoUninitialize();
    });
    // OnNewThread has joined the worker, so the plain variable can be read without a lock.
    return reached;
  }

  atl::ConnectionPoint events{this, IID_IChangeEvents};
};

// Written by a handler on the firing thread and read by the test's thread, hence the atomics. The
// handler keeps a bare pointer to it, so declare it before its sink: it is then destroyed after
// the sink.
struct Received {
  std::atomic<int> count{0};
  std::atomic<DISPID> lastId{0};
  std::atomic<DWORD> lastThread{0};
};

atl::DispEventSink MakeSink(Received* r) {
  // Returned as a temporary, so the sink is built directly in the caller's variable and is never
  // moved.
  return atl::DispEventSink(IID_IChangeEvents, [r](DISPID id, DISPPARAMS* params) {
    EXPECT_NE(params, nullptr);
    r->lastId = id;
    r->lastThread = GetCurrentThreadId();
    ++r->count;
    return S_OK;
  });
}

TEST(ComObjectHelpers, QueryInterfaceAnswersListedInterfacesAndDispatch) {
  auto source = Source::Make();
  ASSERT_TRUE(source);
  ComPtr<ISource> asSource;
  ComPtr<IDispatch> asDispatch;
  ComPtr<IConnectionPointContainer> asContainer;
  ComPtr<IUnknown> a, b;
  EXPECT_EQ(source.As(&asSource), S_OK);
  EXPECT_EQ(source.As(&asDispatch), S_OK);
  EXPECT_EQ(source.As(&asContainer), S_OK);
  // ISource derives from IDispatch alone, so both interfaces share one address.
  EXPECT_EQ(static_cast<void*>(asDispatch.Get()), static_cast<void*>(asSource.Get()));
  // Identity: IUnknown is the same pointer through every interface.
  EXPECT_EQ(asSource.As(&a), S_OK);
  // The container is a separate base of Source, yet asking it for IUnknown must give the pointer
  // that ISource gave.
  EXPECT_EQ(asContainer.As(&b), S_OK);
  EXPECT_EQ(a.Get(), b.Get());
  ComPtr<IClassFactory> none;
  EXPECT_EQ(source.As(&none), E_NOINTERFACE);
  EXPECT_FALSE(none);
  UINT count = 9;
  EXPECT_EQ(asDispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);

  source.Reset();
  asSource.Reset();
  asDispatch.Reset();
  // asContainer, a and b still hold references.
  EXPECT_EQ(Source::alive, 1);
  asContainer.Reset();
  a.Reset();
  b.Reset();
  EXPECT_EQ(Source::alive, 0);
}

TEST(ComObjectHelpers, AdviseFireUnadviseReachesTheSinkOnTheWorkerThread) {
  auto source = Source::Make();
  Received got;
  atl::DispEventSink sink = MakeSink(&got);
  ASSERT_EQ(sink.Advise(source->ControllingUnknown()), S_OK);
  EXPECT_NE(sink.Cookie(), 0u);
  // A sink has one connection at a time, so a second Advise is refused while the first stands.
  EXPECT_EQ(sink.Advise(source->ControllingUnknown()), CONNECT_E_ADVISELIMIT);

  Received other;
  atl::DispEventSink second = MakeSink(&other);
  ASSERT_EQ(second.Advise(source->ControllingUnknown()), S_OK);
  EXPECT_NE(second.Cookie(), sink.Cookie());

  // The result is the number of sinks reached: 2 now, and 1 after the first sink unadvises, when
  // other.count goes on to 2 and got.count stays at 1.
  EXPECT_EQ(source->FireOnWorker(), 2u);
  EXPECT_EQ(got.count, 1);
  EXPECT_EQ(got.lastId, 1);
  EXPECT_NE(got.lastThread, GetCurrentThreadId());
  EXPECT_EQ(other.count, 1);

  EXPECT_EQ(sink.Unadvise(), S_OK);
  EXPECT_EQ(sink.Unadvise(), S_FALSE);
  EXPECT_EQ(sink.Cookie(), 0u);
  EXPECT_EQ(source->FireOnWorker(), 1u);
  EXPECT_EQ(got.count, 1);
  EXPECT_EQ(other.count, 2);
  // `second` unadvises itself when it goes; the source then has no sink left.
}

TEST(ComObjectHelpers, ConnectionPointErrorsAndLifetime) {
  auto source = Source::Make();
  ComPtr<IConnectionPointContainer> cpc;
  ASSERT_EQ(source.As(&cpc), S_OK);
  ComPtr<IConnectionPoint> cp;
  EXPECT_EQ(cpc->FindConnectionPoint(IID_IOtherEvents, cp.ReleaseAndGetAddressOf()), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(cpc->FindConnectionPoint(IID_IChangeEvents, cp.ReleaseAndGetAddressOf()), S_OK);
  IID iid{};
  EXPECT_EQ(cp->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IID_IChangeEvents);
  ComPtr<IConnectionPointContainer> back;
  EXPECT_EQ(cp->GetConnectionPointContainer(back.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(back.Get(), cpc.Get());

  // A sink that does not answer the event interface.
  comtest::CountedUnknown plain;
  DWORD cookie = 7;
  // CountedUnknown answers nothing but IUnknown, so the query for the event interface fails and
  // the cookie is set from 7 to 0.
  EXPECT_EQ(cp->Advise(&plain, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  // No sink was accepted here, so no cookie can match.
  EXPECT_EQ(cp->Unadvise(12345), CONNECT_E_NOCONNECTION);

  // The connection point keeps its object alive.
  source.Reset();
  cpc.Reset();
  back.Reset();
  // The reference in cp is the only one left, and it alone keeps the Source.
  EXPECT_EQ(Source::alive, 1);
  cp.Reset();
  EXPECT_EQ(Source::alive, 0);
}

// One thread connects and disconnects 200 short-lived sinks while this one keeps firing. The
// steady sink stays connected throughout, so it must receive every firing, neither missing nor
// repeating one.
TEST(ComObjectHelpers, FiringWhileSinksComeAndGoIsSafe) {
  auto source = Source::Make();
  Received got;
  atl::DispEventSink steady = MakeSink(&got);
  ASSERT_EQ(steady.Advise(source->ControllingUnknown()), S_OK);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int i = 0; i < 200; ++i) {
      // Lives for one round only: a handler still running after Unadvise had returned would write
      // to a dead object.
      Received r;
      atl::DispEventSink s = MakeSink(&r);
      EXPECT_EQ(s.Advise(source->ControllingUnknown()), S_OK);
      EXPECT_EQ(s.Unadvise(), S_OK);
    }
    stop = true;
  });
  // Touched by this thread alone. It may stay 0 if the other thread finishes first, and the final
  // comparison holds then too.
  int fired = 0;
  while (!stop) {
    source->events.FireDispatch(1);
    ++fired;
  }
  churn.join();
  EXPECT_EQ(got.count, fired);
}

class Part final : public atl::ComObject<Part, comtest::ICounter> {
 public:
  static constexpr bool kAggregatable = true;
  static inline std::atomic<int> alive{0};
  Part() { ++alive; }
  ~Part() override { --alive; }
  // Tells the two cases apart: 0 when the object is its own controlling unknown, 1 when an outer
  // object controls it.
  LONG STDMETHODCALLTYPE Next() override { return ControllingUnknown() == static_cast<IUnknown*>(this) ? 0 : 1; }
};

class Failing final : public atl::ComObject<Failing, comtest::ICounter> {
 public:
  static inline std::atomic<int> alive{0};
  Failing() { ++alive; }
  ~Failing() override { --alive; }
  // Runs after the constructor has counted the object in alive, so the test can see that it is
  // destroyed again.
  HRESULT FinalConstruct() { return E_ABORT; }
  LONG STDMETHODCALLTYPE Next() override { return 0; }
};

TEST(ComObjectHelpers, ClassFactoryAggregatesAndCountsTheModule) {
  // The count is shared by the whole process, so the test compares with its starting value and not
  // with 0.
  LONG before = atl::ModuleLock::Count();
  auto factory = atl::ClassFactory<Part>::Make();
  EXPECT_EQ(atl::ModuleLock::Count(), before);  // the factory alone does not hold the module

  comtest::CountedUnknown outer;
  void* object = nullptr;
  // An outer object may ask only for IUnknown at creation, because it needs the inner object's
  // own, non-delegating one to control its lifetime.
  EXPECT_EQ(factory->CreateInstance(&outer, comtest::IID_ICounter, &object), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &object), S_OK);
  auto* inner = static_cast<IUnknown*>(object);
  EXPECT_EQ(atl::ModuleLock::Count(), before + 1);
  EXPECT_EQ(outer.refs, 1u);  // the outer object's own reference is not counted on it

  comtest::ICounter* part = nullptr;
  ASSERT_EQ(inner->QueryInterface(comtest::IID_ICounter, reinterpret_cast<void**>(&part)), S_OK);
  // Interfaces other than the inner IUnknown count on the outer object: part raises refs from 1 to
  // 2, viaPart to 3, and their two releases bring it back to 1.
  EXPECT_EQ(outer.refs, 2u);
  EXPECT_EQ(part->Next(), 1);
  // Through the part, IUnknown is the outer object.
  IUnknown* viaPart = nullptr;
  ASSERT_EQ(part->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaPart)), S_OK);
  EXPECT_EQ(viaPart, &outer);
  viaPart->Release();
  part->Release();
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(Part::alive, 1);
  // This is the reference that owns the Part; releasing part above only changed the outer count.
  inner->Release();
  EXPECT_EQ(Part::alive, 0);
  EXPECT_EQ(atl::ModuleLock::Count(), before);

  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(atl::ModuleLock::Count(), before + 1);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(atl::ModuleLock::Count(), before);

  // A failing FinalConstruct destroys the object and answers its result.
  auto failing = atl::ClassFactory<Failing>::Make();
  EXPECT_EQ(failing->CreateInstance(nullptr, comtest::IID_ICounter, &object), E_ABORT);
  // object still held the earlier inner pointer, so null here shows that the failed call cleared
  // it.
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Failing::alive, 0);
}

TEST(ComObjectHelpers, SinkAnswersOnlyWhileAdvised) {
  auto source = Source::Make();
  Received got;
  atl::DispEventSink sink = MakeSink(&got);
  // What a firing holds on to: the advised object, kept past Unadvise.
  ComPtr<IDispatch> held(sink.Dispatch());
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  auto invoke = [&](DISPID id, REFIID iid) {
    return held->Invoke(id, iid, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
  };
  EXPECT_EQ(invoke(1, IID_NULL), S_OK);
  // Invoke answers S_OK but the handler does not run.
  EXPECT_EQ(got.count, 0);  // not advised yet

  ASSERT_EQ(sink.Advise(source->ControllingUnknown()), S_OK);
  // The interface argument of Invoke is reserved and must be IID_NULL, even when it names the
  // event interface.
  EXPECT_EQ(invoke(1, IID_IChangeEvents), DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(got.count, 0);
  EXPECT_EQ(invoke(3, IID_NULL), S_OK);
  EXPECT_EQ(got.lastId, 3);
  EXPECT_EQ(got.count, 1);

  ASSERT_EQ(sink.Unadvise(), S_OK);
  EXPECT_EQ(invoke(1, IID_NULL), S_OK);
  EXPECT_EQ(got.count, 1);

  void* p = nullptr;
  EXPECT_EQ(held->QueryInterface(IID_IChangeEvents, &p), S_OK);
  // QueryInterface added a reference, which has to be given back.
  static_cast<IUnknown*>(p)->Release();
  EXPECT_EQ(held->QueryInterface(IID_IOtherEvents, &p), E_NOINTERFACE);
  EXPECT_EQ(sink.Advise(nullptr), E_POINTER);
  comtest::CountedUnknown notASource;
  // The sink is unadvised at this point, so the error comes from the missing connection point
  // container and not from the advise limit.
  EXPECT_EQ(sink.Advise(&notASource), E_NOINTERFACE);
}

TEST(ComObjectHelpers, HandlerMayUnadviseItsOwnSink) {
  auto source = Source::Make();
  std::atomic<int> calls{0};
  // The handler needs the sink's address before the sink exists, so it captures this variable by
  // reference. It must be set before Advise, as a firing may follow at once.
  atl::DispEventSink* self = nullptr;
  atl::DispEventSink sink(IID_IChangeEvents, [&](DISPID, DISPPARAMS*) {
    ++calls;
    return self->Unadvise();  // must not wait for its own call
  });
  self = &sink;
  ASSERT_EQ(sink.Advise(source->ControllingUnknown()), S_OK);
  // The sink counts as reached although it disconnects during the call; the next firing finds
  // none.
  EXPECT_EQ(source->FireOnWorker(), 1u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(source->FireOnWorker(), 0u);
}

}  // namespace
}  // namespace platform
