// Installing a received update. Its signature file, sent ahead as "<target>.sig", carries the
// release and the signature of the target's stored name and the bytes (uUpdateSign.h); it is
// read when the update starts (a file that can be no signature refuses the update before any of
// its bytes come). At the update's end the file
// this session received is copied into an update file no peer may name ("UPD<8 hex>.TMP"
// beside the target), checked, and left to replace the target at the next start. Copying and
// checking an update of up to 4 GiB takes seconds: it runs on a thread of its own while the
// engine's waits go on (TPacketEngine::InstallUpdate, in uUpdateInstall.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/rtl/types.h"

namespace kym {

// Where an update signed for the place `place` (a native path in the data root, as the peer's
// name resolved) lands: a file of that name where the unit runs its program from, for a
// library also in the plug-in folders it loads them from, is replaced there (an installed unit
// runs its program from its prefix, not from its data folder); any other name stays at
// `place`. Updates of a program or library the unit doesn't have go to the data folder.
AnsiString UpdateInstallPlace(const AnsiString& place, bool library);

// The most a signature file may hold (its three lines take under 200 bytes).
constexpr size_t kUpdateSignatureFileMaxBytes = 512;

// The signature file of an update to `place` (a native path): "<place>.sig", its case matched
// as every name a peer gives is (a signature sent as "KYM.sig" is the one of "kym").
AnsiString UpdateSignatureFile(const AnsiString& place);
// Reads the signature file `file` beneath `root` (no link followed) into `signature`, its whole
// text. False when there is none, or it is longer than kUpdateSignatureFileMaxBytes or not of
// the signature file's form.
bool ReadUpdateSignature(const AnsiString& root, const AnsiString& file, std::string& signature);

// An update's signature file (`file`, beneath `root`, no link followed) serves one offer: it
// goes when the update is refused, skipped or taken, so that a signature sent next is never
// skipped as the same file as one left behind, and none lingers in the data folder.
void RemoveSignatureFile(const AnsiString& root, const AnsiString& file);

// An update copied beside its target, checked and staged: the update file's name, waiting in
// the pending renames with its release recorded as taken (empty when none was kept), and
// whether it was accepted (its signature verified and its release is newer; true too when it
// could not be stored).
struct TStagedUpdate {
    bool Verified = false;
    AnsiString Pending;
};

// Copies the received file (`received`, from its start) into a new update file in the folder
// open as `folder` (native path `folderPath`), syncs it, checks its bytes against the
// signature file's text for the stored name (VerifyUpdate) and gives it the mode `mode`; then,
// when its release is newer, puts it in the pending renames to replace `target` at the next
// start and records its release as taken (TakeUpdateRelease). The update file is kept only
// when all of that succeeded; otherwise the record of releases is left as it was. Safe on any
// thread.
TStagedUpdate StageUpdate(FILE* received, int folder, const AnsiString& folderPath, const AnsiString& target,
                          const AnsiString& stored, const std::string& signature, mode_t mode);

// Reboots the system through its [System] RebootCommand; where the system refuses, the status
// log says so. True when the command accepted.
bool RebootOrSayRefused();
// The end of a session that installed an update: the system reboots; where it refuses, the
// status log says so and the program restarts itself (RequestProgramRestart), so that the
// update installs at its start.
void RebootToInstallUpdate();

} // namespace kym
