/*
 * Puts file replacement, volume spanning, buffering, spill-to-disk and line reading on top of the
 * basic stream interface. The temporary-file helpers at the top serve both the file that replaces
 * its target on destruction and the memory stream that moves to disk. The buffered stream keeps
 * the caller's position apart from the inner stream's and settles the difference when the mode
 * changes or after a seek. The text reader pulls chunks into a narrow or a wide buffer, and its
 * line end and encoding, once found, hold for later reads. Several destructors do real work, such
 * as renaming, flushing or deleting, so the moment a stream is freed matters.
 */
#include "foundation/uQvStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "foundation/uDebug.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"

namespace kym {

namespace {

constexpr int kNameAttempts = 100;
constexpr uint32_t kReplaceRetryMilliseconds = 10000;
constexpr uint32_t kReplaceRetryPause = 10;

// Makes a new empty file folder + the first three characters of prefix + a random number +
// ".tmp", failing rather than reusing a name that exists. Returns the name, or empty with
// errno set.
AnsiString MakeUniqueFile(const AnsiString& folder, const AnsiString& prefix, mode_t mode)
{
    // Starts at a random value and is shared by all threads. The step added below is odd, so the
    // counter runs through all 32-bit values before one repeats.
    static std::atomic<uint32_t> counter{std::random_device{}()};
    AnsiString stem = folder;
    if (!stem.empty() && stem.back() != '/')
        stem += '/';
    stem += prefix.substr(0, 3);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        uint32_t number = counter.fetch_add(0x9E3779B9u) ^ uint32_t(::getpid());
        AnsiString name = stem + IntToHex(number, 8) + ".tmp";
        // O_EXCL makes the existence test and the creation one step, so two processes that pick
        // the same name cannot both get the file.
        int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Only a name collision is worth another number; a missing folder or a lack of rights
        // would fail the same way each time. errno stays as open() left it for the caller.
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

// "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
AnsiString FolderOf(const AnsiString& fileName)
{
    size_t slash = fileName.rfind('/');
    if (slash == AnsiString::npos)
        return ".";
    return slash == 0 ? AnsiString("/") : fileName.substr(0, slash);
}

// The temporary file has to share the target's folder because rename() cannot move a file across
// file systems. Raises the system error that MakeUniqueFile left in errno.
AnsiString MakeTempFileBeside(const AnsiString& target)
{
    // Permissions as for any new file of the user (umask applies), since it becomes the target.
    AnsiString name = MakeUniqueFile(FolderOf(target), "TMP", 0666);
    if (name.empty())
        RaiseLastOSError();
    return name;
}

// Windows-1252 to UTF-16, one character per byte.
std::u16string WidenAnsi(const AnsiString& text)
{
    std::u16string wide;
    wide.reserve(text.size());
    for (unsigned char c : text)
        wide.push_back(char16_t(AnsiCharToUnicode(c)));
    return wide;
}

// Decides the line end from pending text: CR LF, else LF, else a CR that is not the last
// character (a last CR may still be followed by LF). False while undecided.
template <class S> bool DetectLineEnd(const S& text, S& lineEnd)
{
    using C = typename S::value_type;
    // CR LF is looked for in the whole text first, because a search for LF alone would also hit
    // the second half of a pair.
    const S crlf{C('\r'), C('\n')};
    if (text.find(crlf) != S::npos) {
        lineEnd = crlf;
        return true;
    }
    if (text.find(C('\n')) != S::npos) {
        lineEnd = S(1, C('\n'));
        return true;
    }
    size_t cr = text.find(C('\r'));
    // "a\r" stays undecided, while "a\rb" settles on CR.
    if (cr != S::npos && cr + 1 < text.size()) {
        lineEnd = S(1, C('\r'));
        return true;
    }
    return false;
}

} // namespace

// --- CreateTempFileStream ------------------------------------------------------------------------

std::unique_ptr<TFileStream> CreateTempFileStream(const AnsiString& prefix, AnsiString& fileName)
{
    // The file already exists with owner-only rights when the stream opens it by name, so a failed
    // open has to remove it again. fileName ends up empty whenever nullptr is returned.
    fileName = MakeUniqueFile(TempFolder(), prefix, 0600);
    if (fileName.empty())
        return nullptr;
    try {
        return std::make_unique<TFileStream>(fileName, fmOpenReadWrite | fmShareExclusive);
    } catch (const EStreamError&) {
        ::unlink(fileName.c_str());
        fileName.clear();
        return nullptr;
    }
}

// --- TTempFileStream -----------------------------------------------------------------------------

TTempFileStream::TTempFileStream(const AnsiString& targetFileName)
    : TFileStream(MakeTempFileBeside(targetFileName), fmOpenReadWrite | fmShareExclusive),
      FTargetFileName(targetFileName)
{
}

// The base stream is destroyed after this body, so the rename or unlink happens while the stream
// object still exists. With a busy target the destructor can block for the whole retry time of
// Commit.
TTempFileStream::~TTempFileStream()
{
    if (FCommit)
        Commit();
    else
        ::unlink(FileName().c_str());
}

// Only sets the flag; the temporary file stays usable and is removed when the stream is freed.
void TTempFileStream::Discard()
{
    FCommit = false;
}

void TTempFileStream::Commit()
{
    // rename() replaces the target in one step, so readers see the old file or the new one
    // and a failure never leaves the target deleted.
    const uint32_t start = GetTickCount();
    while (!RenameFile(FileName(), FTargetFileName)) {
        // The unsigned difference stays right when the tick counter wraps: a start of 0xFFFFFFF0
        // and a present value of 0x10 give 32.
        if (GetTickCount() - start >= kReplaceRetryMilliseconds) {
            // The temporary file holds the only copy of the new contents: keep it.
            TDebug::Instance().Log("Cannot replace \"" + FTargetFileName + "\" by \"" + FileName() +
                                       "\": " + std::strerror(errno),
                                   true);
            return;
        }
        Sleep(kReplaceRetryPause);
    }
}

// --- TSpanningStream -----------------------------------------------------------------------------

TSpanningStream::~TSpanningStream()
{
    if (FOwnsStream)
        delete FStream;
}

bool TSpanningStream::NextVolume()
{
    bool more = false;
    if (OnNextStream) {
        // The handler may overwrite FStream, so the old pointer is kept to see whether it changed.
        // While this stream owns its volumes, the handler must not free the one it replaces, since
        // that happens here.
        TStream* finished = FStream;
        more = OnNextStream(FStream);
        if (FOwnsStream && FStream != finished)
            delete finished;
    }
    // Only a volume that was followed by another is finished; counting the last one into the
    // base would count its bytes twice in the position.
    if (more) {
        FBase += FVolumeBytes;
        FVolumeBytes = 0;
    }
    return more;
}

// A short read from a volume counts as its end. With 4 bytes left and 10 asked for, 4 come from
// this volume, NextVolume runs, and the other 6 are asked of the next one. The result is short
// only when there is no further volume or the limit cut the request.
int64_t TSpanningStream::Read(void* buffer, int64_t count)
{
    if (FLimit >= 0)
        count = std::min(count, FLimit);
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (FStream != nullptr && done < count) {
        int64_t n = FStream->Read(p + done, count - done);
        FVolumeBytes += n;
        done += n;
        if (done < count && !NextVolume())
            break;
    }
    // A limit of 4 turns a request for 10 into one for 4 and drops to 0 here, after which reads
    // deliver nothing. A negative limit is left untouched and so stays unlimited.
    if (FLimit >= 0)
        FLimit -= done;
    return done;
}

// Mirrors Read, with a volume that takes less than offered counted as full. The read limit plays
// no part.
int64_t TSpanningStream::Write(const void* buffer, int64_t count)
{
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (FStream != nullptr && done < count) {
        int64_t n = FStream->Write(p + done, count - done);
        FVolumeBytes += n;
        done += n;
        if (done < count && !NextVolume())
            break;
    }
    return done;
}

int64_t TSpanningStream::Seek(int64_t offset, TSeekOrigin origin)
{
    if (FStream == nullptr)
        return 0;
    // With 100 bytes in finished volumes, a seek to 130 goes to 30 in the current volume and
    // returns 130. The other origins pass through unchanged, so soEnd means the end of the current
    // volume.
    if (origin == soBeginning)
        offset -= FBase;
    return FStream->Seek(offset, origin) + FBase;
}

// --- TBufferedStream -----------------------------------------------------------------------------

TBufferedStream::TBufferedStream(TStream* stream, bool ownsStream)
    : FStream(stream), FOwnsStream(ownsStream), FBuffer(new uint8_t[kBufferSize])
{
}

// The flush must come before the delete, because it still writes to or seeks in the inner stream.
TBufferedStream::~TBufferedStream()
{
    try {
        Flush();
    } catch (const Exception&) {
        // A destructor cannot report; callers that must know flush first.
    }
    if (FOwnsStream)
        delete FStream;
}

// Runs at the first read, write or seek, so the inner stream may be positioned freely between
// construction and that call. From then on FPosition is kept up to date by this class.
void TBufferedStream::LearnPosition()
{
    if (FPositionKnown)
        return;
    FPosition = FStream->Position() - (FCount - FIndex);
    FPositionKnown = true;
}

void TBufferedStream::Flush()
{
    if (FMode == TMode::Writing) {
        int32_t done = 0;
        // The inner stream may take the data in pieces; only a write that takes nothing or fails
        // ends the loop with an error.
        while (done < FCount) {
            int64_t n = FStream->Write(FBuffer.get() + done, FCount - done);
            if (n <= 0)
                throw EWriteError("Buffered Stream Write Error");
            done += int32_t(n);
        }
    } else if (FMode == TMode::Reading && !FMoved && FIndex < FCount) {
        // Read-ahead left the inner stream beyond the caller's position. After a seek that went
        // through, FMoved is set and the inner stream already stands where the caller wants it, so
        // it is left alone.
        FStream->Seek(FPosition, soBeginning);
    }
    FCount = 0;
    FIndex = 0;
    FMode = TMode::Idle;
}

// Settles a seek that went through to the inner stream. If the buffer covers bytes 0 to 4095 and
// the inner stream now stands at 50, FIndex becomes 50 and the inner stream returns to 4096, which
// saves reading the block again. A target outside the buffer empties it.
void TBufferedStream::Reconcile()
{
    const int64_t target = FStream->Position();
    // In reading mode the buffer holds the inner stream's bytes just before its position.
    const int64_t bufferStart = FPosition - FIndex;
    if (FCount > 0 && target >= bufferStart && target < bufferStart + FCount) {
        FIndex = int32_t(target - bufferStart);
        FStream->Seek(bufferStart + FCount, soBeginning);
    } else {
        FCount = 0;
        FIndex = 0;
    }
    // Must follow the computation of bufferStart, which needs the position from before the seek.
    FPosition = target;
    FMoved = false;
}

// Flush acts on the old mode, so it runs before FMode changes. Reconcile comes last, when either
// the buffer still holds read-ahead or Flush has emptied it.
void TBufferedStream::SetMode(TMode mode)
{
    if (mode != FMode)
        Flush();
    FMode = mode;
    if (FMoved)
        Reconcile();
}

int64_t TBufferedStream::Read(void* buffer, int64_t count)
{
    LearnPosition();
    SetMode(TMode::Reading);
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        if (FIndex < FCount) {
            int32_t n = int32_t(std::min<int64_t>(count - done, FCount - FIndex));
            std::memcpy(p + done, FBuffer.get() + FIndex, size_t(n));
            FIndex += n;
            FPosition += n;
            done += n;
            continue;
        }
        // Emptying both counters keeps FPosition - FIndex equal to the buffer's start, which
        // Reconcile relies on, even after a direct read.
        FCount = 0;
        FIndex = 0;
        // Large remainders skip the buffer. With 96 bytes buffered and 10000 asked for, 96 are
        // copied and the other 9904 are read straight into the caller's memory, in a single
        // attempt that may come back short.
        if (count - done > kBufferSize) {
            int64_t n = FStream->Read(p + done, count - done);
            FPosition += n;
            done += n;
            break;
        }
        FCount = int32_t(FStream->Read(FBuffer.get(), kBufferSize));
        if (FCount <= 0) {
            FCount = 0;
            break;
        }
    }
    return done;
}

int64_t TBufferedStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    LearnPosition();
    SetMode(TMode::Writing);
    // Earlier bytes must reach the inner stream before newer ones. With 4000 buffered, a write of
    // 200 flushes the 4000 and then buffers the 200, while a write of 5000 goes out directly after
    // the flush.
    if (count + FCount >= kBufferSize) {
        Flush();
        // Flush leaves the mode Idle; without this, the bytes buffered next would not be written
        // by a later Flush.
        FMode = TMode::Writing;
    }
    int64_t accepted;
    if (count + FCount < kBufferSize) {
        std::memcpy(FBuffer.get() + FCount, buffer, size_t(count));
        FCount += int32_t(count);
        accepted = count;
    } else {
        accepted = FStream->Write(buffer, count);
    }
    FPosition += accepted;
    return accepted;
}

int64_t TBufferedStream::Seek(int64_t offset, TSeekOrigin origin)
{
    LearnPosition();
    // Going back to the known position keeps the buffer, for instance after a trip to the end to
    // learn the size.
    if (origin == soBeginning && offset == FPosition) {
        if (FMoved) {
            // Put the inner stream back where the buffer expects it.
            int64_t expected = FMode == TMode::Reading ? FPosition + FCount - FIndex : FPosition;
            FStream->Seek(expected, soBeginning);
            FMoved = false;
        }
        return FPosition;
    }
    // A mere position query neither flushes nor touches the inner stream.
    if (origin == soCurrent && offset == 0 && !FMoved)
        return FPosition;
    // Pending writes belong where the inner stream is now, so they go out before it moves.
    if (FMode == TMode::Writing)
        Flush();
    if (origin == soCurrent && !FMoved && FMode == TMode::Reading) {
        // The inner stream stands ahead of the caller by the unread read-ahead.
        offset -= FCount - FIndex;
    }
    // The buffer and FPosition stay as they were until the next read or write runs Reconcile, or a
    // seek back to FPosition clears the flag.
    FMoved = true;
    return FStream->Seek(offset, origin);
}

// --- TTempStream ---------------------------------------------------------------------------------

TTempStream::TTempStream(int64_t threshold) : FStream(std::make_unique<TMemoryStream>()), FThreshold(threshold) {}

// Only the tsFile state has a file to remove. The stream is released before its name is unlinked.
TTempStream::~TTempStream()
{
    if (FState != tsFile)
        return;
    try {
        FStream->SetSize(0);
    } catch (const Exception&) {
        // The file is deleted next anyway.
    }
    FStream.reset();
    ::unlink(FTempFileName.c_str());
}

int64_t TTempStream::Write(const void* buffer, int64_t count)
{
    // FWritten counts bytes written, not the stream's size, so overwriting counts again: with a
    // threshold of 100, two writes of 60 to the same place trigger the move. Reaching exactly 100
    // does not. The check comes first so that the new data goes to the file.
    if (FState == tsMemory && FWritten + count > FThreshold)
        MoveToFile();
    int64_t n = FStream->Write(buffer, count);
    FWritten += n;
    return n;
}

void TTempStream::MoveToFile()
{
    // The cast holds because the only caller checks for tsMemory, the state in which FStream is
    // still the memory stream made by the constructor.
    auto& memory = static_cast<TMemoryStream&>(*FStream);
    const int64_t position = memory.Position();
    AnsiString name;
    try {
        std::unique_ptr<TFileStream> file = CreateTempFileStream("TMP", name);
        if (file) {
            try {
                memory.SaveToStream(*file);
                file->SetPosition(position);
            } catch (const Exception&) {
                // Drops the half-written file, then rethrows into the outer handler, which falls
                // back to memory.
                file.reset();
                ::unlink(name.c_str());
                throw;
            }
            // The memory stream is replaced only after the copy and the positioning succeeded, so
            // a failure before this loses no data.
            FStream = std::move(file);
            FTempFileName = name;
            FState = tsFile;
            return;
        }
    } catch (const Exception&) {
        // Staying in memory is the fallback for any failure.
    }
    memory.SetPosition(position);
    // This state stops Write from trying the move again.
    FState = tsMoveFailed;
}

// --- TTextStream ---------------------------------------------------------------------------------

bool TTextStream::ReadChunk(AnsiString& chunk)
{
    chunk.resize(kChunkSize);
    int64_t n = FStream.Read(chunk.data(), kChunkSize);
    chunk.resize(size_t(std::max<int64_t>(n, 0)));
    FFirstRead = false;
    // A short chunk does not mean the end; only a read that delivers nothing does.
    if (chunk.empty())
        FExhausted = true;
    return !chunk.empty();
}

void TTextStream::FillNarrow()
{
    AnsiString chunk;
    if (ReadChunk(chunk))
        FText += chunk;
}

// Joins bytes to little-endian UTF-16 units. The chunk 41 00 42 gives "A" and keeps 42, and a next
// chunk starting with 00 completes "B".
void TTextStream::AppendWide(const AnsiString& bytes)
{
    AnsiString data = FOddByte + bytes;
    size_t pairs = data.size() / 2;
    FWideText.reserve(FWideText.size() + pairs);
    for (size_t i = 0; i < pairs; ++i)
        FWideText.push_back(char16_t(uint8_t(data[2 * i]) | (uint16_t(uint8_t(data[2 * i + 1])) << 8)));
    FOddByte = data.size() % 2 != 0 ? data.substr(data.size() - 1) : AnsiString();
}

void TTextStream::FillWide()
{
    // ReadChunk clears FFirstRead, so its value has to be saved before the call.
    const bool first = FFirstRead;
    AnsiString chunk;
    if (!ReadChunk(chunk))
        return;
    if (first) {
        const auto b0 = uint8_t(chunk[0]);
        const auto b1 = chunk.size() >= 2 ? uint8_t(chunk[1]) : uint8_t(0xFF);
        if (chunk.size() >= 2 && b0 == 0xFF && b1 == 0xFE) {
            FWide = true;
            chunk.erase(0, 2);
            // The mark belongs to no line but does take up source bytes, so it is counted here to
            // keep Consumed a true offset.
            FConsumed += 2;
        } else if (chunk.size() >= 2 && b0 != 0 && b1 == 0) {
            FWide = true;
        }
    }
    if (FWide)
        AppendWide(chunk);
    else
        FText += chunk;
}

AnsiString TTextStream::ReadLine()
{
    for (;;) {
        if (FDetectLineEnd && DetectLineEnd(FText, FLineEnd))
            FDetectLineEnd = false;
        if (!FDetectLineEnd) {
            // Lines are taken from FTextStart on; the text before it is dropped only when
            // more is read, so that taking a line never moves the rest of the buffer.
            const size_t end = FText.find(FLineEnd, FTextStart);
            // An overlong line is not consumed: the text and FConsumed stay as they are, so
            // further calls stop here again until Restart or a larger limit.
            if (end != AnsiString::npos && MaxLineLength && end - FTextStart > MaxLineLength) {
                FOverlong = true;
                return AnsiString();
            }
            if (end != AnsiString::npos) {
                AnsiString line = FText.substr(FTextStart, end - FTextStart);
                FConsumed += int64_t(end + FLineEnd.size() - FTextStart);
                FTextStart = end + FLineEnd.size();
                return line;
            }
        }
        // Stops a line whose end has not been found from filling memory without bound.
        if (MaxLineLength && FText.size() - FTextStart > MaxLineLength) {
            FOverlong = true;
            return AnsiString();
        }
        if (FExhausted) {
            AnsiString line = FText.substr(FTextStart);
            FText.clear();
            FTextStart = 0;
            FConsumed += int64_t(line.size());
            // At the end of the source no LF can follow any more, so a last CR that was left
            // undecided is now the line end. It was already counted in FConsumed.
            if (FDetectLineEnd && !line.empty() && line.back() == '\r') {
                FLineEnd = "\r";
                FDetectLineEnd = false;
                line.pop_back();
            }
            return line;
        }
        FText.erase(0, FTextStart);
        FTextStart = 0;
        FillNarrow();
    }
}

// A chunk that proves to be 8-bit goes to FText, where ReadLine finds it, so nothing is lost. Once
// ReadLine has read a chunk, the text stays 8-bit.
void TTextStream::DetectEncoding()
{
    if (FFirstRead)
        FillWide();
}

// Follows the same steps as ReadLine on FWideText, but removes each line from the front of the
// buffer instead of moving a start index. MaxLineLength counts UTF-16 units here.
std::u16string TTextStream::ReadLineW()
{
    DetectEncoding();
    if (!FWide)
        return WidenAnsi(ReadLine());
    std::u16string lineEnd = WidenAnsi(FLineEnd);
    for (;;) {
        if (FDetectLineEnd && DetectLineEnd(FWideText, lineEnd)) {
            FDetectLineEnd = false;
            // The line end is kept in narrow form for LineEnd(); CR and LF fit into one byte, so
            // nothing is cut off.
            FLineEnd.assign(lineEnd.begin(), lineEnd.end());
        }
        if (!FDetectLineEnd) {
            size_t end = FWideText.find(lineEnd);
            if (end != std::u16string::npos && MaxLineLength && end > MaxLineLength) {
                FOverlong = true;
                return std::u16string();
            }
            if (end != std::u16string::npos) {
                std::u16string line = FWideText.substr(0, end);
                FWideText.erase(0, end + lineEnd.size());
                FConsumed += int64_t(end + lineEnd.size()) * 2;
                return line;
            }
        }
        if (MaxLineLength && FWideText.size() > MaxLineLength) {
            FOverlong = true;
            return std::u16string();
        }
        if (FExhausted) {
            // An odd byte left at the very end cannot form a character and is dropped.
            std::u16string line = std::move(FWideText);
            // A moved-from string has no specified content, and Eof needs this one to be empty.
            FWideText.clear();
            FOddByte.clear();
            FConsumed += int64_t(line.size()) * 2;
            if (FDetectLineEnd && !line.empty() && line.back() == u'\r') {
                FLineEnd = "\r";
                FDetectLineEnd = false;
                line.pop_back();
            }
            return line;
        }
        FillWide();
    }
}

bool TTextStream::Eof() const
{
    return FExhausted && FText.size() == FTextStart && FWideText.empty();
}

// Buffered text belongs to the old place and is dropped. FConsumed takes the new position, so it
// goes on as an offset in the source. In UTF-16 text the position must be the first byte of a
// character, or the bytes pair up wrongly.
void TTextStream::Restart(int64_t position)
{
    FStream.Seek(position, soBeginning);
    FConsumed = position;
    FExhausted = false;
    FOverlong = false;
    FText.clear();
    FTextStart = 0;
    FWideText.clear();
    FOddByte.clear();
}

} // namespace kym
