// "Update Remote Software": this program's libraries and then the program itself go to the
// unit as updates, each after its signature, which the unit checks against its update key.
#pragma once

#include "platform/rtl/types.h"

namespace kym {

class TPacketEngine;

// The private key the workstation signs updates with as it sends them ([Remote]
// UpdatePrivateKey of the ini, under the data root or absolute); empty when none is named.
AnsiString UpdatePrivateKeyFile();

// Sends every "*.so" of the program's folder (library updates) and then the program (the
// program update). Each file's signature is made now with UpdatePrivateKeyFile() when one is
// named, else taken from "<file>.sig" beside it; a file without either is not sent. Tells the
// session what the unit refused. True when every file was sent and taken. The program is
// this one unless another is named (the command-line tool sends a display program so).
bool SendSoftwareUpdate(TPacketEngine& engine, const AnsiString& program = AnsiString());

// Sends one file as an update (class 20 or 21) to its stored name, after its signature.
bool SendSignedUpdate(TPacketEngine& engine, const AnsiString& nativeFile, int32_t cls);

} // namespace kym
