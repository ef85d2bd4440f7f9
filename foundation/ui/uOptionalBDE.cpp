/*
 * Loads a shared library just long enough to call one exported function, and tells the user, not
 * the caller, of a failed load or lookup through a modal box.
 */
#include "foundation/ui/uOptionalBDE.h"

#include <QMessageBox>

#include "foundation/dutils_paths.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "platform/sys/dynlib.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

using TRegisterServer = long (*)();

void ShowInstallMessage(const AnsiString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("BDE cannot be installed"), AnsiToQString(text),
                    QMessageBox::Ok);
    CenterOnDisplay(&box);
    box.exec();
}

} // namespace

void CheckDatabaseEngine()
{
    if (HasSwitch("BDE"))
        RegisterDatabaseEngine();
}

void RegisterDatabaseEngine()
{
    const AnsiString library = ExpandDataPath(AnsiString(".\\") + kDatabaseEngineInstaller);
    HMODULE module = LoadLibrary(library);
    if (module == nullptr) {
        ShowInstallMessage(AnsiString("The library file: ") + kDatabaseEngineInstaller +
                           " does not exist or cannot be loaded.");
        // Nothing was loaded, so this return skips FreeLibrary.
        return;
    }
    if (auto registerServer = GetProc<TRegisterServer>(module, kDatabaseEngineRegisterExport))
        registerServer();
    else
        ShowInstallMessage(AnsiString("The library: ") + kDatabaseEngineInstaller +
                           " does not contain the procedure: " + kDatabaseEngineRegisterExport);
    // Reached with or without the export, so each successful load is matched by one release;
    // registerServer points into the module and must not be called after this.
    FreeLibrary(module);
}

} // namespace kym
