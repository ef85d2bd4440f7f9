// File transfer of the packet engines, both ways: what a file a peer names may be opened as,
// the room a received file needs, the spools of compressed sends and the inflating of a
// compressed file as its blocks come. The engine's own transfer routines (TPacketEngine's
// file start, data, file end, gets, sends, deletes and listings) are in uRemoteTransfers.cpp.
//
// A file a peer names is opened beneath the folder its name is confined to (the data root or
// a drive letter's folder), walked from that folder's descriptor without following a link
// (OpenBeneath): what was checked is what is read, written, listed or deleted, whatever is
// swapped in after the check.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

// Removes the "~rx*.tmp" spools that transfers cut off (a killed program) left under the data
// root; once per process, before a unit first answers.
void RemoveStaleSpools();

// The folder a peer's name for this native path is confined to: the drive letter's folder for
// "X:\..." names, else the data root; empty for a path outside both (the unit's own files).
AnsiString PeerRootOf(const AnsiString& nativePath);

// A new file "<prefix><8 hex digits><extension>" in the folder open as `folder` (never
// through a link), opened for reading and writing; its name in `leaf`. Null when none could
// be made.
FILE* CreateUniqueAt(int folder, const char* prefix, const char* extension, std::string& leaf);

// Letting go of large files without a wait on the calling thread (the main-thread engine's is
// the display's): the file system frees a file's blocks when its last name and its last open
// handle are gone, a quarter of a second for 1 GiB. The name goes at once; the handle kept
// open meanwhile is closed on a thread of its own, where the blocks are freed.
// Closes the file (or descriptor) on a thread of its own.
void CloseAside(FILE* file);
void CloseAside(int fd);
// unlinkat(folder, leaf, 0), the blocks of the file it named freed aside.
int UnlinkAside(int folder, const char* leaf);
// renameat within the folder, the blocks of a file the rename replaces freed aside.
int RenameAside(int folder, const char* from, const char* to);

// A received file's hold on the room of its disk, given back when it is freed: the bytes its
// start announced (times its copies) that are not on the disk yet. Safe on any thread.
class TDiskClaim {
public:
    ~TDiskClaim();
    TDiskClaim(const TDiskClaim&) = delete;
    TDiskClaim& operator=(const TDiskClaim&) = delete;
    // `bytes` of the file are on the disk now (its descriptor's offset).
    void Written(int64_t bytes) { FWritten = bytes; }
    // What the claim still holds.
    int64_t Left() const { return std::max<int64_t>(0, FBytes - FWritten.load()); }
    uint64_t Disk() const { return FDisk; }

private:
    friend class TTransferRules;
    TDiskClaim(uint64_t disk, int64_t bytes) : FDisk(disk), FBytes(bytes) {}
    const uint64_t FDisk;
    const int64_t FBytes;
    std::atomic<int64_t> FWritten{0};
};

// The unit's rules for transfers, shared by every session of both engines. Read from the ini
// file ([Remote] SpoolLimitMB, FreeSpaceReserveMB) on first use and by Reset().
//
// The reserve holds whatever the sessions do together: a file is taken only when the free space
// less the reserve holds it beside what the files taken before still have to write on the same
// disk, and a compressed send's spool grows only while it leaves that much free (spools lie on
// the disk already, so the free space counts them).
class TTransferRules {
public:
    static constexpr int64_t kDefaultSpoolLimitMB = 2048;
    static constexpr int64_t kDefaultReserveMB = 64;

    // Bytes the compressed copies of files being sent may hold at once, for the whole unit;
    // a send that finds no more room goes uncompressed.
    int64_t SpoolLimit = kDefaultSpoolLimitMB << 20;
    // Bytes a received file must leave free on its disk.
    int64_t FreeReserve = kDefaultReserveMB << 20;
    // The free bytes of the disk holding `folder` (-1: unknown); tests replace it.
    std::function<int64_t(const AnsiString& folder)> FreeSpace;

    // Room for a file of `size` bytes, written `copies` times over, on the disk of `folder`:
    // a claim while the free space less the reserve and less what the other claims on that
    // disk still hold takes it, else null. An unknown free space is taken as room.
    std::unique_ptr<TDiskClaim> Claim(const AnsiString& folder, uint64_t size, int copies = 1);
    // What the claims on the disk of `folder` still hold.
    int64_t Claimed(const AnsiString& folder);
    // Whether `bytes` more may be written on the disk of `folder` (a spool growing): the free
    // space less them keeps the reserve and what the claims on that disk still hold.
    bool DiskHolds(const AnsiString& folder, int64_t bytes);
    // Spool bytes: taken while a compressed copy grows (false: no room left), given back when
    // it is closed.
    bool TakeSpool(int64_t bytes);
    void GiveSpool(int64_t bytes);
    int64_t SpoolInUse() const { return FSpoolInUse; }
    // The settings read again, the spool count cleared and the free-space query restored.
    void Reset();

private:
    friend class TDiskClaim;
    int64_t FreeOf(const AnsiString& folder) const;
    int64_t ClaimedOn(uint64_t disk) const;
    void Release(const TDiskClaim* claim);
    std::atomic<int64_t> FSpoolInUse{0};
    std::mutex FLock;
    std::vector<const TDiskClaim*> FClaims;
};
TTransferRules& TransferRules();

// The data root's folder of the spools of compressed sends ("Spool/" under the data root).
AnsiString SpoolFolder();

// The compressed copy of a file being sent: an unnamed file in the spool folder, rewound,
// holding its bytes of the unit's spool room until it is closed.
class TPackedSpool {
public:
    TPackedSpool(FILE* file, int64_t size) : FFile(file), FSize(size) {}
    ~TPackedSpool();
    TPackedSpool(const TPackedSpool&) = delete;
    TPackedSpool& operator=(const TPackedSpool&) = delete;
    FILE* File() const { return FFile; }
    int64_t Size() const { return FSize; }
    // Takes `bytes` more of the unit's spool room for the file, on its disk too.
    enum TGrowth { grTaken, grSpoolBound, grDiskReserve };
    TGrowth Grow(int64_t bytes);

private:
    FILE* FFile;
    int64_t FSize;
};

// Deflates `size` bytes of `in` (from its start) into a spool, in slices of 64 KiB. Null when
// the bytes would not go shorter that way (the caller sends them as they are): found out once
// a megabyte has gone in without shrinking, or at the end; when the spool can't be written or
// the unit's spool room runs out; or when `stop` is set. Safe on any thread.
std::unique_ptr<TPackedSpool> CompressToSpool(FILE* in, uint64_t size, const std::atomic<bool>& stop);

// A compressed file inflated as its blocks arrive, into the file being received: each block
// costs no more than its own bytes' worth, whatever the file's size, and memory stays the
// same. A stream that goes wrong is only marked: the file fails at its end.
class TInflater {
public:
    TInflater();
    ~TInflater();
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // Inflates one block's bytes into `out`, up to `expected` bytes in all; false only when
    // `out` can't be written. Bytes after the stream's end are ignored.
    bool Take(std::string_view data, FILE* out, uint64_t expected);
    // Marks the stream as not inflating to the file (a second notice, plain bytes first).
    void Break() { FBroken = true; }
    // From any thread: a Take in progress ends at its next slice, the stream broken (the file
    // is being dropped).
    void Stop() { FStop = true; }
    // The whole stream came and gave exactly `size` bytes.
    bool Complete(uint64_t size) const { return FEnded && !FBroken && FOut == size; }

private:
    struct TStream;
    std::unique_ptr<TStream> FStream;
    uint64_t FOut = 0;
    bool FEnded = false;
    bool FBroken = false;
    std::atomic<bool> FStop{false};
};

} // namespace kym
