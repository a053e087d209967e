// The preferences window (window 998): the operating system whose files are
// downloaded, the interface language and the HTTP proxy host. A modal
// dialog with its own event loop, opened by the bottom bar's Preferences
// button; it keeps no state of its own and reads the three settings afresh
// every frame. The shell closes it (its close box, Return or Escape).
// Threads: main thread only.
#pragma once

#include <string>
#include <vector>

// Runs the window until it is closed.
void handle_prefs();

// One frame of the window's contents (drawn through the pages' toolkit
// table, ins_ui.h): the operating-system list, the language buttons and
// the proxy field, each acting on its setting.
void prefs_contents();

// The languages the window offers: the supported ones without Portuguese
// (6), Japanese (7) and Italian (4), in their order.
std::vector<int> prefs_languages(const std::vector<int>& supported);

// The proxy host as it may be kept or shown: any user name and password
// (UTL_strip_credentials) and control characters taken out, at most 255
// bytes. The preferences window and the analytics file use it.
std::string ins_proxy_without_userinfo(const std::string& proxy);
