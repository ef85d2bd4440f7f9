#include "display/uExternalModules.h"

#include <algorithm>
#include <array>

#include <QWidget>

#include "display/fConfig.h"
#include "display/uMain.h"
#include "display/uShellHooks.h"
#include "effects/uWeather.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uDebug.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {

std::function<bool(HMODULE library, const AnsiString& fileName)> RegisterAnimationDLLHook;

namespace {

TExternalModule* gHead = nullptr;

bool IsCandidate(const AnsiString& name, int32_t mode)
{
    if (!MatchesMask(name, "*.so"))
        return false;
    return StartsText("Kym_", name) || ((mode & kModulesTranslation) != 0 && StartsText("wxlink_", name));
}

void Append(TExternalModule* module)
{
    TExternalModule** tail = &gHead;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = module;
}

// The module's description and capabilities from its inquiry, reading no further than the
// zeroed buffer reaches whatever the module wrote.
void Inquire(TExternalModule& module)
{
    std::array<char, KYM_INQUIRE_BUFFER_SIZE + 1> buffer{};
    int32_t capabilities = 0;
    if (module.KymInquireEx)
        capabilities = module.KymInquireEx(buffer.data(), KYM_INQUIRE_BUFFER_SIZE, 0);
    else
        capabilities = module.KymInquire(buffer.data(), KYM_INQUIRE_BUFFER_SIZE);
    buffer[KYM_INQUIRE_BUFFER_SIZE - 1] = '\0';
    module.capabilities = uint32_t(capabilities);
    module.description = AnsiString(buffer.data());
}

void Initialise(TExternalModule& module, uintptr_t window, uint32_t message)
{
    if (module.KymInitEx)
        module.enabled = module.KymInitEx(window, message, Debug->Enabled() ? KYM_INIT_DEBUGLOG : 0) != 0;
    else if (module.KymInit)
        module.enabled = module.KymInit(window, message);
    else
        module.enabled = true;
}

// Makes a module of a loaded library that answers the inquiry; false when it does not.
bool TakeGeneralModule(HMODULE library, const AnsiString& file, uintptr_t window, uint32_t message)
{
    auto* inquire = GetProc<KymInquireProc>(library, "KymInquire");
    auto* inquireEx = GetProc<KymInquireExProc>(library, "KymInquireEx");
    if (inquire == nullptr && inquireEx == nullptr)
        return false;
    auto* module = new TExternalModule;
    module->library = library;
    module->file = file;
    module->KymInquire = inquire;
    module->KymInquireEx = inquireEx;
    module->KymInit = GetProc<KymInitProc>(library, "KymInit");
    module->KymDone = GetProc<KymDoneProc>(library, "KymDone");
    module->KymConfigure = GetProc<KymConfigureProc>(library, "KymConfigure");
    module->KymInitEx = GetProc<KymInitExProc>(library, "KymInitEx");
    module->KymDoneEx = GetProc<KymDoneExProc>(library, "KymDoneEx");
    module->KymConfigureEx = GetProc<KymConfigureExProc>(library, "KymConfigureEx");
    Append(module);
    Inquire(*module);
    Initialise(*module, window, message);
    Debug->Log("Module " + file + ": " + module->description + (module->enabled ? "" : " (not initialised)"));
    return true;
}

// What the scan keeps of one library; false when it is to be unloaded again.
bool TakeLibrary(HMODULE library, const AnsiString& file, uintptr_t window, uint32_t message, int32_t mode)
{
    if (GetProcAddress(library, "AnimCanPlay") != nullptr)
        // The player reloads itself by this name: the whole path, so it never resolves against
        // the current folder (the Pages folder peers write to).
        return (mode & kModulesAnimation) != 0 && RegisterAnimationDLLHook && RegisterAnimationDLLHook(library, file);
    if (GetProcAddress(library, "KymTranslateWeather") != nullptr) {
        if ((mode & kModulesTranslation) == 0)
            return false;
        if (WeatherTranslationLibrary != nullptr && WeatherTranslationLibrary != library)
            FreeLibrary(WeatherTranslationLibrary);
        WeatherTranslationLibrary = library;
        // The weather host translates conditions and icons through it from now on.
        SetWeatherTranslationModule(library);
        return true;
    }
    return (mode & kModulesGeneral) != 0 && TakeGeneralModule(library, file, window, message);
}

} // namespace

TExternalModule* ExternalModules()
{
    return gHead;
}

namespace {

// Loads the candidates of one folder whose names were not met in an earlier folder.
void ScanFolder(const AnsiString& folder, uintptr_t window, uint32_t message, int32_t mode,
                std::vector<AnsiString>& seen)
{
    if (folder.empty())
        return;
    const AnsiString dir = IncludeTrailingDelimiter(folder, '/');
    for (const TSearchRec& entry : FindFiles(dir, "*.so")) {
        if (!IsCandidate(entry.Name, mode))
            continue;
        if (std::any_of(seen.begin(), seen.end(), [&](const AnsiString& name) { return SameText(name, entry.Name); }))
            continue;
        seen.push_back(entry.Name);
        const AnsiString file = dir + entry.Name;
        HMODULE library = LoadKymModule(file, dir);
        if (library == nullptr)
            continue;
        bool keep = false;
        try {
            keep = TakeLibrary(library, file, window, message, mode);
        } catch (const std::exception& e) {
            Debug->Log("Module " + file + ": " + e.what(), true);
        }
        if (!keep)
            FreeLibrary(library);
    }
}

} // namespace

void LoadExternalModulesFrom(const AnsiString& folder, uintptr_t window, uint32_t message, int32_t mode)
{
    if (gHead != nullptr)
        return;
    std::vector<AnsiString> seen;
    ScanFolder(folder, window, message, mode, seen);
}

void LoadExternalModules(uintptr_t window, uint32_t message, int32_t mode)
{
    if (gHead != nullptr)
        return;
    // The folder [Paths] DLLs names, when it names one, then the program's own plug-ins; never
    // the data root by default, where peers may put files.
    std::vector<AnsiString> seen;
    for (const AnsiString& folder : PluginSearchFolders(PluginFolder))
        ScanFolder(folder, window, message, mode, seen);
}

void FreeExternalModules()
{
    while (gHead != nullptr) {
        TExternalModule* module = gHead;
        gHead = module->next;
        if (module->KymDone)
            module->KymDone();
        HMODULE library = module->library;
        *module = TExternalModule{};
        FreeLibrary(library);
        delete module;
    }
}

std::vector<TExternalModule*> ConfigurableModules()
{
    std::vector<TExternalModule*> modules;
    for (TExternalModule* m = gHead; m != nullptr; m = m->next)
        if ((m->capabilities & KYM_CAP_CONFIGURE) != 0 && m->KymConfigure != nullptr)
            modules.push_back(m);
    return modules;
}

void InstallExternalModules()
{
    ShellHooks().LoadExternalModules = &LoadExternalModules;
    // The configuration dialog's "Other" tab: the modules with settings of their own, and
    // their "Properties", owned by the dialog.
    ConfigHooks().ConfigurableModules = [] {
        std::vector<AnsiString> descriptions;
        for (TExternalModule* m : ConfigurableModules())
            descriptions.push_back(m->description);
        return descriptions;
    };
    ConfigHooks().ConfigureModule = [](int index, QWidget* owner) {
        const std::vector<TExternalModule*> modules = ConfigurableModules();
        if (index < 0 || size_t(index) >= modules.size())
            return;
        modules[size_t(index)]->KymConfigure(owner != nullptr ? uintptr_t(owner->winId()) : 0);
    };
}

} // namespace kym
