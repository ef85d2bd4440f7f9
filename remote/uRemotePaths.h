// Names that a peer, a received file or a batch job gives: the one gate they pass before any
// file is read, written, listed or deleted for them, and the walk over a page's or
// schedule's references.
#pragma once

#include <functional>
#include <string_view>

#include "model/uPageFile.h"  // kPageSignature
#include "model/uSchedFile.h" // kScheduleSignature
#include "platform/rtl/types.h"

namespace kym {

// The most parts a name from outside may have (folders and the file; "." steps not counted, a
// drive or "%W" counts as one).
constexpr int kMaxPeerNameDepth = 64;
// The native path of a name from outside: relative names under the data root, "X:\rest"
// under the folder standing for drive X, "%W" + rest under the data root. Absolute, UNC and
// URL names, "..", NUL and other control characters, names deeper than kMaxPeerNameDepth and
// "%S" give false (and a log line with the reason).
bool ResolvePeerPath(std::string_view name, AnsiString& nativePath);
// A name from outside as a log line may show it: its first 200 characters, each one that is
// not printable ASCII (a line break among them) shown as "?".
AnsiString PrintableName(std::string_view name);
// Files never written, deleted or sent for a peer: the program, every loadable library
// ("*.so", "*.so.N") wherever it lies, the update keys wherever they lie (IsUpdateKeyFile), the
// record of the update releases taken, the ini file, the transfer files (IsTransferFile), the
// pending renames and the file they are rewritten through, the registry files and their lock
// files, and a link to any of these; nor anything beneath a folder of the data root bearing
// such a name (made a folder, the file could never be written again). Only a signed update
// replaces a library.
bool IsProtectedFile(const AnsiString& nativePath);
// A file a peer's wildcard matched (the native path found in the folder its name led to):
// true when, its links followed, it lies inside the folder the peer reaches it from (the data
// root, or the drive letter's folder) and is no update key (which no listing shows); false
// with a log line otherwise.
bool MatchConfined(const AnsiString& nativePath);
// Files of transfers in progress and updates waiting for the next start: no peer's to read,
// list, write or delete.
bool IsTransferFile(const AnsiString& nativePath);
// The update public key named by the ini file ([Remote] UpdatePublicKey, a PEM file under
// the data root or an absolute path); empty when none is named.
AnsiString UpdateKeyFile();
// The private key a workstation signs updates with as it sends them ([Remote]
// UpdatePrivateKey, under the data root or absolute); empty when none is named.
AnsiString UpdatePrivateKeyFile();
// Whether the native path is one of the configured key files: the same name without regard
// to case, the same file with links followed, or another link to it.
bool IsUpdateKeyFile(const AnsiString& nativePath);
// A System log line when the private key lies under the data root, where peers' names lead
// (it stays protected; the line tells the operator to move it). Called as a unit starts.
void WarnPrivateKeyUnderDataRoot();
// The one address the units' listeners bind ([Remote] BindAddress of the ini file, dotted);
// empty: every interface.
AnsiString RemoteBindAddress();
// Both: a name a peer may use for files it sends, gets or deletes.
bool ResolvePeerFile(std::string_view name, AnsiString& nativePath);

constexpr int kMaxDependantDepth = 16;

// Calls back with every referenced name (kind-5 chunk) of a page or schedule file's bytes;
// nothing for other files. Stops at a chunk that overruns the bytes.
void WalkReferences(std::string_view bytes, const std::function<void(const AnsiString& name)>& onName);
// The folder of a native path with its last slash ("" for a bare name), and the name after the
// last slash or backslash.
AnsiString PathFolder(const AnsiString& path);
AnsiString PathLeaf(const AnsiString& path);

} // namespace kym
