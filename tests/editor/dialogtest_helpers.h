// Answering modal dialogs from a test: the action runs once the dialog is up.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "editor/uEditDialogs.h"
#include "editor/uEditorDialogs.h"
#include "tests/common/wait_for.h"

namespace kym::dialogtest {

// Runs act on the active modal widget as soon as there is one (polling the event loop).
inline void WhenModal(std::function<void(QWidget*)> act)
{
    kymtest::WhenModal(std::move(act));
}

// The edit window's dialog table as the program installs it, for the test's lifetime.
struct TInstalledEditDialogs {
    TEditDialogHooks Kept = EditDialogHooks();
    TInstalledEditDialogs() { InstallEditDialogHooks(); }
    ~TInstalledEditDialogs() { EditDialogHooks() = Kept; }
};

// A temporary registry folder for the test's lifetime.
struct TTempRegistry {
    std::string Dir;
    TTempRegistry()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-dialogs-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            Dir = pattern + "/";
        setenv("KYM_REGISTRY_DIR", Dir.c_str(), 1);
        setenv("KYM_DATA_ROOT", Dir.c_str(), 1);
    }
    ~TTempRegistry()
    {
        unsetenv("KYM_REGISTRY_DIR");
        unsetenv("KYM_DATA_ROOT");
        std::filesystem::remove_all(Dir);
    }
};

} // namespace kym::dialogtest
