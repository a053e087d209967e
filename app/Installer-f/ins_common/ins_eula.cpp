// The agreement screen.
#include "app/Installer-f/ins_common/ins_eula.h"

#include "app/Installer-f/ins_common/ins_ui.h"
#include "core/utils/runtime_records.h"
#include "core/utils/translate.h"

see_eula::see_eula(wizard_collection* owner_in, int show_beta_box_in, int show_usage_box_in)
    : wizard_func(owner_in, "License"),
      show_beta_box(show_beta_box_in),
      show_usage_box(show_usage_box_in) {
  // stg is a shared setting, so building this screen overrides any value it held before.
  stg.send_analytics = 1;
}

// Rebuilds the agreement text and all the boxes on every frame. Nothing here moves to another
// screen by itself.
wizard_func* see_eula::go(wizard_screen& page) {
  page.title = UTL_translate_string("End User License Agreement");
  page.body = UTL_translate_string("You agree to use Skyrend only for NON-COMMERCIAL use.\n\n") +
              UTL_translate_string(
                  "For professional or commercial use, please see the Tessory web site for "
                  "the professional edition of Skyrend.\n\n") +
              UTL_translate_string("You agree to not make copies of Skyrend.\n\n") +
              UTL_translate_string(
                  "You agree to not distribute the artwork from Skyrend, OR ANY DERIVATIVE OF "
                  "THAT ARTWORK, without permission from Tessory.");
  page.back = owner->prev_for_step(this);
  // Until the box is ticked, Next is k_wizard_none, which the bottom bar draws as a disabled Next.
  page.next = agreed ? owner->next_for_step(this) : k_wizard_none;

  // The box writes straight into agreed, and that value is read on the next call.
  ui_check_box(250, 325, &agreed, UTL_translate_string("|-I agree to the terms of the EULA."), 0);
  // The beta choice is stored in stg.get_beta. The demo wizard passes 0 here, so the box is hidden
  // there.
  if (show_beta_box)
    ui_check_box(250, 75, &stg.get_beta,
                 UTL_translate_string("|Get the new beta as a demo if available. Leave this off "
                                      "unless you want to participate in the Skyrend beta "
                                      "program!"),
                 0);
  // The usage block shows an explanation, the box bound to stg.send_analytics, and a Learn More
  // button that opens a lookup page.
  if (show_usage_box) {
    ui_text(52, 230, 230,
            UTL_translate_string("Help make Skyrend better by allowing Skyrend to send us "
                                 "information about how you use it. We do not collect "
                                 "personally identifying information."),
            540, 0, 0, 1.0f);
    ui_check_box(250, 185, &stg.send_analytics,
                 UTL_translate_string("|Send diagnostic and usage data to Tessory. { If you "
                                      "check this, Skyrend will send usage data to Tessory so "
                                      "we can learn how you use Skyrend and make it better."),
                 0);
    if (ui_button(710, 185, 100, 0, 1,
                  UTL_translate_string("Learn More { Click to learn more about how Tessory "
                                       "collects diagnostic information"),
                  ""))
      ins_open_lookup_page("/_lookup_10_/installer_about_analytics.html");
  }
  // Returning itself keeps this screen current, so the step changes only through Next or Back in
  // the bottom bar.
  return this;
}
