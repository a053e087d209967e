// The connection cache of libcurl transfers.
#include "core/sockets/http_policy.h"

#include <curl/curl.h>

namespace {

static_assert(CURL_LOCK_DATA_LAST <= 8, "one lock per kind of shared data");

// The share's user data is the cache's array of locks.
void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
  static_cast<std::mutex*>(locks)[data].lock();
}

void unlock_cb(CURL*, curl_lock_data data, void* locks) {
  static_cast<std::mutex*>(locks)[data].unlock();
}

}  // namespace

UTL_http_connection_cache::UTL_http_connection_cache() {
  CURLSH* sh = curl_share_init();
  if (!sh) return;
  curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &lock_cb);
  curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &unlock_cb);
  curl_share_setopt(sh, CURLSHOPT_USERDATA, static_cast<void*>(locks));
  if (curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
    curl_share_cleanup(sh);
    return;
  }
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  share = sh;
}

UTL_http_connection_cache::~UTL_http_connection_cache() {
  if (share) curl_share_cleanup(static_cast<CURLSH*>(share));
}

void UTL_http_connection_cache::attach(void* curl) {
  if (share) curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_SHARE, share);
}
