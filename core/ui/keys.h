// The key handler and the key bindings.
//
// Every key-down and key-up of the window goes to keys.handle_key, which
// offers it to the focus ring first (focus.h); otherwise Return, Escape and
// Delete raise this frame's hit flags in the shared input record (mnw,
// hl_init.h), Return and Escape close or stop the
// sub-windows, the typed character is stored for the application, and the
// key is matched against the bindings built from the command table's
// default keys (cmnd.h). Commands have no handlers in this program, so
// bindings press and release nothing visible.
//
// Key codes and flags are those of the keyboard translation: flags 1 Shift,
// 2 Option, 4 Control or Command, 8 fresh key-down (not a repeat), 16 key-up.
//
// Ready: keys_io(0) at start-up, after the command registry exists. Threads:
// main thread only.
#pragma once

#include <vector>

struct key_binding {
  int key_code;   // virtual key code, never 0 after filling
  int modifiers;  // flags that must be held exactly: 0, 1 or 4
  int cmnd_id;    // command the binding presses
  int held;       // 1 while the key is down after a matching press
};

class keys_class {
 public:
  // 0: fills the bindings from the command table (38 bindings: the commands
  // without a default key are left out). Any other value does nothing.
  void keys_io(int io);

  // One key event, after the focus ring has declined it:
  //   key-down: the record's hit flags (k_mnw_key_hits); in window 0 go
  //     on; in dialogs 994..997 and 999..1005 stop once Return or Escape
  //     was hit this frame; in any other window close it (hooks.close_win)
  //     and stop on Return or Escape; then a character 1..127 goes to
  //     mnw.typed_char.
  //   bindings (key-downs that got here and every key-up): none in window
  //     1000; a fresh key-down with exactly the binding's modifiers presses
  //     it; a key-up releases every held binding of its key.
  void handle_key(int character, int key_code, int flags);

  // Per frame: presses again every held binding.
  void run_repeat_keys();

  const std::vector<key_binding>& bindings() const { return m_bindings; }

  // What the handler calls in the shell (tests put their own in). Null:
  // nothing.
  struct hooks_t {
    void (*close_win)();  // MACIBM_close_win by default: back to the main window
  };
  static hooks_t hooks;

 private:
  std::vector<key_binding> m_bindings;
};

extern keys_class keys;
