// "Update Remote Software": this program's libraries and then the program itself go to the
// unit as updates, each after its signature, which the unit checks against its update key.
#pragma once

#include <vector>

#include "platform/rtl/types.h"

namespace kym {

class TPacketEngine;

// The unit's place for a file of the program: ".\<name>", wherever the workstation runs the
// file from (the place the signature names). The unit puts it where it runs a file of that
// name from, else in its data folder (UpdateInstallPlace).
AnsiString UnitProgramPlace(const AnsiString& nativeFile);
// The libraries sent with the program: every "*.so" beside it and in the plug-in folders it
// loads them from (the build tree's, or an installed tree's lib/kym/plugins), each name once
// (the first found).
std::vector<AnsiString> SoftwareLibraries(const AnsiString& program);

// Sends the libraries (library updates) and then the program (the program update), each to
// its place on the unit (UnitProgramPlace). Each file's signature is made now with
// UpdatePrivateKeyFile() and the release [Remote] UpdateRelease when a key is named, else
// taken from "<file>.sig" beside it (kymupdatekey sign); a file without either is not sent.
// Tells the session what is sent, what the unit has already and what it refused. True when
// every file was taken or found unchanged on the unit; `installed` (when given) counts the files
// the unit took to install. The program is this one unless another is named (the command-line
// tool sends a display program so).
bool SendSoftwareUpdate(TPacketEngine& engine, const AnsiString& program = AnsiString(), int* installed = nullptr);

// Sends one file as an update (class 20 or 21) to the stored place on the unit, after its
// signature. A file the unit has already (the same size and time) counts as delivered, with
// `unchanged` set.
bool SendSignedUpdate(TPacketEngine& engine, const AnsiString& nativeFile, const AnsiString& stored, int32_t cls,
                      bool* unchanged = nullptr);

} // namespace kym
