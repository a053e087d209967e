// Immediate-mode widgets. So far only the label parser, which the translation
// loader also uses to compare an English text with its translation.
#pragma once

#include <string>

// Splits a widget label of the form LEFT|RIGHT{TIP. First drops one blank
// directly before and after each "|" and each "{", then: left is everything
// before the last "|" (before the last "{" when there is no "|"); right is
// what lies between that "|" and the last "{" (empty without "|", or when the
// last "|" lies after the last "{"); tip is what follows the last "{" (empty
// without "{"). The results replace the three outputs. No failure.
void BTN_expand_label(std::string label, std::string* left, std::string* right, std::string* tip);
