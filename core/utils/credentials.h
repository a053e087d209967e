// User names and passwords inside addresses (a mirror's URL, the proxy, the
// lookup host, a command-line option's value): where they lie, how they are
// shown, and how they are taken out before an address is kept.
//
// One reading serves every use, so what the log hides is exactly what the
// preferences and analytics files leave out. The user information runs from
// after the scheme's "://" (or from the start, when there is no scheme) to
// the LAST "@" of the text: a password may hold "/" or "@"
// ("http://bob:pw/x@proxy:3128"), so no earlier character ends it. A text
// whose address part begins with "/" is a file path and holds none. Where a
// path itself holds "@", more than the user information is hidden: the
// safe side.
//
// Must not: keep any byte of the user information it finds.
// Any thread; no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Whether `text` holds user information ("user:password@", "user@"); when it
// does, [*begin, *at) is that user information and text[*at] its "@".
bool UTL_find_userinfo(std::string_view text, size_t* begin, size_t* at);

// `text` with its user information written as "***", for the log, the screen
// and reports: "http://bob:pw@host/a.zip" gives "http://***@host/a.zip",
// "bob:pw@proxy:3128" gives "***@proxy:3128". Text without any is returned
// as it is.
std::string UTL_hide_credentials(std::string_view text);

// `text` with its user information and the "@" after it removed, for what is
// kept (the preferences and analytics files): "http://bob:pw@proxy:3128"
// gives "http://proxy:3128".
std::string UTL_strip_credentials(std::string_view text);
