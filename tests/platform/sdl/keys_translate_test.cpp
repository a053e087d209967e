// Keyboard translation as a pure function: tables of key events (SDL's
// scancodes, key codes, modifier bits and text as plain ints) and what the
// delegate is called with.
#include "platform/sdl/WIN_keys_translate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Scancodes (USB usage numbers) used below.
enum {
  sc_a = 4,
  sc_e = 8,
  sc_q = 20,
  sc_1 = 30,
  sc_return = 40,
  sc_escape = 41,
  sc_backspace = 42,
  sc_tab = 43,
  sc_minus = 45,
  sc_f1 = 58,
  sc_f12 = 69,
  sc_insert = 73,
  sc_home = 74,
  sc_pageup = 75,
  sc_delete = 76,
  sc_end = 77,
  sc_pagedown = 78,
  sc_right = 79,
  sc_left = 80,
  sc_down = 81,
  sc_up = 82,
  sc_kp_enter = 88,
  sc_kp_5 = 93,
  sc_kp_9 = 97,
  sc_kp_0 = 98,
  sc_kp_period = 99,
  sc_nonus_backslash = 100,
  sc_lshift = 225,
  sc_capslock = 57,
  sc_f13 = 104,
  sc_intl_ro = 135,
};
// Bit 30 on a key code marks a code made from the scancode, as SDL does for keys without a
// character. keysym_of builds such codes for the rows below.
constexpr int k_sdlk_scancode_mask = 1 << 30;  // keys without a character
int keysym_of(int sc) {
  return sc | k_sdlk_scancode_mask;
}

// One row holds an event's inputs (down, repeat, scancode, key code, modifier bits, text) and the
// call expected from it. When deliver is false, ch, vkey and flags are not compared.
struct key_case {
  const char* what;
  int is_down, is_repeat, scancode, keycode, mods;
  const char* text;
  bool deliver;
  int ch, vkey, flags;
};

// The expected flags add up from parts, as the rows' sums show: 8 for a fresh key-down, 1 for
// Shift, 4 for Control or Super, 2 for Option, and 0 on a repeat. For example, control A is 8+4 =
// 12, and super-shift A is 8+4+1 = 13.
TEST(KeyTranslation, Table) {
  const key_case cases[] = {
      {"letter a", 1, 0, sc_a, 'a', 0, "a", true, 'a', 65, 8},
      {"shifted A", 1, 0, sc_a, 'a', WIN_mod_lshift, "A", true, 'A', 65, 9},
      {"repeat of a", 1, 1, sc_a, 'a', 0, "a", true, 'a', 65, 0},
      {"control A types the key's letter", 1, 0, sc_a, 'a', WIN_mod_lctrl, "", true, 'a', 65, 12},
      {"super-shift A", 1, 0, sc_a, 'a', WIN_mod_rgui | WIN_mod_rshift, "", true, 'A', 65, 13},
      {"option e (a dead key) types nothing", 1, 0, sc_e, 'e', WIN_mod_lalt, "", true, 0, 69, 10},
      {"accented letter after the dead key", 1, 0, sc_e, 'e', 0, "\xC3\xA9", true, 0xE9, 69, 8},
      {"top-row 1 types & on AZERTY, still vkey 49", 1, 0, sc_1, '&', 0, "&", true, '&', 49, 8},
      {"Q key typing a on AZERTY goes by the letter", 1, 0, sc_q, 'a', 0, "a", true, 'a', 65, 8},
      {"Cyrillic layout: a letter key by its position", 1, 0, sc_q, 0x439, 0, "\xD0\xB9", true,
       0x439, 81, 8},
      {"minus", 1, 0, sc_minus, '-', 0, "-", true, '-', 177, 8},
      {"return", 1, 0, sc_return, '\r', 0, "", true, 13, 13, 8},
      {"keypad enter counts as return", 1, 0, sc_kp_enter, keysym_of(sc_kp_enter), 0, "", true, 13,
       13, 8},
      {"escape", 1, 0, sc_escape, 27, 0, "", true, 27, 27, 8},
      {"tab", 1, 0, sc_tab, '\t', 0, "", true, 9, 9, 8},
      {"backspace", 1, 0, sc_backspace, 8, 0, "", true, 8, 8, 8},
      {"forward delete types 127", 1, 0, sc_delete, 127, 0, "", true, 127, 46, 8},
      {"home types 1", 1, 0, sc_home, keysym_of(sc_home), 0, "", true, 1, 36, 8},
      {"end types 4", 1, 0, sc_end, keysym_of(sc_end), 0, "", true, 4, 35, 8},
      {"page up types 11", 1, 0, sc_pageup, keysym_of(sc_pageup), 0, "", true, 11, 33, 8},
      {"page down types 12", 1, 0, sc_pagedown, keysym_of(sc_pagedown), 0, "", true, 12, 34, 8},
      {"help (insert's place) types 5", 1, 0, sc_insert, keysym_of(sc_insert), 0, "", true, 5, 47,
       8},
      {"left", 1, 0, sc_left, keysym_of(sc_left), 0, "", true, 28, 37, 8},
      {"right", 1, 0, sc_right, keysym_of(sc_right), 0, "", true, 29, 39, 8},
      {"up", 1, 0, sc_up, keysym_of(sc_up), 0, "", true, 30, 38, 8},
      {"down", 1, 0, sc_down, keysym_of(sc_down), WIN_mod_lshift, "", true, 31, 40, 9},
      {"keypad 5 with num lock", 1, 0, sc_kp_5, keysym_of(sc_kp_5), 0, "5", true, '5', 101, 8},
      {"keypad 5 with modifiers", 1, 0, sc_kp_5, keysym_of(sc_kp_5),
       WIN_mod_lctrl | WIN_mod_lalt | WIN_mod_lshift, "", true, '5', 101, 15},
      // The ends of the keypad's digits: with Control no text comes, the key
      // still types its digit.
      {"keypad 0 with control", 1, 0, sc_kp_0, keysym_of(sc_kp_0), WIN_mod_lctrl, "", true, '0', 96,
       12},
      {"keypad 9 with control", 1, 0, sc_kp_9, keysym_of(sc_kp_9), WIN_mod_rctrl, "", true, '9',
       105, 12},
      {"keypad point", 1, 0, sc_kp_period, keysym_of(sc_kp_period), 0, "", true, '.', 110, 8},
      {"F1", 1, 0, sc_f1, keysym_of(sc_f1), 0, "", true, 0, 112, 8},
      {"F12", 1, 0, sc_f12, keysym_of(sc_f12), 0, "", true, 0, 123, 8},
      {"F13", 1, 0, sc_f13, keysym_of(sc_f13), 0, "", true, 0, 124, 8},
      {"shift alone", 1, 0, sc_lshift, keysym_of(sc_lshift), WIN_mod_lshift, "", false, 0, 0, 0},
      {"caps lock alone", 1, 0, sc_capslock, keysym_of(sc_capslock), 0, "", false, 0, 0, 0},
  };
  for (const key_case& c : cases) {
    // A fresh state per row means no row sees a character or spare code remembered by an earlier
    // one.
    WIN_key_state st;
    WIN_key_call k =
        WIN_translate_key_event(st, c.is_down, c.is_repeat, c.scancode, c.keycode, c.mods, c.text);
    EXPECT_EQ(k.deliver, c.deliver) << c.what;
    // Rows for modifiers pressed alone stop here; only their deliver flag is checked.
    if (!c.deliver) continue;
    EXPECT_EQ(k.down, c.is_down != 0) << c.what;
    EXPECT_EQ(k.ch, c.ch) << c.what;
    EXPECT_EQ(k.vkey, c.vkey) << c.what;
    EXPECT_EQ(k.flags, c.flags) << c.what;
  }
}

// One state is followed through a press, a repeat and a release. The repeat drops the fresh-down 8
// to flags 0, and the release carries 16 with the character of the last fresh key-down.
TEST(KeyTranslation, HeldKeyDownRepeatsThenUpWithTheFirstCharacter) {
  WIN_key_state st;
  WIN_key_call k = WIN_translate_key_event(st, 1, 0, sc_a, 'a', 0, "a");
  EXPECT_EQ(k.flags, 8);
  k = WIN_translate_key_event(st, 1, 1, sc_a, 'a', 0, "a");
  EXPECT_EQ(k.flags, 0);
  EXPECT_TRUE(k.down);
  k = WIN_translate_key_event(st, 0, 0, sc_a, 'a', 0, "");
  EXPECT_FALSE(k.down);
  EXPECT_EQ(k.flags, 16);
  EXPECT_EQ(k.ch, 'a') << "the key-up reports what its key-down typed";
  EXPECT_EQ(k.vkey, 65);

  // Another fresh key-down in between: the first key's release types nothing.
  WIN_translate_key_event(st, 1, 0, sc_e, 'e', 0, "e");
  // This fresh key-down of a replaces the character remembered for e, so e's release recalls
  // nothing.
  WIN_translate_key_event(st, 1, 0, sc_a, 'a', 0, "a");
  k = WIN_translate_key_event(st, 0, 0, sc_e, 'e', 0, "");
  EXPECT_EQ(k.ch, 0) << "a later key-down replaced what is recalled";
  k = WIN_translate_key_event(st, 0, 0, sc_a, 'a', 0, "");
  EXPECT_EQ(k.ch, 'a');
  WIN_translate_key_event(st, 1, 0, sc_home, keysym_of(sc_home), 0, "");
  k = WIN_translate_key_event(st, 0, 0, sc_home, keysym_of(sc_home), 0, "");
  EXPECT_EQ(k.ch, 1) << "home's release reports its control character";
}

// One key's two characters both lead to the same vkey, so a press and its release match whichever
// character the key typed.
TEST(KeyTranslation, ShiftedPunctuationFindsTheSameKeyDownAndUp) {
  // The French layout's key at the US "." position types ":" and, with
  // Shift, "/": its lookup is ":" then "/", so "/" gives it 184 whether it
  // is pressed with Shift or not, and for its release too.
  const int sc_period = 55, colon = ':', slash = '/';
  WIN_key_state st;
  WIN_key_call k = WIN_translate_key_event(st, 1, 0, sc_period, colon, 0x0001, "/", slash);
  EXPECT_EQ(k.vkey, 184);
  EXPECT_EQ(k.ch, '/');
  k = WIN_translate_key_event(st, 0, 0, sc_period, colon, 0x0001, "", slash);
  EXPECT_EQ(k.vkey, 184) << "the release of the same key";
  EXPECT_EQ(k.ch, '/');
  k = WIN_translate_key_event(st, 1, 0, sc_period, colon, 0, ":", slash);
  EXPECT_EQ(k.vkey, 184) << "unshifted, the same key";
  EXPECT_EQ(k.ch, ':');
  k = WIN_translate_key_event(st, 0, 0, sc_period, colon, 0, "", slash);
  EXPECT_EQ(k.vkey, 184);
  // Both states found a listed code, so the spare-code counter never moved from 0.
  EXPECT_EQ(st.highest_known_vkey, 0) << "no spare code was handed out";
}

// Keys found neither by position nor by an ASCII character get spare codes. The codes go out in
// the order the keys first appear and are kept per scancode in the state.
TEST(KeyTranslation, UnlistedKeysGetSpareCodesInOrderUntilTheyRunOut) {
  WIN_key_state st;
  // Keys that type nothing ASCII in either state: the ISO key beside left
  // shift on a layout where it types a non-ASCII character, and the Ro key.
  WIN_key_call k = WIN_translate_key_event(st, 1, 0, sc_nonus_backslash, 0xAB, 0, "\xC2\xAB");
  // The first unlisted key takes spare code 1, and the Ro key next takes 2.
  EXPECT_EQ(k.vkey, 1);
  k = WIN_translate_key_event(st, 1, 0, sc_intl_ro, 0x5C0, 0, "");
  EXPECT_EQ(k.vkey, 2);
  k = WIN_translate_key_event(st, 1, 0, sc_nonus_backslash, 0xAB, 0, "\xC2\xAB");
  EXPECT_EQ(k.vkey, 1) << "a key keeps the spare code it first got";

  // The spare list in its order, then 0.
  const int want[] = {3, 4, 5, 6, 7, 10, 11, 14};
  // The next eight spare codes run 3 to 7, then 10, 11 and 14, so the spare list is not a
  // contiguous range.
  for (int i = 0; i < 8; ++i) {
    k = WIN_translate_key_event(st, 1, 0, 300 + i, 0x400 + i, 0, "");
    EXPECT_EQ(k.vkey, want[i]) << i;
  }
  // Scancodes 308 to 375 use up 68 more codes. With the two earlier keys and the eight above, 78
  // are taken, so scancode 299 gets the 79th.
  for (int i = 8; i < 76; ++i) WIN_translate_key_event(st, 1, 0, 300 + i, 0x400 + i, 0, "");
  k = WIN_translate_key_event(st, 1, 0, 299, 0x3FF, 0, "");
  EXPECT_EQ(k.vkey, 175) << "the 79th spare code";
  k = WIN_translate_key_event(st, 1, 1, 298, 0x3FE, 0, "");
  // This is a repeat with no text and no code left: vkey 0, ch 0 and the repeat's flags 0, so
  // nothing is delivered.
  EXPECT_EQ(k.vkey, 0) << "after 79 unlisted keys";
  EXPECT_FALSE(k.deliver) << "no character, no vkey, no flags: nothing is delivered";
}

// Calls the single lookup step directly with the table. Position comes first, then the first text
// byte found in the ASCII table, then a spare code.
TEST(KeyTranslation, TranslateStepLooksUpPositionThenAsciiThenSpare) {
  WIN_key_state st;
  int vkey = -1, ch = -1;
  WIN_translate_keys(st, sc_1, '&', "&", 8, 0, kKeyTranslations, &vkey, &ch);
  EXPECT_EQ(vkey, 49);
  EXPECT_EQ(ch, '&');
  // The byte 0x01 is not in the ASCII table, so the lookup moves on to 'x' and takes its code.
  WIN_translate_keys(st, 999, 'x', "\x01x", 8, 0, kKeyTranslations, &vkey, &ch);
  EXPECT_EQ(vkey, 88) << "the first byte found in the ASCII table";
  // Through the ASCII table, "." gives 185, unlike the keypad point's positional 110.
  WIN_translate_keys(st, 998, 0, ".", 0, 0, kKeyTranslations, &vkey, &ch);
  EXPECT_EQ(vkey, 185);
  // No text and key code 0 find nothing, so this state's first spare code, 1, is handed out.
  WIN_translate_keys(st, 997, 0, nullptr, 0, 0, kKeyTranslations, &vkey, &ch);
  EXPECT_EQ(vkey, 1);
  // The calls passing 16 match the key-up flags seen above. Each gets back only what a fresh
  // key-down stored for that scancode.
  WIN_translate_keys(st, 999, 0, "x", 0, 16, kKeyTranslations, &vkey, &ch);
  EXPECT_EQ(ch, 'x') << "only a fresh key-down is remembered: 998 and 997 were not";
  WIN_translate_keys(st, 997, 0, nullptr, 0, 16, kKeyTranslations, &vkey, &ch);
  EXPECT_EQ(ch, 0) << "no recall for another key";
  // The table has 65 keys and ends with a zero pair.
  int n = 0;
  while (kKeyTranslations[n].vkey != 0) ++n;
  // Counting up to the zero-vkey terminator fixes the table size the lookups above rely on.
  EXPECT_EQ(n, 65);
}

}  // namespace
