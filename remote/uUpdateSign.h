// Signed software updates: what a signature covers, making one with the operator's private
// key and checking one against the unit's public key (Ed25519, PEM files).
#pragma once

#include <string>

#include "platform/rtl/types.h"

namespace kym {

// The bytes a signature covers: the target's stored name as the unit keeps it (".\kym",
// ".\lib\libx.so"), a NUL byte, then the file's bytes. A signature made for one place
// installs nothing anywhere else.
std::string UpdateSignedMessage(const AnsiString& storedTarget, const std::string& bytes);
// True when `signature` is the update key's signature of the file's bytes for that target.
bool VerifyUpdateBytes(const AnsiString& publicKeyFile, const AnsiString& storedTarget, const std::string& bytes,
                       const std::string& signature);
// The same check over a message already laid out as `UpdateSignedMessage` lays it out (name,
// NUL, bytes), for an update too large to copy: `size` bytes from `message`.
bool VerifyUpdateMessage(const AnsiString& publicKeyFile, const unsigned char* message, size_t size,
                         const std::string& signature);
// The signature of the bytes for that target with the private key; empty when the key can't
// be read (`error` says why, never what the key holds).
std::string SignUpdateBytes(const AnsiString& privateKeyFile, const AnsiString& storedTarget,
                            const std::string& bytes, AnsiString& error);
// Makes a new key pair: the private key readable by its owner only, the public key beside
// it for the units. False (with `error`) when a file exists already or can't be written.
bool MakeUpdateKeyPair(const AnsiString& privateKeyFile, const AnsiString& publicKeyFile, AnsiString& error);

} // namespace kym
