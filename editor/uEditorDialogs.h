// Start-up of the page editor's dialogs: the settings they read from the program (the product
// registry key and the plug-in folder, asked when needed) and the hooks of the lower parts of
// the program that they fill (the weather styles' unit frame, the settings' "Define
// Databases", the schedule editor's previews and picture dialog).
#pragma once

#include <functional>

#include "platform/rtl/types.h"

namespace kym {

struct TEditorDialogSettings {
    std::function<AnsiString()> RegistryKey;
    std::function<AnsiString()> PluginFolder;   // native, ending in "/"
};
TEditorDialogSettings& EditorDialogSettings();
AnsiString EditorRegistryKey();
AnsiString EditorPluginFolder();

// Fills the edit window's and frame's dialog table (EditDialogHooks()); part of the start-up below.
void InstallEditDialogHooks();

// Fills the hooks; the program calls it once before it starts.
void InstallEditorDialogs(std::function<AnsiString()> registryKey, std::function<AnsiString()> pluginFolder);

} // namespace kym
