// Process-wide pieces of the socket layer: the proxy host, the network-failure
// test and networking start-up.
#include <signal.h>

#include <string>

#include "core/sockets/http.h"
#include "core/thread/UTL_threads.h"

namespace {
// The proxy host every transfer copies at its start. Built empty at load;
// guarded by s_proxy_host_lock once UTL_http_init has run. Before that only
// start-up (single-threaded) touches it.
std::string s_proxy_host;
int s_proxy_host_lock = 0;
}  // namespace

void UTL_http_init() {
  UTL_critical_section_create(&s_proxy_host_lock);
}

void UTL_set_proxy_host(const std::string& host) {
  std::string copy = host;  // allocate outside the lock
  UTL_critical_section_holder hold(&s_proxy_host_lock);
  s_proxy_host.swap(copy);
}

void UTL_get_proxy_host(std::string& out) {
  UTL_critical_section_holder hold(&s_proxy_host_lock);
  out = s_proxy_host;
}

bool UTL_http_is_error_bad_net(err_code_t code) {
  if (err_family(code) != ERR_FAMILY_CURL) return false;
  switch (err_number(code)) {
    case 5:   // proxy not resolved
    case 6:   // host not resolved
    case 7:   // no connection
    case 18:  // partial transfer
    case 28:  // time-out (also a cancel or a stall)
    case 52:  // empty reply
    case 55:  // send error
    case 56:  // receive error
      return true;
    default:
      return false;
  }
}

bool PCSBSocket::StartupNetworking() {
  signal(SIGPIPE, SIG_IGN);
  return true;
}

void PCSBSocket::ShutdownNetworking() {}
