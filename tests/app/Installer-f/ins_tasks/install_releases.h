// Releases for the install tests: two generations of one product (a fresh
// install and its update) with what each installation must end up as, and
// the check of an installed tree against it.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "install_harness.h"
#include "support/scratch_dir.h"

namespace ins_test {

using skr_test::read_file;

constexpr const char* k_servers3 =
    R"([{"name":"m1","path":"/"},{"name":"m2","path":"/"},{"name":"m3","path":"/","refuse":true}])";

// What a file of a release must end up as.
struct expect_t {
  std::string path;
  std::string content;  // bytes, or the link's target
  bool link = false;
  int mode = 0644;
  long long mtime = 0;  // 0: not checked (raw files get the time of writing)
};

// Deterministic bytes standing in for binary data.
inline std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed) * 7919u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xFF);
  }
  return s;
}

inline std::string b64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += k[v & 63];
  }
  if (i + 1 == in.size()) {
    const uint32_t v = uint8_t(in[i]) << 16;
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// JSON text of a string value (the generator reads JSON).
inline std::string js(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

inline std::string file_json(const std::string& path, const std::string& bytes,
                             const std::string& packing, const std::string& extra = "") {
  return "{\"path\":" + js(path) + ",\"content_b64\":\"" + b64(bytes) + "\",\"packing\":\"" +
         packing + "\"" + extra + "}";
}

// 2014-03-03 10:20:30 UTC and 2015-05-05 05:05:06 UTC (even seconds: zip
// stores times to two seconds).
constexpr long long k_t1 = 1393842030;
constexpr long long k_t2 = 1430802306;

// The two releases of the update test. R1: raw files (one empty), a zipped
// executable with a link beside it, a per-folder archive, a name with a
// blank, a file for another system, a file the user will edit, a link that
// becomes a file, a file whose folder goes away, and a batch of small files.
// R2 changes, adds and removes some of them.
struct releases {
  std::string r1, r2;
  std::vector<expect_t> e1, e2;
};

// big_files adds that many zipped 256-KB files and as many 1-MB raw files
// (every other pair changed by the update), so a run
// spends long enough in transfers, unpacking and writing to be interrupted.
inline releases make_releases(int big_files = 0) {
  releases r;
  std::vector<std::string> f1, f2;
  auto both = [&](const std::string& json, const expect_t& e) {
    f1.push_back(json);
    f2.push_back(json);
    r.e1.push_back(e);
    r.e2.push_back(e);
  };
  const std::string sim = pattern(300000, 1);
  both(file_json("sim.bin", sim, "raw"), {"sim.bin", sim});
  both(file_json("empty.txt", "", "raw"), {"empty.txt", ""});
  const std::string tool = "#!/bin/sh\necho tool\n";
  both(file_json("bin/tool", tool, "zip", ",\"mode\":\"755\",\"mtime\":" + std::to_string(k_t1)),
       {"bin/tool", tool, false, 0755, k_t1});
  both("{\"path\":\"bin/Current\",\"link\":\"tool\",\"packing\":\"zip\"}",
       {"bin/Current", "tool", true, 0777});
  const std::string fa = pattern(5000, 2), fb = pattern(5000, 3), fc = pattern(5000, 4);
  const std::string fb2 = pattern(6000, 33), fd = pattern(4000, 5);
  const std::string tstamp = ",\"mtime\":" + std::to_string(k_t2);
  both(file_json("fonts/a.ttf", fa, "folder", tstamp), {"fonts/a.ttf", fa, false, 0644, k_t2});
  f1.push_back(file_json("fonts/b.ttf", fb, "folder", tstamp));
  r.e1.push_back({"fonts/b.ttf", fb, false, 0644, k_t2});
  f2.push_back(file_json("fonts/b.ttf", fb2, "folder",
                         tstamp + ",\"history\":[{\"content_b64\":\"" + b64(fb) + "\"}]"));
  r.e2.push_back({"fonts/b.ttf", fb2, false, 0644, k_t2});
  f1.push_back(file_json("fonts/c.ttf", fc, "folder", tstamp));
  r.e1.push_back({"fonts/c.ttf", fc, false, 0644, k_t2});
  f2.push_back(
      "{\"path\":\"fonts/"
      "c.ttf\",\"packing\":\"folder\",\"gone\":true,\"history\":[{\"content_b64\":\"" +
      b64(fc) + "\"}]}");
  f2.push_back(file_json("fonts/d.ttf", fd, "folder", tstamp));
  r.e2.push_back({"fonts/d.ttf", fd, false, 0644, k_t2});
  both(file_json("docs/with space.txt", "spaced\n", "zip", ",\"mode\":\"600\""),
       {"docs/with space.txt", "spaced\n", false, 0600});
  // Another system's file: never fetched, never written.
  both(file_json("win/only.exe", "MZ", "zip", ",\"os\":2"), {"", ""});
  f1.push_back(file_json("notes/user.txt", "release one\n", "zip"));
  r.e1.push_back({"notes/user.txt", "release one\n"});
  f2.push_back(file_json("notes/user.txt", "release two\n", "zip",
                         ",\"history\":[{\"content_b64\":\"" + b64("release one\n") + "\"}]"));
  r.e2.push_back({"notes/user.txt", "my own edit\n"});  // the user keeps the edit
  f1.push_back("{\"path\":\"lnk/turns_file\",\"link\":\"../sim.bin\",\"packing\":\"zip\"}");
  r.e1.push_back({"lnk/turns_file", "../sim.bin", true, 0777});
  f2.push_back(file_json("lnk/turns_file", "now a file\n", "zip",
                         ",\"history\":[{\"link\":\"../sim.bin\"}]"));
  r.e2.push_back({"lnk/turns_file", "now a file\n"});
  f1.push_back(file_json("old/only.txt", "old\n", "zip"));
  r.e1.push_back({"old/only.txt", "old\n"});
  f2.push_back(
      "{\"path\":\"old/"
      "only.txt\",\"packing\":\"zip\",\"gone\":true,\"history\":[{\"content\":\"old\\n\"}]}");
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "data/f%03d.bin", i);
    const std::string bytes = pattern(1000 + 37 * static_cast<size_t>(i), 100 + i);
    both(file_json(name, bytes, "zip"), {name, bytes});
  }
  for (int i = 0; i < big_files; ++i) {
    char zname[32], rname[32];
    std::snprintf(zname, sizeof(zname), "big/z%02d.bin", i);
    std::snprintf(rname, sizeof(rname), "big/raw/r%02d.bin", i);
    const std::string z = pattern(256 * 1024, 500 + i), raw = pattern(1024 * 1024, 600 + i);
    if (i % 2 == 0) {
      const std::string z2 = pattern(256 * 1024, 700 + i), raw2 = pattern(1024 * 1024, 800 + i);
      f1.push_back(file_json(zname, z, "zip"));
      f2.push_back(
          file_json(zname, z2, "zip", ",\"history\":[{\"content_b64\":\"" + b64(z) + "\"}]"));
      r.e1.push_back({zname, z});
      r.e2.push_back({zname, z2});
      f1.push_back(file_json(rname, raw, "raw"));
      f2.push_back(
          file_json(rname, raw2, "raw", ",\"history\":[{\"content_b64\":\"" + b64(raw) + "\"}]"));
      r.e1.push_back({rname, raw});
      r.e2.push_back({rname, raw2});
    } else {
      both(file_json(zname, z, "zip"), {zname, z});
      both(file_json(rname, raw, "raw"), {rname, raw});
    }
  }
  f2.push_back(file_json("new/dir/new.txt", "new\n", "zip"));
  r.e2.push_back({"new/dir/new.txt", "new\n"});

  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
  };
  r.r1 = std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
         join(f1) + "]}";
  r.r2 = std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
         join(f2) + "]}";
  return r;
}

// Checks every expected file of the installation: bytes (and so MD5),
// link target, mode and modification time; and that nothing else is there
// besides the working folders.
inline void check_tree(const std::string& dest, const std::vector<expect_t>& expect) {
  std::map<std::string, bool> expected_paths;
  for (const expect_t& e : expect) {
    if (e.path.empty()) continue;
    SCOPED_TRACE(e.path);
    const std::string full = dest + e.path;
    struct stat st;
    ASSERT_EQ(lstat(full.c_str(), &st), 0);
    if (e.link) {
      ASSERT_TRUE(S_ISLNK(st.st_mode));
      char buf[512];
      const ssize_t n = readlink(full.c_str(), buf, sizeof(buf));
      ASSERT_GT(n, 0);
      EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), e.content);
    } else {
      ASSERT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(ins_test::md5_hex(read_file(full)), ins_test::md5_hex(e.content));
      EXPECT_EQ(static_cast<int>(st.st_mode & 07777), e.mode);
      if (e.mtime != 0) {
        EXPECT_EQ(static_cast<long long>(st.st_mtime), e.mtime);
      }
    }
    expected_paths[e.path] = true;
    for (size_t s = e.path.find('/'); s != std::string::npos; s = e.path.find('/', s + 1))
      expected_paths[e.path.substr(0, s + 1)] = true;
  }
  for (const char* w : {"Output/", "Output/FMS plans/", "Output/logbooks/", "Output/replays/",
                        "Output/situations/", "Resources/", "Output/preferences/"})
    expected_paths[w] = true;
  std::vector<std::string> found;
  ins_test::list_tree(dest.substr(0, dest.size() - 1), "", found);
  for (const std::string& f : found) EXPECT_TRUE(expected_paths.count(f)) << "unexpected " << f;
}

}  // namespace ins_test
