// The format panel's quick fonts: phrase styles kept in the registry as TextEditor\QuickFont1,
// QuickFont2, ... under the product key.
#pragma once

#include <memory>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

class TTextPhrase;

AnsiString QuickFontKey(int n);  // n from 1
// The styles of QuickFont1, 2, ... while the keys open.
std::vector<std::unique_ptr<TTextPhrase>> LoadQuickFonts();
// Writes the boxes that hold a style (null: an empty box) in order, then deletes the keys
// numbered after them while they exist.
void SaveQuickFonts(const std::vector<const TTextPhrase*>& boxes);

} // namespace kym
