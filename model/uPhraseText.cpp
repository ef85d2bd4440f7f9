/*
 * Turns a phrase into key=value text and back, and keeps that text in a registry key as separate
 * string values. GetText and SetText share the same key names, and the font record travels as a
 * nested list under FONT. Loading from the registry joins the stored values into one text for
 * SetText; saving takes the result of GetText apart again, key by key.
 */
#include "model/uPhraseText.h"

#include "foundation/dutils_keyvalue.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/strings.h"
#include "platform/sys/registry.h"

namespace kym {

AnsiString FontRecordToText(const TPageFontRecord& font)
{
    return Format("NAME=%s HEIGHT=%d STYLE=%d PITCH=%d", QuoteValue(font.GetName()).c_str(), font.Height,
                  int(font.Style), int(font.Pitch));
}

void TextToFontRecord(TPageFontRecord& font, const AnsiString& text)
{
    font.SetName(ReadKeyValue(text, "NAME", ""));
    // The height passes through PinnedFontHeight on reading only, so a height which that call
    // changes does not come back as it was written.
    font.Height = PinnedFontHeight(ReadKeyInt(text, "HEIGHT", 12));
    // Style and pitch keep only their low 8 bits: STYLE=257 is read as 1.
    font.Style = uint8_t(ReadKeyInt(text, "STYLE", 0));
    font.Pitch = uint8_t(ReadKeyInt(text, "PITCH", 0));
}

AnsiString TTextPhrase::GetText() const
{
    return kym::Format("FLAGS=%d COLOR=%d BKCOLOR=%d BKCOLOR2=%d BKPATTERN=%d BKPATTERN2=%d OUTLINECOLOR=%d SPECIAL=%d "
                  "FIELD=%d PARM=%d LANGUAGE=%d BLINKCOLOR=%d BLINKRATE=%d SHADOWCOLOR=%d SHADOWDIR=%d "
                  "SHADOWDEPTH=%d\r\nFONT=(%s)\r\nTEXT=%s\r\nOPTIONS=(%s)",
                  Flags, int32_t(Color), int32_t(BkColor), int32_t(BkColor2), BkPattern, BkPattern2,
                  int32_t(OutlineColor), Special, Field, Parm, Language, int32_t(BlinkColor), BlinkRate,
                  int32_t(ShadowColor), ShadowDir, ShadowDepth, FontRecordToText(Font).c_str(),
                  QuoteValue(Text).c_str(), Options.c_str());
}

// Overwrites rather than merges: a missing key sets its field to 0 or an empty string, and a
// missing FONT gives the font record its own defaults. To change one key, pass the full text.
void TTextPhrase::SetText(const AnsiString& text)
{
    Flags = ReadKeyInt(text, "FLAGS", 0);
    Color = TColor(ReadKeyInt(text, "COLOR", 0));
    BkColor = TColor(ReadKeyInt(text, "BKCOLOR", 0));
    BkColor2 = TColor(ReadKeyInt(text, "BKCOLOR2", 0));
    BkPattern = ReadKeyInt(text, "BKPATTERN", 0);
    BkPattern2 = ReadKeyInt(text, "BKPATTERN2", 0);
    OutlineColor = TColor(ReadKeyInt(text, "OUTLINECOLOR", 0));
    Special = ReadKeyInt(text, "SPECIAL", 0);
    Field = ReadKeyInt(text, "FIELD", 0);
    Parm = ReadKeyInt(text, "PARM", 0);
    Language = ReadKeyInt(text, "LANGUAGE", 0);
    BlinkColor = TColor(ReadKeyInt(text, "BLINKCOLOR", 0));
    BlinkRate = ReadKeyInt(text, "BLINKRATE", 0);
    ShadowColor = TColor(ReadKeyInt(text, "SHADOWCOLOR", 0));
    ShadowDir = ReadKeyInt(text, "SHADOWDIR", 0);
    ShadowDepth = ReadKeyInt(text, "SHADOWDEPTH", 0);
    TextToFontRecord(Font, ReadKeyValue(text, "FONT", ""));
    Text = ReadKeyValue(text, "TEXT", "");
    Options = ReadKeyValue(text, "OPTIONS", "");
}

// A registry key without values leaves the phrase as it is. Once there is a value name, SetText
// runs and resets each field whose key was not found, even if all values were skipped.
void TTextPhrase::LoadFromRegistry(TRegistry& registry)
{
    TStringList names;
    registry.GetValueNames(names);
    if (names.Count() == 0)
        return;
    AnsiString text;
    for (int i = 0; i < names.Count(); ++i) {
        const AnsiString& name = names[i];
        // An unnamed value has no key to put before the equals sign.
        if (name.empty())
            continue;
        AnsiString data;
        try {
            data = registry.ReadString(name);
        } catch (const Exception&) {
            continue; // not a string value
        }
        if (!text.empty())
            text += ' ';
        text += name + "=" + QuoteValue(data);
    }
    SetText(text);
}

void SavePhraseToRegistry(const TTextPhrase& phrase, TRegistry& registry)
{
    TStringList names;
    // The names are collected before the first deletion, so deleting does not shift the list being
    // walked.
    registry.GetValueNames(names);
    for (int i = 0; i < names.Count(); ++i) {
        try {
            registry.DeleteValue(names[i]);
        } catch (const Exception&) {
            // A value that cannot be deleted stays; the next is tried.
        }
    }
    AnsiString text = phrase.GetText();
    // Each pass writes the first key of the remaining text, then removes it: from "FLAGS=1
    // COLOR=2" it writes FLAGS and goes on with COLOR. It stops when what is left does not begin
    // with a key and an equals sign.
    for (;;) {
        // Blanks or line breaks left in front would become part of the key name.
        text = TrimLeft(text);
        const size_t equals = text.find('=');
        if (text.empty() || equals == 0 || equals == AnsiString::npos)
            break;
        const AnsiString key = text.substr(0, equals);
        try {
            registry.WriteString(key, ReadKeyValue(text, key, ""));
        } catch (const Exception&) {
            // A value that cannot be written is skipped.
        }
        AnsiString rest = RemoveKeyValue(text, key);
        if (rest.size() >= text.size())
            break; // the key could not be taken out: stop rather than write it again
        text = std::move(rest);
    }
}

} // namespace kym
