// The server list: which release folder each distribution channel uses and
// which mirror servers hold the product's files.
//
// The installer application fetches the list from the lookup host, hands it to
// UTL_read_server_list, which fills the global `server_list` and applies the
// command-line overrides ("--install_name", "--server", "--add_server",
// "--server_clone"). The install pipeline opens one network reader per
// mirror.
//
// Threads: main thread only, before any transfer or pipeline that uses the
// list exists; the readers copy their base addresses when they are built.
#pragma once

#include <string>
#include <vector>

// One mirror.
struct UTL_server_info {
  std::string host;                 // host name, with ":port" when given; no scheme
  std::string path;                 // path on that host, put right after the host; normally "/.../"
  std::string label;                // name shown to the user next to its download rate
  std::string scheme = "https://";  // "https://" unless the address named "http://"

  // scheme + host + path: the manifest lies at base + release folder +
  // "/directory.txt.zip", the product's files at base + their archive names.
  std::string base_url() const { return scheme + host + path; }
};

struct UTL_server_info_list {
  int version = 0;  // header version read (1000); 0 when not read
  std::string beta_folder;
  std::string final_folder;
  std::string demo_folder;
  int beta_version = 0;
  int final_version = 0;
  int demo_version = 0;
  std::string beta_installer_name;
  std::string beta_installer_url;
  std::string final_installer_name;
  std::string final_installer_url;
  std::vector<UTL_server_info> servers;  // in list order
};

// The list in use. Lives for the whole process; main thread only.
extern UTL_server_info_list server_list;

// Results of UTL_read_server_list.
enum {
  k_list_ok = 0,
  k_list_cannot_open = 3,  // missing or unreadable
  k_list_bad_header = 5,   // not a server list of version 1000 (an error page, say)
  k_list_no_mirror = 6     // read, overrides applied, and still no mirror to use
};

// Reads the server list at `path` into `list` and applies the command-line
// overrides. At the start list.version is 0 and list.servers emptied; the
// folders, version numbers and installer strings keep their previous values
// until a line sets them. Returns one of the k_list_ results; only k_list_ok
// guarantees a first mirror. Failures are written to the log; `why`, when
// given, receives the same sentence (empty on success). A mirror without a
// host (a SERVER line, --server or --add_server value such as
// "https:///m1/") is never taken: it is passed over with a log line, and
// --server then leaves the list as read.
[[nodiscard]] int UTL_read_server_list(const std::string& path, UTL_server_info_list& list,
                                       std::string* why = nullptr);

// A mirror made from a server address "[http://|https://]host[/path]": the
// scheme is taken off first (kept as the mirror's scheme; "https://" when there
// is none), the host is the text up to the next "/", the path the rest from
// that "/" on; the label is the whole address as given.
UTL_server_info UTL_server_from_address(const std::string& address);
