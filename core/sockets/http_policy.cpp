// The transfer policy and the connection cache of libcurl transfers.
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
