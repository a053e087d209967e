// Process-wide pieces of the socket layer: the network-failure test and
// networking start-up.
#include <signal.h>

#include "core/sockets/http.h"

void UTL_http_init() {}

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
