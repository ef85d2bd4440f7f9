// The phrase's key=value text form, the font record's text form inside it, and the registry
// form the page editor keeps its quick-font presets in (one key per phrase, one string value
// per key of the text form). The phrase's own GetText, SetText and LoadFromRegistry are
// members of TTextPhrase.
#pragma once

#include "model/uBasicTextPage.h"
#include "platform/rtl/types.h"

namespace kym {

class TRegistry;

// "NAME=<quoted face> HEIGHT=<n> STYLE=<n> PITCH=<n>".
AnsiString FontRecordToText(const TPageFontRecord& font);
// Absent keys give an empty name, height 12, style and pitch 0.
void TextToFontRecord(TPageFontRecord& font, const AnsiString& text);

// Replaces every value of the registry's open key with the phrase's registry form.
void SavePhraseToRegistry(const TTextPhrase& phrase, TRegistry& registry);

} // namespace kym
