// CRC-32 (IEEE 802.3, polynomial 0xEDB88320) in the two register forms the system stores.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kym {

// The register after the bytes, worked in byte-reversed form: for each byte b,
// register = T[b ^ (register >> 24)] ^ (register << 8) with T the byte-reversed table, and no
// final inversion. Callers start with 0xFFFFFFFF; the result is then the standard register
// (before its final inversion) with its four bytes reversed, which is how the remote packets
// and the migration archive store it.
uint32_t BlockCrc32(uint32_t start, size_t length, const void* bytes);

// BlockCrc32 by the tables alone, never by carry-less multiplication: what a processor without
// it computes. Blocks of 64 bytes or more take the multiplication wherever Crc32Folds() holds,
// so this is how the tables' lanes are checked on such a processor.
uint32_t BlockCrc32ByTables(uint32_t start, size_t length, const void* bytes);
// Whether BlockCrc32 multiplies without carries on this processor.
bool Crc32Folds();

// The standard CRC-32 (as zlib's crc32 gives it: start with 0, and continue with the result).
uint32_t StandardCrc32(uint32_t crc, const void* bytes, size_t length);

// One step of the standard reflected CRC-32 register, without inversion.
uint32_t UpdateCrc32(uint32_t reg, uint8_t byte);

} // namespace kym
