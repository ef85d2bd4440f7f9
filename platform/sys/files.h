// Files and folders on native paths.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"

namespace kym {

bool FileExists(const AnsiString& path);        // a file (not a folder)
bool DirectoryExists(const AnsiString& path);
// Writes every byte to the descriptor, again after a signal; false on the first failure.
bool WriteWholeFd(int fd, std::string_view bytes);

// Creates every missing folder (0700 when ownerOnly); true when the folder exists after.
bool ForceDirectories(const AnsiString& path, bool ownerOnly = false);
bool RemoveDir(const AnsiString& path);
bool DeleteFile(const AnsiString& path);
bool RenameFile(const AnsiString& from, const AnsiString& to); // replaces an existing target
int64_t FileSize(const AnsiString& path);       // -1 when missing
// Last write time as local TDateTime; 0 when missing.
TDateTime FileDateTime(const AnsiString& path);
bool SetFileDateTime(const AnsiString& path, TDateTime modified);
// The file's age as stored records keep it: its last write time in whole seconds since
// 1970 (UTC), as an int32; -1 when missing.
int32_t FileAge(const AnsiString& path);
// Creates a new empty file, failing when it exists (O_CREAT|O_EXCL); mode 0600 when
// ownerOnly, else 0644.
bool CreateFileExclusive(const AnsiString& path, bool ownerOnly = false);
// Copies contents, permissions and access/modification times; raises EFOpenError or
// EFCreateError when a file cannot be opened or created.
void CopyFileWithTimes(const AnsiString& from, const AnsiString& to);
// Writes a file through a temporary file in the same folder and a rename.
bool WriteFileAtomic(const AnsiString& path, const AnsiString& contents, bool ownerOnly = false);
bool ReadFileToString(const AnsiString& path, AnsiString& contents);
AnsiString TempFolder(); // $TMPDIR or /tmp, with a trailing '/'

enum : int { faReadOnly = 0x01, faHidden = 0x02, faDirectory = 0x10, faArchive = 0x20, faAnyFile = 0x3F };

struct TSearchRec {
    AnsiString Name;
    int64_t Size = 0;
    int Attr = 0;
    TDateTime Time = 0;
};

// Case-insensitive mask with "*" and "?" ("*.*" matches names without a dot too).
bool MatchesMask(std::string_view name, std::string_view mask);
// Entries of a folder whose names match the mask; folders only when attr has faDirectory.
// "." and ".." are left out. Sorted by name.
std::vector<TSearchRec> FindFiles(const AnsiString& folder, std::string_view mask, int attr = faAnyFile & ~faDirectory);

} // namespace kym
