// User names and passwords in addresses: what the log and the screen show,
// and what the preferences and analytics files keep, for every form an
// address may take (a password holding "/" or "@" included).
#include "core/utils/credentials.h"

#include <gtest/gtest.h>

#include <string>

#include "core/utils/log.h"

namespace {

TEST(Credentials, HiddenAndStrippedInEveryForm) {
  const struct {
    const char* text;
    const char* hidden;
    const char* stripped;
  } cases[] = {
      {"http://alice:SECRET@127.0.0.1:8080/m1/", "http://***@127.0.0.1:8080/m1/",
       "http://127.0.0.1:8080/m1/"},
      {"http://bob:SECRET@host/rel/a.txt.zip", "http://***@host/rel/a.txt.zip",
       "http://host/rel/a.txt.zip"},
      {"http://bob:PX/SECRET@proxy:3128", "http://***@proxy:3128", "http://proxy:3128"},
      {"bob:pw/SECRET@proxy:3128", "***@proxy:3128", "proxy:3128"},
      {"bob:SECRET@proxy:3128", "***@proxy:3128", "proxy:3128"},
      {"https://u:p@w@SECRET@host", "https://***@host", "https://host"},
      {"socks5h://bob@proxy:1080", "socks5h://***@proxy:1080", "socks5h://proxy:1080"},
      {"HTTP://bob:SECRET@Host", "HTTP://***@Host", "HTTP://Host"},
      // Nothing to take out.
      {"http://127.0.0.1:8080/m1/", "http://127.0.0.1:8080/m1/", "http://127.0.0.1:8080/m1/"},
      {"proxy.lan:3128", "proxy.lan:3128", "proxy.lan:3128"},
      {"", "", ""},
      // A file path is no address, even with an "@" in it.
      {"/home/bob@work/Skyrend/", "/home/bob@work/Skyrend/", "/home/bob@work/Skyrend/"},
      {"file:///tmp/a@b", "file:///tmp/a@b", "file:///tmp/a@b"},
      // Not a scheme: the whole text is the address.
      {"1http://x:SECRET@h", "***@h", "h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UTL_hide_credentials(c.text), c.hidden);
    EXPECT_EQ(UTL_strip_credentials(c.text), c.stripped);
    size_t begin = 0, at = 0;
    const bool found = UTL_find_userinfo(c.text, &begin, &at);
    EXPECT_EQ(found, std::string(c.text) != c.hidden);
  }
}

// The log's form also escapes what could cut or fake a line.
TEST(Credentials, LogFormHidesThenEscapes) {
  EXPECT_EQ(skyrend_log_url("http://bob:SE\nCRET@host/a\tb"), "http://***@host/a\\x09b");
  EXPECT_EQ(skyrend_log_url("http://host/x\ny"), "http://host/x\\x0ay");
}

}  // namespace
