// The registry behind KQS_NOTE_SECRET and KQS_FORGET_SECRET, and the global
// operator new and delete of the engine test binary. Allocation goes to
// malloc (still watched by AddressSanitizer); every delete first looks up
// the registered secrets that lie in the freed block and counts those that
// are not all zero.
#include "wipe_check.h"

#include <malloc.h>
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#include "engine/secret/wipe_check.h"

namespace {

// Registry storage must not come from operator new, which calls back here.
template <class T>
struct MallocAllocator {
  using value_type = T;
  MallocAllocator() = default;
  template <class U>
  MallocAllocator(const MallocAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* p = std::malloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  template <class U>
  bool operator==(const MallocAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const MallocAllocator<U>&) const noexcept {
    return false;
  }
};

using Address = std::uintptr_t;
using Entries = std::map<Address, std::size_t, std::less<Address>,
                         MallocAllocator<std::pair<const Address, std::size_t>>>;

struct Registry {
  std::mutex mutex;
  Entries entries;  // start of a registered secret -> its size
  kqs::test::wipe_check::Counts counts;
  Address stack_low = 0, stack_high = 0;  // the main thread's stack
  kqs::test::wipe_check::FreeObserver observer = nullptr;
};

// Built once in malloc'd memory and never destroyed: deletes run until the
// very end of the program, after static destructors.
Registry& registry() {
  static Registry* r = [] {
    void* place = std::malloc(sizeof(Registry));
    if (place == nullptr) std::abort();
    Registry* made = new (place) Registry();
    pthread_attr_t attr;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstack(&attr, &low, &size);
      pthread_attr_destroy(&attr);
    }
    made->stack_low = reinterpret_cast<Address>(low);
    made->stack_high = made->stack_low + size;
    return made;
  }();
  return *r;
}

bool on_stack(const Registry& r, Address a) {
  return a >= r.stack_low && a < r.stack_high;
}

bool all_zero(Address start, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(start);
  unsigned char any = 0;
  for (std::size_t i = 0; i < size; ++i) any |= p[i];
  return any == 0;
}

// Checks and drops every secret registered in the block about to be freed.
void check_block(void* block) {
  if (block == nullptr) return;
  const Address start = reinterpret_cast<Address>(block);
  const Address end = start + malloc_usable_size(block);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.observer != nullptr) r.observer(block, end - start);
  auto it = r.entries.lower_bound(start);
  while (it != r.entries.end() && it->first < end) {
    const std::size_t size = std::min<std::size_t>(it->second, end - it->first);
    ++r.counts.checked;
    if (!all_zero(it->first, size)) ++r.counts.unwiped;
    it = r.entries.erase(it);
  }
}

void* allocate(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  const std::size_t a = static_cast<std::size_t>(align);
  void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  check_block(p);
  std::free(p);
}

}  // namespace

namespace kqs::engine::wipe_check {

void note_secret(const void* data, std::size_t size) noexcept {
  Registry& r = registry();
  const Address a = reinterpret_cast<Address>(data);
  if (on_stack(r, a)) return;
  std::lock_guard<std::mutex> lock(r.mutex);
  r.entries.insert_or_assign(a, size);
}

void forget_secret(const void* data) noexcept {
  Registry& r = registry();
  const Address a = reinterpret_cast<Address>(data);
  if (on_stack(r, a)) return;
  std::lock_guard<std::mutex> lock(r.mutex);
  r.entries.erase(a);
}

}  // namespace kqs::engine::wipe_check

namespace kqs::test::wipe_check {

Counts counts() noexcept {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.counts;
}

WatchFrees::WatchFrees(FreeObserver observer) noexcept {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.observer = observer;
}

WatchFrees::~WatchFrees() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.observer = nullptr;
}

}  // namespace kqs::test::wipe_check

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
