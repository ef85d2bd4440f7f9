// Registration of the database engine when the program starts with the "BDE" switch.
//
// The engine ships an installer library beside the program: a shared object named
// "BDEINST.DLL" (found without regard to case) that exports
//     extern "C" long DllRegisterServer(void);
// which registers the engine and returns 0 on success. The database layer that provides it
// is built separately; this unit only loads the library, calls the export and unloads it.
#pragma once

namespace kym {

// The name of the installer library in the program folder and of its export.
inline constexpr const char* kDatabaseEngineInstaller = "BDEINST.DLL";
inline constexpr const char* kDatabaseEngineRegisterExport = "DllRegisterServer";

// Run once at start-up: with the switch "/BDE", RegisterDatabaseEngine.
void CheckDatabaseEngine();
// Loads the installer and calls its export. A missing library or export is reported in a
// message box captioned "BDE cannot be installed".
void RegisterDatabaseEngine();

} // namespace kym
