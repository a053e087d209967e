// The widget label splitter, apart from the widget kit (core/ui/butn.h) so
// that the translator, which compares the parts of a label with those of its
// translation, needs nothing that draws. Built into skr_core; pure, any
// thread, ready at any time.
//
// Labels have the form LEFT|RIGHT{TIP: the text before the last '|' stands on
// the widget's left (or on it, for push buttons), the text between that '|'
// and the last '{' on its right, the rest is the hover tip.
#pragma once

#include <string>

// Splits a widget label of the form LEFT|RIGHT{TIP. First drops one blank
// directly before and after each "|" and each "{", then: left is everything
// before the last "|" (before the last "{" when there is no "|"); right is
// what lies between that "|" and the last "{" (empty without "|", or when the
// last "|" lies after the last "{"); tip is what follows the last "{" (empty
// without "{"). The results replace the three outputs. No failure.
void BTN_expand_label(std::string label, std::string* left, std::string* right, std::string* tip);
