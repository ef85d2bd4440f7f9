// General plug-in modules: every "Kym_*.so" in the plug-in folder that answers the inquiry
// becomes a module of the program (with its own settings dialog, talking back through
// "KymSystemMessage"); the same scan hands animation players to their registry and keeps the
// weather-condition translator ("wxlink_*.so" qualifies for that too). The contract of the
// modules is documented in foundation/uKymModule.h.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/uKymModule.h"
#include "platform/rtl/types.h"
#include "platform/sys/dynlib.h"

namespace kym {

// Mode bits of a scan.
inline constexpr int32_t kModulesGeneral = 1;
inline constexpr int32_t kModulesAnimation = 2;
inline constexpr int32_t kModulesTranslation = 4;

struct TExternalModule {
    TExternalModule* next = nullptr;
    HMODULE library = nullptr;
    AnsiString file;          // plug-in folder + file name
    AnsiString description;
    uint32_t capabilities = 0; // KYM_CAP_*
    bool enabled = false;
    KymInquireProc KymInquire = nullptr;
    KymInitProc KymInit = nullptr;
    KymDoneProc KymDone = nullptr;
    KymConfigureProc KymConfigure = nullptr;
    KymInquireExProc KymInquireEx = nullptr;
    KymInitExProc KymInitEx = nullptr;
    KymDoneExProc KymDoneEx = nullptr;
    KymConfigureExProc KymConfigureEx = nullptr;
};

// The first loaded module (load order), null when none.
TExternalModule* ExternalModules();

// Registration of an animation player library (the animation registry fills it); true when
// the registry keeps the library. Empty: no library is kept as a player.
extern std::function<bool(HMODULE library, const AnsiString& fileName)> RegisterAnimationDLLHook;

// The scan of the plug-in folder (once: nothing happens while modules are loaded).
void LoadExternalModules(uintptr_t window, uint32_t message, int32_t mode);
// The scan of another folder (tests and tools).
void LoadExternalModulesFrom(const AnsiString& folder, uintptr_t window, uint32_t message, int32_t mode);
// Calls every module's KymDone and unloads them all.
void FreeExternalModules();

// The loaded modules that offer settings of their own (capability and KymConfigure), in load
// order: the configuration dialog's "Other" tab lists them.
std::vector<TExternalModule*> ConfigurableModules();

// Fills the shell's hook and the configuration dialog's module hooks.
void InstallExternalModules();

} // namespace kym
