// Ini files: [Section] and Name=Value lines; sections and names compare without case.
#pragma once

#include "platform/rtl/lists.h"
#include "platform/rtl/types.h"

namespace kym {

class TIniFile {
public:
    explicit TIniFile(const AnsiString& fileName); // native path
    const AnsiString& FileName() const { return FFileName; }

    // Values are read from the file as it is now; writes update the file at once.
    AnsiString ReadString(const AnsiString& section, const AnsiString& name, const AnsiString& def);
    int32_t ReadInteger(const AnsiString& section, const AnsiString& name, int32_t def);
    bool ReadBool(const AnsiString& section, const AnsiString& name, bool def);
    void WriteString(const AnsiString& section, const AnsiString& name, const AnsiString& value);
    void WriteInteger(const AnsiString& section, const AnsiString& name, int32_t value);
    void WriteBool(const AnsiString& section, const AnsiString& name, bool value);
    bool SectionExists(const AnsiString& section);
    bool ValueExists(const AnsiString& section, const AnsiString& name);
    void ReadSection(const AnsiString& section, TStringList& names);
    void ReadSections(TStringList& sections);
    void ReadSectionValues(const AnsiString& section, TStringList& lines); // Name=Value
    void EraseSection(const AnsiString& section);
    void DeleteKey(const AnsiString& section, const AnsiString& name);

private:
    AnsiString FFileName;
};

} // namespace kym
