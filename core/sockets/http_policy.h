// What every libcurl transfer of this program shares: the transfer policy
// (the HTTP transfer object's and the pipeline's network readers'), and the
// kept-alive connections of transfers made one after another.
//
// The policy's proxy is a parameter: the preferences that hold it are read by
// the caller.
//
// Each transfer gets an easy handle of its own, made for it and freed after
// it: libcurl 7.88 (Debian 12) can free memory twice when an easy handle that
// has served one reply meets a reply whose first header line is folded (a line
// beginning with a blank), and a fresh handle does not. The connection a
// finished transfer leaves open is kept in a connection cache, from which the
// next transfer on the same cache takes it, unless bytes wait on it that no
// request asked for (a reply that ran past its own length, say): libcurl would
// read those as the next reply and cannot be told to drop one connection, so
// the cache then closes every connection it keeps and starts empty (attach).
// Over TLS such bytes may already have been read off the socket, where no look
// finds them: the transfer that then reads them as its reply fails, and it is
// sent again on a new connection (leftovers_read).
//
// Must not: be used by two threads at once. libcurl does not support one
// connection cache shared by transfers running concurrently on several
// threads, so each thread that transfers holds caches of its own (one per
// connection it keeps).
// Ready: after curl_global_init (start-up).
// Threads: the policy may be set on any thread, on a handle that thread owns.
// A cache may be handed from thread to thread, but is used by one at a time;
// it is made and freed by its owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Redirects a transfer follows before it fails (libcurl result 47).
constexpr long k_http_max_redirects = 10;
// Seconds a transfer may take to connect (libcurl result 28 after them).
constexpr long k_http_connect_timeout_s = 60;

// Sets on the easy handle `curl` the policy every transfer follows:
// redirects followed, at most k_http_max_redirects, from and to http and
// https only; the server's certificate and name always checked; the connect
// time-out; no signals. `proxy` is the proxy from the preferences: "" means
// none, and the *_proxy environment variables are then ignored as well;
// otherwise every address goes through it, whatever NO_PROXY or no_proxy in
// the environment say.
void UTL_http_set_policy(void* curl, const std::string& proxy);

class UTL_http_connection_cache {
 public:
  // Made held by no thread.
  UTL_http_connection_cache();
  // Frees the cache and closes its connections; every easy handle attached to
  // it must have been freed before, and no thread may hold it (the thread
  // that frees it holds it meanwhile).
  ~UTL_http_connection_cache();
  UTL_http_connection_cache(const UTL_http_connection_cache&) = delete;
  UTL_http_connection_cache& operator=(const UTL_http_connection_cache&) = delete;

  // The calling thread holds the cache from take() until its give_back(), and
  // only the holder may use it: attach a handle, transfer on it, and free a
  // handle attached to it. Whoever lends caches to threads calls these two.
  // A use of the cache from another thread, a take() while another thread
  // holds it, or a give_back() by a thread that does not hold it breaks that
  // rule: each is counted (misuses()) and the first is logged.
  void take();
  void give_back();

  // Makes a transfer on the libcurl easy handle `curl` take its connection
  // from the cache and leave it there when the handle is freed. Without a
  // cache (no memory for it) the transfer still works, on a connection of its
  // own. The calling thread must hold the cache.
  // A kept connection on which bytes are waiting is never used again: the
  // cache then closes every connection it keeps and starts empty, once no
  // handle is attached to it any more; until then (libcurl refuses to free a
  // share in use) the cache keeps them all and the transfer connects on its
  // own, its connection closed with its handle.
  void attach(void* curl);

  // Whether the transfer on the attached handle `curl`, which ended with
  // libcurl result `res`, failed on bytes a kept connection held from an
  // earlier reply: it went out on a connection of the cache (it opened none)
  // and what came back was no HTTP reply (results 1 and 8, as libcurl fails
  // leftovers read as a status line). libcurl closes the connection such a
  // transfer failed on; the caller sends the request once more on a new
  // handle, which opens a connection of its own. A transfer that opened a
  // connection got its server's own answer: false, and its failure stands.
  // The calling thread must hold the cache.
  bool leftovers_read(void* curl, int res);

  // Uses of any cache against the rule above since the process started.
  static int64_t misuses();

  // Tests only: noting a new socket of any cache fails as it does without
  // memory, so the cache cannot check that connection.
  static void fail_noting_sockets_for_tests(bool on);

 private:
  friend struct connection_cache_calls;
  // Counts and reports a use by the calling thread unless it holds the cache.
  void check_holder(const char* use);
  // A share handle that keeps connections for this cache; null without memory.
  void* make_share();
  // Whether a connection of the cache has bytes waiting that nobody asked for.
  bool holds_stray_bytes() const;

  void* share = nullptr;  // the libcurl share handle; null when it could not be made
  // The sockets of the cache's connections, open or being opened, as libcurl
  // reports them to the transfers attached here; the holder's alone.
  std::vector<int> sockets;
  bool keep_none = false;  // a socket could not be noted: keep no connection
  // The thread that holds the cache; a default id while none does.
  std::atomic<std::thread::id> holder{};
  // One lock per kind of shared data (connections, names, the share itself),
  // as libcurl asks, although one thread at a time uses the cache.
  std::mutex locks[8];
};
