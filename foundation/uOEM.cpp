/*
 * Answers branding questions, such as product texts, ini file names and button positions, from an
 * optional shared library, with built-in defaults where the library or an export is absent.
 * Queries go through EnsureLoaded, which tries the load once under a lock and keeps the outcome
 * until the library is freed or its file name is set. The registry helpers build on these answers:
 * they work under the key that GetRegKey names, and GetINIFile uses the same key name to find the
 * folder of the ini file.
 */
#include "foundation/uOEM.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

#include "foundation/dutils_paths.h"
#include "foundation/uOEMExports.h"
#include "platform/rtl/strings.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"

namespace kym {

namespace {

constexpr int32_t kTextBufferSize = 2048;
const char kIniFolderName[] = "IniFiles";
const char kIniPathValue[] = "IniPath";

// The library is loaded at most once until it is freed; the queries come from the GUI thread,
// the lock only keeps a stray caller from another thread safe.
struct TBrandingLibrary {
    std::mutex Lock;
    // True after the first attempt, even a failed one; Handle tells whether it worked.
    bool Loaded = false;
    HMODULE Handle = nullptr;
    KymOEMButtonOffsetExport ButtonOffset = nullptr;
    KymOEMButtonDropExport ButtonDrop = nullptr;
    KymOEMButtonPosExport ButtonPos = nullptr;
    AnsiString FileOverride;

    // Takes no lock itself, because callers already hold it and the mutex is not recursive. The
    // export pointers lead into the library and must be cleared with it; FileOverride stays.
    void Free()
    {
        FreeLibrary(Handle);
        Handle = nullptr;
        ButtonOffset = nullptr;
        ButtonDrop = nullptr;
        ButtonPos = nullptr;
        Loaded = false;
    }
    ~TBrandingLibrary() { Free(); }
};

TBrandingLibrary& Branding()
{
    static TBrandingLibrary library;
    return library;
}

// Reads FileOverride, so the caller must hold the lock.
AnsiString LibraryFileName(const TBrandingLibrary& library)
{
    if (!library.FileOverride.empty())
        return library.FileOverride;
    return ResolvePathCase(ProgramDir() + "OEM.so");
}

// The library's handle, loading it on the first query.
HMODULE EnsureLoaded()
{
    TBrandingLibrary& library = Branding();
    std::lock_guard lock(library.Lock);
    if (library.Loaded)
        return library.Handle;
    // Set before the checks, so that the switch, a missing file or a failed load is settled once
    // and not tried again at each query.
    library.Loaded = true;
    if (HasSwitch("NOOEM"))
        return nullptr;
    const AnsiString fileName = LibraryFileName(library);
    if (!FileExists(fileName))
        return nullptr;
    library.Handle = LoadLibrary(fileName);
    if (library.Handle) {
        library.ButtonOffset = GetProc<KymOEMButtonOffsetExport>(library.Handle, "GetMainButtonOffset");
        library.ButtonDrop = GetProc<KymOEMButtonDropExport>(library.Handle, "GetMainButtonDrop");
        library.ButtonPos = GetProc<KymOEMButtonPosExport>(library.Handle, "GetMainButtonPos");
    }
    return library.Handle;
}

// The library's answer to a text query, else the default. Not cached: each query asks again.
AnsiString QueryText(const char* exportName, const AnsiString& def, int32_t number = 0)
{
    HMODULE library = EnsureLoaded();
    auto query = library ? GetProc<KymOEMTextExport>(library, exportName) : nullptr;
    if (!query)
        return def;
    char buffer[kTextBufferSize];
    // The default goes in first, so an export that writes nothing leaves it as the answer. A
    // default longer than 2047 bytes is cut to leave room for the closing zero.
    const size_t length = std::min(def.size(), size_t(kTextBufferSize - 1));
    std::memcpy(buffer, def.data(), length);
    buffer[length] = '\0';
    query(buffer, kTextBufferSize, number);
    // Ends the text even when the export filled the whole buffer without a zero.
    buffer[kTextBufferSize - 1] = '\0';
    return AnsiString(buffer);
}

KymOEMPoint ToExport(TPoint p)
{
    return KymOEMPoint{p.X, p.Y};
}

TPoint FromExport(KymOEMPoint p)
{
    return TPoint{p.x, p.y};
}

bool HoldsOwnIniFile(const AnsiString& folder)
{
    // Names that begin with "pellorin", in any letter case, do not count.
    for (const TSearchRec& found : FindFiles(folder, "*.ini"))
        if (!StartsText("pellorin", found.Name))
            return true;
    return false;
}

// Copies the program folder's ini files into the ini folder; how many were copied.
int CopyIniFiles(const AnsiString& programFolder, const AnsiString& iniFolder)
{
    int copied = 0;
    // A file that fails to copy is left out of the count and does not stop the others.
    for (const TSearchRec& found : FindFiles(programFolder, "*.ini"))
        if (CopyFileKeepTimes(programFolder + found.Name, iniFolder + found.Name))
            ++copied;
    return copied;
}

} // namespace

AnsiString GetProductName()
{
    return QueryText("GetProductName", "Vorta");
}

AnsiString GetCompanyName()
{
    return QueryText("GetCompanyName", "Halvane");
}

AnsiString GetOEMName()
{
    return QueryText("GetOEMName", "");
}

AnsiString GetINIFile()
{
    return ResolveIniPath(QueryText("GetINIFile", "kym.ini"), GetRegKey());
}

AnsiString GetRegKey()
{
    return QueryText("GetRegKey", "\\Software\\Halvane\\Vorta");
}

AnsiString GetProgramCaption(int32_t number)
{
    return QueryText("GetProgramCaption", "Vorta Display System", number);
}

AnsiString GetCopyrightInformation()
{
    // The default takes its company name from the library too, so a library that exports only that
    // name still shows up here.
    return QueryText("GetCopyrightInformation",
                     "Vorta Display System\r\nCopyright " + GetCompanyName() + ". All rights reserved.");
}

AnsiString GetSupportInformation()
{
    return QueryText("GetSupportInformation",
                     "For technical support, contact " + GetCompanyName() + " or the dealer who supplied this system.");
}

int32_t GetEditorCommandSet()
{
    // The export answers in text like the others, so the default is text as well and the number is
    // converted here.
    return StrToInt(QueryText("GetEditorCommandSet", "0"));
}

int32_t GetSplashOkay()
{
    return StrToInt(QueryText("GetSplashOkay", "1"));
}

AnsiString GetClockIniFile()
{
    return QueryText("GetClockIniFile", "kymclock.ini");
}

TPoint GetMainButtonOffset(int32_t button, int32_t second)
{
    KymOEMPoint point = ToExport(TPoint{0, 0});
    // Must run before ButtonOffset is read, as the pointer is null until the load. Without the
    // export the point keeps its 0,0.
    EnsureLoaded();
    if (auto query = Branding().ButtonOffset)
        query(button, second, &point);
    return FromExport(point);
}

TPoint GetMainButtonDrop(int32_t button)
{
    KymOEMPoint point = ToExport(TPoint{7, 7});
    EnsureLoaded();
    if (auto query = Branding().ButtonDrop)
        query(button, &point);
    return FromExport(point);
}

TPoint GetMainButtonPos(int32_t button, int32_t second, TPoint position)
{
    // The caller's position serves as the default, which the export may overwrite.
    KymOEMPoint point = ToExport(position);
    EnsureLoaded();
    if (auto query = Branding().ButtonPos)
        query(button, second, &point);
    return FromExport(point);
}

AnsiString OEMLibraryFileName()
{
    TBrandingLibrary& library = Branding();
    std::lock_guard lock(library.Lock);
    return LibraryFileName(library);
}

void SetOEMLibraryFileName(const AnsiString& fileName)
{
    TBrandingLibrary& library = Branding();
    std::lock_guard lock(library.Lock);
    // Without this the old library would go on answering under the new name. An empty name brings
    // back OEM.so in the program folder.
    library.Free();
    library.FileOverride = fileName;
}

bool OEMLibraryLoaded()
{
    // Not a mere look at the state: asking loads the library if that has not been tried yet.
    return EnsureLoaded() != nullptr;
}

void FreeOEMLibrary()
{
    TBrandingLibrary& library = Branding();
    std::lock_guard lock(library.Lock);
    // Not final: the next query loads the library again, from the same file name.
    library.Free();
}

std::unique_ptr<TRegistry> OpenProductKey()
{
    auto reg = std::make_unique<TRegistry>(HKEY_LOCAL_MACHINE);
    // Passing true creates a missing key, so even a read can add it. The object is returned
    // whether or not the key opened, which is why callers test HasCurrentKey.
    reg->OpenKey(GetRegKey(), true);
    return reg;
}

int32_t ReadRegInteger(const AnsiString& name, int32_t def)
{
    try {
        std::unique_ptr<TRegistry> reg = OpenProductKey();
        if (reg->HasCurrentKey() && reg->ValueExists(name))
            return reg->ReadInteger(name);
    } catch (const std::exception&) {
    }
    return def;
}

void WriteRegInteger(const AnsiString& name, int32_t value)
{
    // A write that fails is dropped and the caller is not told.
    try {
        std::unique_ptr<TRegistry> reg = OpenProductKey();
        if (reg->HasCurrentKey())
            reg->WriteInteger(name, value);
    } catch (const std::exception&) {
    }
}

AnsiString ReadRegString(const AnsiString& name, const AnsiString& def)
{
    try {
        std::unique_ptr<TRegistry> reg = OpenProductKey();
        if (reg->HasCurrentKey() && reg->ValueExists(name))
            return reg->ReadString(name);
    } catch (const std::exception&) {
    }
    return def;
}

void WriteRegString(const AnsiString& name, const AnsiString& value)
{
    try {
        std::unique_ptr<TRegistry> reg = OpenProductKey();
        if (reg->HasCurrentKey())
            reg->WriteString(name, value);
    } catch (const std::exception&) {
    }
}

AnsiString ResolveIniPath(const AnsiString& fileName, const AnsiString& regKey)
{
    AnsiString result = ExpandDataPath(fileName);
    TRegistry reg(HKEY_CURRENT_USER);
    // An empty key name stands for the root of HKEY_CURRENT_USER.
    if (!reg.OpenKey(regKey.empty() ? AnsiString("\\") : regKey, true))
        return result;
    try {
        // A stored folder wins over all the steps below, and neither it nor the file in it is
        // checked for existence.
        if (reg.ValueExists(kIniPathValue)) {
            const AnsiString folder = reg.ReadString(kIniPathValue);
            // Follows the style of the stored folder: "C:\Data" and kym.ini join to
            // "C:\Data\kym.ini", while a folder with a slash in it gets a slash.
            const char delimiter = folder.find('/') != AnsiString::npos ? '/' : '\\';
            return ExpandDataPath(IncludeTrailingDelimiter(folder, delimiter) + fileName);
        }
        const AnsiString programFolder = DataRootDir();
        if (StartsText(result, programFolder))
            return result;
        const AnsiString iniFolder = programFolder + kIniFolderName + "/";
        ForceDirectories(iniFolder);
        if (HoldsOwnIniFile(iniFolder))
            return result;
        if (CopyIniFiles(programFolder, iniFolder) > 0) {
            // Stored before result changes, so if the write raises, the answer is still the former
            // path. Later calls find the value and take the branch above, without copying again.
            reg.WriteString(kIniPathValue, iniFolder);
            result = iniFolder + fileName;
        }
    } catch (const std::exception&) {
        // A folder or copy that fails leaves the ini file beside the program.
    }
    return result;
}

} // namespace kym
