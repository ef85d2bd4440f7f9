// Signed software updates: what a signature covers, making one with the operator's private
// key, checking one against the unit's public key (Ed25519, PEM files), and the releases a
// unit has taken, so that no older or equal release installs again at a place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/rtl/types.h"

namespace kym {

// Releases are whole numbers from 1 to kMaxUpdateRelease, chosen by the operator: each update
// of a place must carry a higher one than the last the unit took there.
constexpr uint64_t kMaxUpdateRelease = 999999999999999999ull;
// The record of the releases a unit took, one line "<release> <place>" each, in the data root;
// no peer may read, write or delete it (nor its temporary files, which begin with its name).
constexpr const char* kUpdateReleasesFile = "UpdateReleases.txt";

// A release as the operator writes it (decimal digits, 1 to kMaxUpdateRelease); false else.
bool ParseUpdateRelease(std::string_view text, uint64_t& release);

// What "<file>.sig" holds: the release and the Ed25519 signature, as three text lines
// ("kym update signature", "release N", "ed25519 <hex>"). An older signature file (the raw
// signature without a release) is no longer read: such an update is refused.
struct TUpdateSignature {
    uint64_t Release = 0;
    std::string Signature;
};
std::string FormatUpdateSignature(const TUpdateSignature& signature);
bool ParseUpdateSignature(std::string_view text, TUpdateSignature& signature);

// The bytes a signature covers: a head naming the form, the release and the target's stored
// name as the unit keeps it (".\kym", ".\libx.so"), each followed by NUL, then the file's
// bytes. A signature made for one place and release installs nothing anywhere else, and no
// other release.
std::string UpdateSignedHead(const AnsiString& storedTarget, uint64_t release);
std::string UpdateSignedMessage(const AnsiString& storedTarget, uint64_t release, const std::string& bytes);
// True when `signature` is the public key's signature of the `size` bytes at `message`.
bool VerifyUpdateMessage(const AnsiString& publicKeyFile, const unsigned char* message, size_t size,
                         const std::string& signature);

// Asked for the private key's passphrase when the key is protected by one: true with the
// passphrase, false when none can be given.
using TPassphraseSource = std::function<bool(std::string& passphrase)>;
// The signature file ("<file>.sig" text) of the bytes for that target and release, made with
// the private key; empty when it can't be made (`error` says why, never what the key holds).
// A private key that others may read or that belongs to another user is refused, as is one
// protected by a passphrase when no source of it is given or the passphrase does not open it.
std::string SignUpdateFile(const AnsiString& privateKeyFile, const AnsiString& storedTarget, uint64_t release,
                           const std::string& bytes, AnsiString& error,
                           const TPassphraseSource& passphrase = TPassphraseSource());
// Makes a new key pair: the private key readable by its owner only, the public key beside
// it for the units. False (with `error`) when a file exists already or can't be written.
bool MakeUpdateKeyPair(const AnsiString& privateKeyFile, const AnsiString& publicKeyFile, AnsiString& error);

// The unit's check of an update's bytes, the file open as `fd` (up to 4 GiB less one byte,
// mapped, not read into memory), against the text of its signature file: true only when the
// signature verifies with the public key for that target and the release it names (given in
// `release`). Nothing is recorded. Each refusal is logged with its reason.
bool VerifyUpdate(const AnsiString& publicKeyFile, int fd, const AnsiString& storedTarget,
                  const std::string& signatureFile, uint64_t& release);
// What became of a verified update's release at its place.
enum class TReleaseTaking {
    Refused,   // not higher than the one taken there, or the record can't be read (logged)
    NotStaged, // not staged, or its release could not be recorded: the record is as it was, and
               // the caller removes the update it staged
    Taken,     // staged, and the release recorded as taken there
};
// Takes a verified update's release: when it is higher than the one taken last at that place,
// `stage` puts the update in place for the next start, and only when it did (true) is the
// release recorded as taken. The record's lock is held throughout, so that two sessions can't
// both pass with releases in the wrong order, and an update that never staged leaves no
// release taken behind it.
TReleaseTaking TakeUpdateRelease(const AnsiString& storedTarget, uint64_t release, const std::function<bool()>& stage);
// The release check alone, as an update starts and before any of its bytes come: true when
// `release` is higher than the one taken last at that place (or none was taken there). Nothing
// is recorded; TakeUpdateRelease checks again at the end. Each refusal is logged with its reason.
bool UpdateReleaseIsNewer(const AnsiString& storedTarget, uint64_t release);

} // namespace kym
