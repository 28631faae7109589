/*
 * Watches the elements of one ALSA control device on its own thread and hands a callback batches
 * of additions, removals and value changes. Start opens and subscribes the control, records numids
 * and values as a baseline, and then launches Run, which waits on the control's descriptors and an
 * eventfd together. EventsRead turns queued events into changes, dropping value events that
 * changed nothing, and Stop wakes the thread through the eventfd and joins it. While the thread
 * runs, the control handle is used under CtlLock, which BooleanGet shares; the numid and value
 * maps belong to the thread alone.
 */
#include "platform/ks/alsa/KsAlsaControlWatcher.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <vector>
#include <mutex>
#include <thread>
#include <tuple>

#include "platform/ks/KsMedia.h"
#include "platform/ks/alsa/KsAlsaMapping.h"

namespace kyx {

namespace {

// What names an element when the event carries no numid.
using TKsAlsaControlWatcher_Key = std::tuple<unsigned, unsigned, unsigned, unsigned, std::string>;

TKsAlsaControlWatcher_Key KsAlsaControlWatcher_KeyOf(const snd_ctl_elem_id_t* AId) {
  return {unsigned(snd_ctl_elem_id_get_interface(AId)), snd_ctl_elem_id_get_device(AId),
          snd_ctl_elem_id_get_subdevice(AId), snd_ctl_elem_id_get_index(AId), snd_ctl_elem_id_get_name(AId)};
}

}  // namespace

struct TKsAlsaControlWatcher::TImpl {
  snd_ctl_t* Ctl = nullptr;
  // An eventfd that Stop writes to; it is what wakes a poll that has no timeout.
  int StopFd = -1;
  TCallback Callback;
  std::thread Thread;
  // Held while the thread reads events and while BooleanGet reads a value:
  // a control handle is not to be used by two threads at once.
  std::mutex CtlLock;
  std::map<TKsAlsaControlWatcher_Key, uint32_t> NumIds;
  // The last values read of each element: an event whose element still
  // holds them changed nothing (plugin devices greet a new client with
  // events for their elements, and report elements that merely took part).
  std::map<uint32_t, std::vector<long>> Values;
  // Makes a second Stop, such as the destructor's after an explicit one, return at once.
  bool Stopped = false;

  // The thread must be joined or never started by now, since Run uses both descriptors without
  // owning them.
  ~TImpl() {
    if (Ctl != nullptr) snd_ctl_close(Ctl);
    if (StopFd >= 0) close(StopFd);
  }

  // The element list as it is now (numids of plugin devices come only from
  // it).
  void NumIdsRead() {
    // Cleared first, so after a failed read events without a numid resolve to 0 and are skipped.
    NumIds.clear();
    snd_ctl_elem_list_t* list = nullptr;
    if (snd_ctl_elem_list_malloc(&list) < 0) return;
    if (snd_ctl_elem_list(Ctl, list) >= 0) {
      const unsigned count = snd_ctl_elem_list_get_count(list);
      // The first call, made without space, yields the count; the second fills the allocated ids,
      // and the used count says how many were written.
      if (count > 0 && snd_ctl_elem_list_alloc_space(list, count) >= 0 && snd_ctl_elem_list(Ctl, list) >= 0) {
        snd_ctl_elem_id_t* id = nullptr;
        snd_ctl_elem_id_alloca(&id);
        for (unsigned i = 0; i < snd_ctl_elem_list_get_used(list); ++i) {
          snd_ctl_elem_list_get_id(list, i, id);
          NumIds[KsAlsaControlWatcher_KeyOf(id)] = snd_ctl_elem_id_get_numid(id);
        }
      }
      snd_ctl_elem_list_free_space(list);
    }
    snd_ctl_elem_list_free(list);
  }

  bool ValuesRead(uint32_t ANumId, std::vector<long>& AValues) {
    AValues.clear();
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_info_alloca(&info);
    snd_ctl_elem_info_set_numid(info, ANumId);
    if (snd_ctl_elem_info(Ctl, info) < 0) return false;
    const snd_ctl_elem_type_t type = snd_ctl_elem_info_get_type(info);
    const unsigned count = snd_ctl_elem_info_get_count(info);
    snd_ctl_elem_value_t* value = nullptr;
    snd_ctl_elem_value_alloca(&value);
    snd_ctl_elem_value_set_numid(value, ANumId);
    if (snd_ctl_elem_read(Ctl, value) < 0) return false;
    for (unsigned i = 0; i < count; ++i) {
      switch (type) {
        case SND_CTL_ELEM_TYPE_BOOLEAN:
          AValues.push_back(snd_ctl_elem_value_get_boolean(value, i));
          break;
        case SND_CTL_ELEM_TYPE_INTEGER:
          AValues.push_back(snd_ctl_elem_value_get_integer(value, i));
          break;
        case SND_CTL_ELEM_TYPE_ENUMERATED:
          AValues.push_back(long(snd_ctl_elem_value_get_enumerated(value, i)));
          break;
        // Other element types are not compared: the false return makes ValuesChanged report each
        // of their events as a change.
        default:
          AValues.clear();
          return false;
      }
    }
    return !AValues.empty();
  }

  void ValuesRemember(uint32_t ANumId) {
    std::vector<long> values;
    if (ValuesRead(ANumId, values))
      Values[ANumId] = std::move(values);
    else
      Values.erase(ANumId);
  }

  // True when the element's values differ from the last ones read (or
  // cannot be compared); the new ones are kept.
  bool ValuesChanged(uint32_t ANumId) {
    std::vector<long> values;
    if (!ValuesRead(ANumId, values)) {
      Values.erase(ANumId);
      return true;
    }
    // With {40, 40} stored, an event that reads {40, 40} again is dropped, while {40, 55} is
    // stored and reported. An element with nothing stored counts as changed.
    auto it = Values.find(ANumId);
    if (it != Values.end() && it->second == values) return false;
    Values[ANumId] = std::move(values);
    return true;
  }

  uint32_t NumIdOf(const snd_ctl_event_t* AEvent) {
    const uint32_t numid = snd_ctl_event_elem_get_numid(AEvent);
    // Numid 0 means the event carries none, so the element is looked up by its key; a result of 0
    // means it is unknown.
    if (numid != 0) return numid;
    snd_ctl_elem_id_t* id = nullptr;
    snd_ctl_elem_id_alloca(&id);
    snd_ctl_event_elem_get_id(AEvent, id);
    auto it = NumIds.find(KsAlsaControlWatcher_KeyOf(id));
    return it != NumIds.end() ? it->second : 0;
  }

  // Reads what is queued; false when the device failed (gone, or its
  // server went away): it would only report the failure again.
  bool EventsRead(std::vector<TKsAlsaControlEvent>& AChanges) {
    std::lock_guard<std::mutex> guard(CtlLock);
    snd_ctl_event_t* event = nullptr;
    // Allocated once before the loop, because alloca memory is released only when the function
    // returns.
    snd_ctl_event_alloca(&event);
    bool listChanged = false;
    for (;;) {
      const int got = snd_ctl_read(Ctl, event);
      if (got == 0 || got == -EAGAIN) break;
      if (got == -EINTR) continue;
      // Changes gathered before the failure stay in AChanges, and Run still delivers them before
      // it ends.
      if (got < 0) return false;
      if (snd_ctl_event_get_type(event) != SND_CTL_EVENT_ELEM) continue;
      const unsigned mask = snd_ctl_event_elem_get_mask(event);
      TKsAlsaControlEvent change;
      // The remove mask has all bits set, so it is compared whole and before the single-bit tests,
      // which it would also satisfy.
      if (mask == SND_CTL_EVENT_MASK_REMOVE) {
        change.Change = EKsAlsaControlChange::Removed;
        listChanged = true;
      } else if (mask & SND_CTL_EVENT_MASK_ADD) {
        // A new element is not in the list read so far.
        if (snd_ctl_event_elem_get_numid(event) == 0) NumIdsRead();
        change.Change = EKsAlsaControlChange::Added;
        listChanged = true;
      } else if (mask & (SND_CTL_EVENT_MASK_VALUE | SND_CTL_EVENT_MASK_INFO | SND_CTL_EVENT_MASK_TLV)) {
        change.Change = EKsAlsaControlChange::Value;
      } else {
        continue;
      }
      change.NumId = NumIdOf(event);
      if (change.NumId == 0) continue;
      switch (change.Change) {
        case EKsAlsaControlChange::Value:
          // A change of range or description is always news; a value only
          // when it differs.
          if (!ValuesChanged(change.NumId) && (mask & (SND_CTL_EVENT_MASK_INFO | SND_CTL_EVENT_MASK_TLV)) == 0)
            continue;
          // When the element could not be read nothing is stored, and the change goes out without
          // values.
          if (auto it = Values.find(change.NumId); it != Values.end()) change.Values = it->second;
          break;
        case EKsAlsaControlChange::Added:
          ValuesRemember(change.NumId);
          break;
        case EKsAlsaControlChange::Removed:
          Values.erase(change.NumId);
          break;
      }
      AChanges.push_back(change);
    }
    // Reread only after the queue is drained, so a removal without a numid can usually still be
    // found in the older list.
    if (listChanged) NumIdsRead();
    return true;
  }

  void Run() {
    std::vector<pollfd> fds;
    std::vector<TKsAlsaControlEvent> changes;
    for (;;) {
      int count = 0;
      {
        std::lock_guard<std::mutex> guard(CtlLock);
        count = snd_ctl_poll_descriptors_count(Ctl);
        if (count <= 0) return;
        // One slot more than the control needs: with count 1, slot 0 is the control's and slot 1
        // the stop descriptor's.
        fds.assign(size_t(count) + 1, pollfd{});
        if (snd_ctl_poll_descriptors(Ctl, fds.data(), unsigned(count)) < 0) return;
      }
      fds[size_t(count)] = pollfd{StopFd, POLLIN, 0};
      // Waits without CtlLock, so BooleanGet is not held up while the device is idle.
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the control's events, so a stop request wins over events still queued.
      if (fds[size_t(count)].revents != 0) return;
      unsigned short revents = 0;
      {
        std::lock_guard<std::mutex> guard(CtlLock);
        // ALSA translates the raw poll results, since a plugin's descriptors need not signal
        // events directly as POLLIN.
        if (snd_ctl_poll_descriptors_revents(Ctl, fds.data(), unsigned(count), &revents) < 0) return;
      }
      // A device that went away keeps reporting an error: the thread ends
      // rather than spin.
      if (revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      if ((revents & POLLIN) == 0) continue;
      changes.clear();
      const bool alive = EventsRead(changes);
      // Called on the watcher's thread with CtlLock released, so the callback may use BooleanGet
      // but must not call Stop, which joins this very thread.
      if (!changes.empty() && Callback) Callback(changes);
      if (!alive) return;
    }
  }
};

TKsAlsaControlWatcher::TKsAlsaControlWatcher(std::unique_ptr<TImpl> AImpl) : FImpl(std::move(AImpl)) {}

TKsAlsaControlWatcher::~TKsAlsaControlWatcher() { Stop(); }

uint32_t TKsAlsaControlWatcher::Start(const std::string& ACtlName, TCallback ACallback,
                                      std::unique_ptr<TKsAlsaControlWatcher>& AWatcher) {
  auto impl = std::make_unique<TImpl>();
  impl->Callback = std::move(ACallback);
  // Nonblocking mode lets EventsRead end on -EAGAIN instead of waiting for events while it holds
  // CtlLock.
  int err = snd_ctl_open(&impl->Ctl, ACtlName.c_str(), SND_CTL_NONBLOCK);
  if (err < 0) {
    impl->Ctl = nullptr;
    return KsAlsaErrnoToWin32(err);
  }
  // Subscribed before the baseline is read: a change made in between is queued and compared later
  // rather than missed.
  err = snd_ctl_subscribe_events(impl->Ctl, 1);
  if (err < 0) return KsAlsaErrnoToWin32(err);
  impl->StopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->StopFd < 0) return KsAlsaErrnoToWin32(errno);
  impl->NumIdsRead();
  for (const auto& [key, numid] : impl->NumIds) impl->ValuesRemember(numid);
  // Moving the unique_ptr into the watcher leaves the object at the same address, so the thread's
  // pointer stays valid until Stop has joined it.
  TImpl* raw = impl.get();
  try {
    impl->Thread = std::thread([raw] { raw->Run(); });
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  // Reached only on success, so a failed Start leaves AWatcher as it was; a watcher already held
  // there is stopped and destroyed here.
  AWatcher.reset(new TKsAlsaControlWatcher(std::move(impl)));
  return ERROR_SUCCESS;
}

void TKsAlsaControlWatcher::Stop() {
  if (!FImpl || FImpl->Stopped) return;
  FImpl->Stopped = true;
  const uint64_t one = 1;
  // The eventfd is never read back, so it stays readable, and a thread busy in the callback still
  // sees the stop at its next poll.
  [[maybe_unused]] const ssize_t written = write(FImpl->StopFd, &one, sizeof(one));
  if (FImpl->Thread.joinable()) FImpl->Thread.join();
}

// Reads the device itself, not the remembered values, and looks only at the element's first value;
// nullopt when the read fails.
std::optional<bool> TKsAlsaControlWatcher::BooleanGet(uint32_t ANumId) {
  if (!FImpl || FImpl->Ctl == nullptr) return std::nullopt;
  std::lock_guard<std::mutex> guard(FImpl->CtlLock);
  snd_ctl_elem_value_t* value = nullptr;
  snd_ctl_elem_value_alloca(&value);
  snd_ctl_elem_value_set_numid(value, ANumId);
  if (snd_ctl_elem_read(FImpl->Ctl, value) < 0) return std::nullopt;
  return snd_ctl_elem_value_get_boolean(value, 0) != 0;
}

}  // namespace kyx
