// Keyboard translation (pure part). See WIN_keys_translate.h.
#include "platform/sdl/WIN_keys_translate.h"

WIN_key_state g_key_state;

// Key positions (USB usage numbers, as SDL's scancodes) with a fixed meaning:
// digits row, keypad, editing, navigation and function keys. Letter and
// punctuation keys are not listed: they go by what the layout types.
const WIN_key_pair kKeyTranslations[] = {
    // digits row 0..9
    {39, 48},
    {30, 49},
    {31, 50},
    {32, 51},
    {33, 52},
    {34, 53},
    {35, 54},
    {36, 55},
    {37, 56},
    {38, 57},
    // keypad 0..9, * + - . /, clear (num lock's place), enter, =
    {98, 96},
    {89, 97},
    {90, 98},
    {91, 99},
    {92, 100},
    {93, 101},
    {94, 102},
    {95, 103},
    {96, 104},
    {97, 105},
    {85, 106},
    {87, 107},
    {86, 109},
    {99, 110},
    {84, 111},
    {83, 12},
    {216, 12},
    {88, 188},
    {103, 189},
    // return, tab, space, backspace, escape
    {40, 13},
    {43, 9},
    {44, 32},
    {42, 8},
    {41, 27},
    // forward delete, help (and insert, the key in help's place)
    {76, 46},
    {117, 47},
    {73, 47},
    // home, end, page up, page down, left, right, down, up
    {74, 36},
    {77, 35},
    {75, 33},
    {78, 34},
    {80, 37},
    {79, 39},
    {81, 40},
    {82, 38},
    // F1..F12, F13..F20
    {58, 112},
    {59, 113},
    {60, 114},
    {61, 115},
    {62, 116},
    {63, 117},
    {64, 118},
    {65, 119},
    {66, 120},
    {67, 121},
    {68, 122},
    {69, 123},
    {104, 124},
    {105, 125},
    {106, 126},
    {107, 127},
    {108, 128},
    {109, 129},
    {110, 130},
    {111, 131},
    {0, 0}};

namespace {

struct ascii_pair {
  unsigned char ch;
  unsigned char vkey;
};

// Characters -> virtual keys for keys found by what they type. "." is listed
// twice (first and among the punctuation); either gives 185.
constexpr ascii_pair kAsciiMappings[] = {
    {'.', 185}, {' ', 32},  {'a', 65},  {'b', 66},  {'c', 67},   {'d', 68},  {'e', 69},
    {'f', 70},  {'g', 71},  {'h', 72},  {'i', 73},  {'j', 74},   {'k', 75},  {'l', 76},
    {'m', 77},  {'n', 78},  {'o', 79},  {'p', 80},  {'q', 81},   {'r', 82},  {'s', 83},
    {'t', 84},  {'u', 85},  {'v', 86},  {'w', 87},  {'x', 88},   {'y', 89},  {'z', 90},
    {'=', 176}, {'-', 177}, {']', 178}, {'[', 179}, {'\'', 180}, {';', 181}, {'\\', 182},
    {',', 183}, {'/', 184}, {'.', 185}, {'`', 186}, {'0', 48},   {'1', 49},  {'2', 50},
    {'3', 51},  {'4', 52},  {'5', 53},  {'6', 54},  {'7', 55},   {'8', 56},  {'9', 57},
    {0, 0}};

// Spare virtual keys in the order they are handed out, ended by 0.
constexpr int k_free_codes[] = {
    1,   2,   3,   4,   5,   6,   7,   10,  11,  14,  15,  16,  17,  18,  19,  20,
    21,  22,  23,  24,  25,  26,  28,  29,  30,  31,  58,  59,  60,  61,  62,  63,
    64,  91,  92,  93,  94,  95,  108, 136, 137, 138, 139, 140, 141, 142, 143, 144,
    145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160,
    161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 0};
static_assert(sizeof(k_free_codes) / sizeof(k_free_codes[0]) == 80);

// The characters the editing, arrow and keypad keys always deliver.
int override_char(int vkey, int ch) {
  switch (vkey) {
    case 8:
    case 9:
    case 13:
    case 27:
      return vkey;
    case 37:
      return 28;
    case 38:
      return 30;
    case 39:
      return 29;
    case 40:
      return 31;
    case 110:
      return '.';
    default:
      if (vkey >= 96 && vkey <= 105) return '0' + (vkey - 96);
      return ch;
  }
}

// The control characters a key types where SDL reports no text for it (the
// Mac layouts typed these): home 1, end 4, help 5, page up 11, page down 12,
// forward delete 127.
int control_char(int vkey) {
  switch (vkey) {
    case 36:
      return 1;
    case 35:
      return 4;
    case 47:
      return 5;
    case 33:
      return 11;
    case 34:
      return 12;
    case 46:
      return 127;
    default:
      return 0;
  }
}

// The first code point of UTF-8 `s`; 0 for none or a malformed start.
int first_code_point(const char* s) {
  if (!s || !s[0]) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  if (p[0] < 0x80) return p[0];
  int n = p[0] >= 0xF0 ? 3 : p[0] >= 0xE0 ? 2 : p[0] >= 0xC0 ? 1 : -1;
  if (n < 0 || p[0] >= 0xF8) return 0;
  int cp = p[0] & (0x3F >> n);
  for (int i = 1; i <= n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return cp;
}

bool is_modifier_key(int scancode) {
  return (scancode >= 224 && scancode <= 231) || scancode == 57;  // ctrl/shift/alt/gui, caps lock
}

}  // namespace

void WIN_translate_keys(WIN_key_state& st, int key_code, int typed_char, const char* lookup,
                        int remember, int recall, const WIN_key_pair* table, int* vkey, int* ch) {
  *ch = typed_char;
  *vkey = 0;
  for (const WIN_key_pair* e = table; e && e->vkey != 0; ++e)
    if (e->key_code == key_code) {
      *vkey = e->vkey;
      break;
    }
  if (*vkey == 0 && lookup) {
    for (const char* c = lookup; *c && *vkey == 0; ++c)
      for (const ascii_pair* a = kAsciiMappings; a->ch != 0; ++a)
        if (a->ch == static_cast<unsigned char>(*c)) {
          *vkey = a->vkey;
          break;
        }
  }
  bool found = *vkey != 0;
  if (!found) {
    auto it = st.raw_to_anon_vkey.find(key_code);
    if (it != st.raw_to_anon_vkey.end()) {
      *vkey = it->second;
      found = true;
    } else if (k_free_codes[st.highest_known_vkey] > 0) {
      *vkey = k_free_codes[st.highest_known_vkey++];
      st.raw_to_anon_vkey[key_code] = *vkey;
      found = true;
    }
  }
  if (found) *ch = override_char(*vkey, *ch);
  if (remember) {
    st.last_vkey = *vkey;
    st.last_uni_code = *ch;
  }
  if (recall && *vkey == st.last_vkey) *ch = st.last_uni_code;
}

WIN_key_call WIN_translate_key_event(WIN_key_state& st, int is_down, int is_repeat, int scancode,
                                     int keycode, int mods, const char* text, int shifted) {
  WIN_key_call call;
  if (is_modifier_key(scancode)) return call;  // modifiers alone are no key call

  int flags = 0;
  if (is_down && !is_repeat) flags |= 8;
  if (!is_down) flags |= 16;
  if (mods & (WIN_mod_lshift | WIN_mod_rshift)) flags |= 1;
  if (mods & (WIN_mod_lalt | WIN_mod_ralt)) flags |= 2;
  if (mods & (WIN_mod_lctrl | WIN_mod_rctrl | WIN_mod_lgui | WIN_mod_rgui)) flags |= 4;

  // Keypad Enter counts as Return wherever Return does.
  if (scancode == 88) scancode = 40;

  // The typed character: the text of a key-down; with Control or Command
  // held nothing is typed, so the key's own character stands for it (as the
  // Mac layouts gave it for Command).
  int typed = is_down ? first_code_point(text) : 0;
  if (is_down && typed == 0 && (flags & 4) && keycode >= 32 && keycode < 127) {
    typed = keycode;
    if ((flags & 1) && typed >= 'a' && typed <= 'z') typed -= 32;
  }

  // Lookup string: the unshifted character of the key on the layout, then
  // its shifted one when that differs (both ASCII only): the same for the
  // key's down and up, whatever modifiers are held. Where the layout's
  // shifted character is not known, what the key typed stands for it. A letter key on a
  // layout without Latin letters goes by its position, so shortcuts such as
  // copy and paste work on every layout.
  char lookup[4] = {0, 0, 0, 0};
  int n = 0;
  const int lower = keycode >= 1 && keycode <= 127 ? keycode : 0;
  if (lower) lookup[n++] = static_cast<char>(lower);
  const int second = shifted ? shifted : typed;
  const int upper = second >= 1 && second <= 127 ? second : 0;
  if (upper && upper != lower) lookup[n++] = static_cast<char>(upper);
  if (n == 0 && scancode >= 4 && scancode <= 29)
    lookup[n++] = static_cast<char>('a' + scancode - 4);

  int vkey = 0, ch = 0;
  WIN_translate_keys(st, scancode, typed, lookup, flags & 8, flags & 16, kKeyTranslations, &vkey,
                     &ch);
  if (ch == 0 && is_down) {
    ch = control_char(vkey);
    if (flags & 8) st.last_uni_code = ch;  // its key-up reports the same character
  }
  if (flags == 0 && vkey == 0 && ch == 0) return call;
  call.deliver = true;
  call.down = is_down != 0;
  call.ch = ch;
  call.vkey = vkey;
  call.flags = flags;
  return call;
}
