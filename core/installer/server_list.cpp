// The server list reader and its command-line overrides.
#include "core/installer/server_list.h"

#include <cctype>
#include <climits>
#include <string_view>

#include "core/files/xmap.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"

UTL_server_info_list server_list;

namespace {

// Takes a leading "http://" or "https://" (any case) off `address` and returns
// the scheme in lower case, or empty when there is none.
std::string take_scheme(std::string& address) {
  for (const char* scheme : {"http://", "https://"}) {
    const size_t n = std::char_traits<char>::length(scheme);
    if (address.size() < n) continue;
    bool same = true;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) same = false;
    if (same) {
      address.erase(0, n);
      return scheme;
    }
  }
  return std::string();
}

// atoi as the C library reads it, without its undefined overflow.
int parse_count(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  int sign = 1;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') sign = -1;
    ++i;
  }
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > INT_MAX) v = INT_MAX;
  }
  return static_cast<int>(v * sign);
}

// Whether a mirror names a host: "SERVER https:///m1/", "--server=/m1/",
// "SERVER http://carol:pw@/m/" or "SERVER http://:8080/m/" would otherwise
// give an address without one ("https:///m1/...", "http://carol:pw@/m/...").
// The host is what follows a user name and password ("user:password@") and
// comes before a port (":8080"); an IPv6 address stands in brackets.
bool has_host(const UTL_server_info& s) {
  std::string_view name = s.host;
  const size_t at = name.rfind('@');
  if (at != std::string_view::npos) name.remove_prefix(at + 1);
  if (!name.empty() && name.front() == '[') {
    name.remove_prefix(1);
    name = name.substr(0, name.find(']'));
  } else {
    name = name.substr(0, name.find(':'));
  }
  return name.find_first_not_of(" \t") != std::string_view::npos;
}

// A command-line mirror, or nothing (logged) when it names no host.
bool option_server(const char* option, UTL_server_info& out) {
  const std::string value = cmdline.get_option(option);
  out = UTL_server_from_address(value);
  if (has_host(out)) return true;
  skyrend_log_write(skyrend_log_error, "INS", "The option %s=%s names no host; it is ignored.",
                    option, skyrend_log_url(value).c_str());
  return false;
}

void apply_overrides(UTL_server_info_list& list) {
  if (cmdline.has_option("--install_name")) {
    const std::string v = cmdline.get_option("--install_name");
    list.beta_folder = v;
    list.final_folder = v;
    list.demo_folder = v;
  }
  UTL_server_info s;
  if (cmdline.has_option("--server") && option_server("--server", s)) {
    list.servers.clear();
    list.servers.push_back(s);
  }
  if (cmdline.has_option("--add_server") && option_server("--add_server", s))
    list.servers.push_back(s);
  if (cmdline.has_option("--server_clone")) {
    const int copies = parse_count(cmdline.get_option("--server_clone"));
    if (copies > 0 && !list.servers.empty()) {
      const UTL_server_info first = list.servers.front();
      list.servers.insert(list.servers.end(), static_cast<size_t>(copies), first);
    }
  }
}

int fail(int code, const std::string& text, std::string* why) {
  skyrend_log_write(skyrend_log_error, "INS", "%s", skyrend_log_escape(text).c_str());
  if (why) *why = text;
  return code;
}

}  // namespace

UTL_server_info UTL_server_from_address(const std::string& address) {
  UTL_server_info s;
  std::string rest = address;
  const std::string scheme = take_scheme(rest);
  if (!scheme.empty()) s.scheme = scheme;
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) {
    s.host = rest;
  } else {
    s.host = rest.substr(0, slash);
    s.path = rest.substr(slash);
  }
  s.label = address;
  return s;
}

int UTL_read_server_list(const std::string& path, UTL_server_info_list& list, std::string* why) {
  list.version = 0;
  list.servers.clear();
  if (why) why->clear();

  xmap_class xm(path, 0, 0);
  if (!xm.begin)
    return fail(k_list_cannot_open, "The server list " + path + " could not be opened.", why);
  static const int k_versions[] = {1000, 0};
  list.version = xm.check_file(10001, k_versions, "SERVERS", nullptr);
  if (list.version == 0)
    return fail(k_list_bad_header,
                "The server list " + path + " is not a server list of version 1000.", why);

  while (xm.cursor < xm.end) {
    if (xm.TXT_str_scan_match("BETA", 0, 0)) {
      xm.TXT_str_scan_eoln(&list.beta_folder);
    } else if (xm.TXT_str_scan_match("FINAL", 0, 0)) {
      xm.TXT_str_scan_eoln(&list.final_folder);
    } else if (xm.TXT_str_scan_match("DEMO", 0, 0)) {
      xm.TXT_str_scan_eoln(&list.demo_folder);
    } else if (xm.TXT_str_scan_match("BETA_INSTALLER_MAC", 1, 0)) {
      xm.TXT_str_scan_word(&list.beta_installer_name);
      xm.TXT_str_scan_eoln(&list.beta_installer_url);
    } else if (xm.TXT_str_scan_match("FINAL_INSTALLER_MAC", 1, 0)) {
      xm.TXT_str_scan_word(&list.final_installer_name);
      xm.TXT_str_scan_eoln(&list.final_installer_url);
    } else if (xm.TXT_str_scan_match("BETA_VERSION", 1, 0)) {
      list.beta_version = xm.TXT_int_scan();
      xm.TXT_str_scan_eoln(nullptr);
    } else if (xm.TXT_str_scan_match("FINAL_VERSION", 1, 0)) {
      list.final_version = xm.TXT_int_scan();
      xm.TXT_str_scan_eoln(nullptr);
    } else if (xm.TXT_str_scan_match("DEMO_VERSION", 1, 0)) {
      list.demo_version = xm.TXT_int_scan();
      xm.TXT_str_scan_eoln(nullptr);
    } else if (xm.TXT_str_scan_match("ENDOFLIST", 1, 0)) {
      break;
    } else if (xm.TXT_str_scan_match("SERVER", 1, 0)) {
      // The host line may name a scheme and even the start of the path;
      // whatever follows the host is kept in front of the path line.
      std::string host, path_line, label;
      xm.TXT_str_scan_eoln(&host);
      xm.TXT_str_scan_eoln(&path_line);
      xm.TXT_str_scan_eoln(&label);
      UTL_server_info s = UTL_server_from_address(host);
      s.path += path_line;
      s.label = label;
      if (has_host(s)) {
        list.servers.push_back(std::move(s));
      } else {
        skyrend_log_write(skyrend_log_error, "INS",
                          "The server list %s names a mirror without a host (SERVER %s, label "
                          "%s); it is passed over.",
                          skyrend_log_escape(path).c_str(), skyrend_log_url(host).c_str(),
                          skyrend_log_url(label).c_str());
      }
    } else {
      xm.TXT_str_scan_eoln(nullptr);
    }
  }

  apply_overrides(list);
  if (list.servers.empty())
    return fail(k_list_no_mirror, "The server list " + path + " names no mirror to download from.",
                why);
  return k_list_ok;
}
