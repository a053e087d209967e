// The transfer policy and the connection cache of libcurl transfers.
#include "core/sockets/http_policy.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "core/utils/log.h"

namespace {

static_assert(CURL_LOCK_DATA_LAST <= 8, "one lock per kind of shared data");

// Uses of a cache by a thread that did not hold it, over all caches.
std::atomic<int64_t> s_misuses{0};

// Noting a socket fails as without memory (tests only).
std::atomic<bool> s_fail_noting{false};

}  // namespace

// libcurl's calls into a cache: every lock it takes (while a handle is
// attached, during a transfer, and as an attached handle is freed) comes from
// the thread that uses the cache, which must be its holder.
struct connection_cache_calls {
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* cache) {
    auto* c = static_cast<UTL_http_connection_cache*>(cache);
    c->check_holder("libcurl");
    c->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* cache) {
    static_cast<UTL_http_connection_cache*>(cache)->locks[data].unlock();
  }
  // A socket made for a connection of the cache, and one closed. libcurl
  // closes a connection's socket with the function of the transfer that
  // opened it, also when the cache itself is freed.
  static int opened(void* cache, curl_socket_t fd, curlsocktype) {
    auto* c = static_cast<UTL_http_connection_cache*>(cache);
    try {
      if (s_fail_noting.load(std::memory_order_relaxed)) throw std::bad_alloc();
      c->sockets.push_back(fd);
    } catch (const std::bad_alloc&) {
      c->keep_none = true;  // one connection cannot be checked: none is kept
    }
    return CURL_SOCKOPT_OK;
  }
  static int closed(void* cache, curl_socket_t fd) {
    auto* c = static_cast<UTL_http_connection_cache*>(cache);
    c->sockets.erase(std::remove(c->sockets.begin(), c->sockets.end(), fd), c->sockets.end());
    return close(fd);
  }
};

void UTL_http_set_policy(void* curl, const std::string& proxy) {
  CURL* h = static_cast<CURL*>(curl);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, k_http_max_redirects);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, k_http_connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Both set on every transfer: an empty proxy is none at all, and an empty
  // exception list replaces the environment's (libcurl reads no_proxy and
  // NO_PROXY only while the option is unset).
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
}

UTL_http_connection_cache::UTL_http_connection_cache() {
  // Held by the thread that makes it until it is made.
  holder.store(std::this_thread::get_id());
  share = make_share();
  holder.store(std::thread::id());
}

void* UTL_http_connection_cache::make_share() {
  CURLSH* sh = curl_share_init();
  if (!sh) return nullptr;
  curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &connection_cache_calls::lock);
  curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &connection_cache_calls::unlock);
  curl_share_setopt(sh, CURLSHOPT_USERDATA, static_cast<void*>(this));
  if (curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
    curl_share_cleanup(sh);
    return nullptr;
  }
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return sh;
}

UTL_http_connection_cache::~UTL_http_connection_cache() {
  take();
  if (share) curl_share_cleanup(static_cast<CURLSH*>(share));
}

void UTL_http_connection_cache::take() {
  std::thread::id none;
  if (!holder.compare_exchange_strong(none, std::this_thread::get_id())) {
    check_holder("take");
    holder.store(std::this_thread::get_id());
  }
}

void UTL_http_connection_cache::give_back() {
  check_holder("give back");
  holder.store(std::thread::id());
}

void UTL_http_connection_cache::attach(void* curl) {
  check_holder("attach");
  if (share && (keep_none || holds_stray_bytes())) {
    // libcurl would take such a connection for the next transfer and read
    // the waiting bytes as its reply. It cannot be told to drop one
    // connection, so all go: the share and its connections are freed, which
    // it refuses while a handle is still attached. The share is then kept,
    // never dropped with its connections still open, and freed at a later
    // attach or with the cache; this transfer connects on its own.
    if (curl_share_cleanup(static_cast<CURLSH*>(share)) != CURLSHE_OK) return;
    sockets.clear();
    keep_none = false;
    share = make_share();
  }
  if (!share) return;
  CURL* h = static_cast<CURL*>(curl);
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &connection_cache_calls::opened);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, static_cast<void*>(this));
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &connection_cache_calls::closed);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
}

bool UTL_http_connection_cache::holds_stray_bytes() const {
  // Between transfers nothing is owed on a kept connection: a byte waiting
  // there is left over from a reply, or sent unasked. A connection the
  // server has closed has none and is left to libcurl, which drops it.
  for (int fd : sockets) {
    char byte;
    ssize_t n;
    do {
      n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return true;
  }
  return false;
}

bool UTL_http_connection_cache::leftovers_read(void* curl, int res) {
  check_holder("leftovers_read");
  if (res != CURLE_UNSUPPORTED_PROTOCOL && res != CURLE_WEIRD_SERVER_REPLY) return false;
  long opened = -1;
  return curl_easy_getinfo(static_cast<CURL*>(curl), CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK &&
         opened == 0;
}

int64_t UTL_http_connection_cache::misuses() {
  return s_misuses.load();
}

void UTL_http_connection_cache::fail_noting_sockets_for_tests(bool on) {
  s_fail_noting.store(on);
}

void UTL_http_connection_cache::check_holder(const char* use) {
  if (holder.load() == std::this_thread::get_id()) return;
  if (s_misuses.fetch_add(1) == 0)
    skyrend_log_write(skyrend_log_error, "NET",
                      "A connection cache was used by a thread that does not hold it (%s).", use);
}
