// Lowest-level concurrency primitives: critical sections (short spin locks on
// one int), the counting semaphore, the unbounded blocking message queue, and
// three small thread utilities.
//
// Nothing here allocates on first use or keeps global state; every object is
// created and destroyed by its owner. Every operation may be called from any
// thread. Time-outs are milliseconds: 0 tries once without waiting, -1 waits
// for ever, a positive value waits at most that long; no other negative value
// is allowed.
//
// Diagnostics of kernel failures go to standard output, never to the log (the
// log itself is built on these primitives).
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <type_traits>

// ---------------------------------------------------------------------------
// Critical sections
//
// A critical section is a plain int owned by its user; 0 means unlocked. It is
// not recursive and records no owner. Hold it only around a few instructions
// (a list splice, an index, a short copy) and never across a blocking call.
// A waiter spins briefly, then yields the processor between attempts, so a
// holder that was preempted does not cost a whole core.
void UTL_critical_section_create(int* cs);
void UTL_critical_section_lock(int* cs);
void UTL_critical_section_unlock(int* cs);
void UTL_critical_section_destroy(int* cs);

// Scoped holder: locks in the constructor, unlocks in the destructor, so the
// lock is released on every way out, exceptions included.
class UTL_critical_section_holder {
 public:
  explicit UTL_critical_section_holder(int* cs) : m_cs(cs) { UTL_critical_section_lock(m_cs); }
  ~UTL_critical_section_holder() { UTL_critical_section_unlock(m_cs); }
  UTL_critical_section_holder(const UTL_critical_section_holder&) = delete;
  UTL_critical_section_holder& operator=(const UTL_critical_section_holder&) = delete;

 private:
  int* m_cs;
};

// ---------------------------------------------------------------------------
// Counting semaphore
//
// The kernel semaphore alone holds the units: its value is the number of
// units free for the taking, and a unit given is taken by exactly one waiter,
// whichever waits. A waiter whose time-out runs out has taken nothing and is
// owed nothing, so it returns at once; nothing is promised to a particular
// waiter that another could take instead. An increment with nobody waiting, a
// decrement with a unit free, and every poll (ms 0) cost one atomic operation
// in the C library and never enter the kernel.
struct UTL_semaphore {
  sem_t kernel_semaphore;  // value: the units free; read it with sem_getvalue
  int kernel_ok;           // 0 when the kernel refused to create the semaphore
};

// Allocates a semaphore with `initial` units (0 or more) and stores it in
// *out. If the kernel refuses, prints "create: %d\n" and leaves an unusable
// semaphore: its increments print "signal: %d\n", its timed waits and polls
// print "semaphore_wait: %d\n" and return 0, and a wait for ever prints and
// retries.
void UTL_semaphore_create(UTL_semaphore** out, int initial);
// Gives one unit; wakes one waiter when someone waits. Never blocks.
void UTL_semaphore_inc(UTL_semaphore* s);
// Takes one unit within the time-out (ms as above). Returns 1 when a unit was
// taken, 0 when none could be taken in time. A timed wait returns by its
// time-out (plus scheduling) whatever other waiters do; a wait for ever
// returns only with a unit (1).
int UTL_semaphore_dec(UTL_semaphore* s, int ms);
// Destroys the semaphore and frees it. Nobody may be waiting on it.
void UTL_semaphore_destroy(UTL_semaphore* s);

// ---------------------------------------------------------------------------
// Message queue over a pointer type T
//
// An unbounded FIFO: a critical section guards the list, and the semaphore
// `available` counts the items that may be taken. The record has no
// constructor of its own: make it with UTL_message_queue_make and discard it
// with UTL_message_queue_discard. Items still queued at discard time are not
// deleted; their owner loses them.
//
// Ownership: an item belongs to the queue from the write until a read returns
// it; the reader owns it afterwards. A null item is legal only where the user
// gives it a meaning (for example "stop"); a reader cannot tell a queued null
// from a time-out.
template <class T>
struct UTL_message_queue {
  int lock;
  UTL_semaphore* available;
  std::list<T> items;  // oldest first
};

template <class T>
UTL_message_queue<T>* UTL_message_queue_make() {
  auto* q = new UTL_message_queue<T>();
  UTL_critical_section_create(&q->lock);
  UTL_semaphore_create(&q->available, 0);
  return q;
}

template <class T>
void UTL_message_queue_discard(UTL_message_queue<T>* q) {
  if (!q) return;
  UTL_critical_section_destroy(&q->lock);
  UTL_semaphore_destroy(q->available);
  delete q;
}

// Appends one item at the back.
template <class T>
void UTL_message_queue_write(UTL_message_queue<T>* q, std::type_identity_t<T> item) {
  std::list<T> node;
  node.push_back(item);  // allocate outside the lock
  {
    UTL_critical_section_holder hold(&q->lock);
    q->items.splice(q->items.end(), node);
  }
  UTL_semaphore_inc(q->available);
}

// Adds n items from an array in one step, at the back (at_front 0) or ahead of
// everything queued (at_front non-zero); the n items keep their array order.
// The n increments follow the unlock, so readers may wake one by one while the
// increments are still being made; each finds an item.
template <class T>
void UTL_message_queue_multi_write(UTL_message_queue<T>* q, const std::type_identity_t<T>* items,
                                   int n, int at_front) {
  if (n <= 0) return;
  std::list<T> batch(items, items + n);
  {
    UTL_critical_section_holder hold(&q->lock);
    q->items.splice(at_front ? q->items.begin() : q->items.end(), batch);
  }
  for (int i = 0; i < n; ++i) UTL_semaphore_inc(q->available);
}

// Removes and returns the oldest item, waiting as the time-out says; returns a
// null T when nothing arrived in time.
template <class T>
T UTL_message_queue_read(UTL_message_queue<T>* q, int ms) {
  for (;;) {
    if (!UTL_semaphore_dec(q->available, ms)) return T();
    std::list<T> node;
    {
      UTL_critical_section_holder hold(&q->lock);
      if (!q->items.empty()) node.splice(node.begin(), q->items, q->items.begin());
    }
    if (!node.empty()) return node.front();  // the node is freed outside the lock
    if (ms != -1) return T();
  }
}

// ---------------------------------------------------------------------------
// Utilities

// Sleeps ms milliseconds; 0 or a negative value returns at once.
void UTL_sleep(int ms);
// Number of logical processors this process may run on; 2 when the query fails.
int UTL_count_processors();
// The calling thread's handle.
pthread_t UTL_get_current_thread();
