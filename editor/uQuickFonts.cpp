/*
 * Keeps phrase styles in numbered registry keys of the current user; loading stops at the first
 * number that does not open, so the saver closes up the numbers.
 */
#include "editor/uQuickFonts.h"

#include "foundation/uOEM.h"
#include "model/uBasicTextPage.h"
#include "model/uPhraseText.h"
#include "platform/rtl/strings.h"
#include "platform/sys/registry.h"

namespace kym {

AnsiString QuickFontKey(int n) { return GetRegKey() + "\\TextEditor\\QuickFont" + IntToStr(n); }

std::vector<std::unique_ptr<TTextPhrase>> LoadQuickFonts()
{
    std::vector<std::unique_ptr<TTextPhrase>> out;
    TRegistry reg(HKEY_CURRENT_USER);
    for (int n = 1; reg.OpenKeyReadOnly(QuickFontKey(n)); ++n) {
        auto phrase = std::make_unique<TTextPhrase>();
        phrase->LoadFromRegistry(reg);
        out.push_back(std::move(phrase));
        reg.CloseKey();
    }
    return out;
}

void SaveQuickFonts(const std::vector<const TTextPhrase*>& boxes)
{
    TRegistry reg(HKEY_CURRENT_USER);
    int n = 0;
    for (const TTextPhrase* box : boxes) {
        if (!box)
            continue;
        // Only boxes with a style take a number: style, null, style goes to keys 1 and 2.
        if (!reg.OpenKey(QuickFontKey(++n), true))
            continue;
        // The text is replaced in a copy, so the caller's phrase stays as it is.
        TTextPhrase copy;
        copy.Assign(*box);
        copy.Text = "QuickFont";
        SavePhraseToRegistry(copy, reg);
        reg.CloseKey();
    }
    while (reg.KeyExists(QuickFontKey(++n)))
        reg.DeleteKey(QuickFontKey(n));
}

} // namespace kym
