// Stream classes beyond the basic ones: safe replacement of a file, a second handle on a
// stream, multi-volume streams, a read/write buffer, a memory stream that moves to a temporary
// file when it grows, and a line reader that detects line ends and UTF-16.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"

namespace kym {

// A new file in the system's temporary folder named from the first three characters of
// prefix; readable by its owner only. nullptr when no name could be made.
std::unique_ptr<TFileStream> CreateTempFileStream(const AnsiString& prefix, AnsiString& fileName);

// Writes a file safely: everything goes to a temporary file beside the target, which replaces
// the target in one rename when the stream is freed. The target stays intact until then, and
// for good after Discard.
class TTempFileStream : public TFileStream {
public:
    // targetFileName is a native path. Raises EOSError when no temporary file can be made in
    // the target's folder.
    explicit TTempFileStream(const AnsiString& targetFileName);
    ~TTempFileStream() override;

    void Discard();
    const AnsiString& TargetFileName() const { return FTargetFileName; }
    const AnsiString& TempFileName() const { return FileName(); }

private:
    void Commit();

    AnsiString FTargetFileName;
    bool FCommit = true;
};

// A second handle on a stream: reads, writes and seeks go to the other stream, which it does
// not own.
class TDuplicateStream : public TStream {
public:
    explicit TDuplicateStream(TStream& stream) : FStream(stream) {}
    int64_t Read(void* buffer, int64_t count) override { return FStream.Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override { return FStream.Write(buffer, count); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FStream.Seek(offset, origin); }

private:
    TStream& FStream;
};

// One logical stream over a series of volumes. When a volume runs out, OnNextStream is given
// the current volume and may replace it; it returns true when there is a next volume. While
// the stream owns its volumes it frees one that the handler replaced, and the last at the end.
class TSpanningStream : public TStream {
public:
    using TNextStreamEvent = std::function<bool(TStream*& volume)>;

    explicit TSpanningStream(TStream* firstVolume) : FStream(firstVolume) {}
    ~TSpanningStream() override;
    TSpanningStream(const TSpanningStream&) = delete;
    TSpanningStream& operator=(const TSpanningStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // The logical position is the bytes of all finished volumes plus the position within the
    // current one; seeks from the beginning cannot reach back into finished volumes.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    TStream* Stream() const { return FStream; }
    bool OwnsStream() const { return FOwnsStream; }
    void SetOwnsStream(bool owns) { FOwnsStream = owns; }
    // Bytes that reads may still deliver; -1 for no limit.
    int64_t Limit() const { return FLimit; }
    void SetLimit(int64_t limit) { FLimit = limit; }
    TNextStreamEvent OnNextStream;

protected:
    virtual bool NextVolume();

private:
    TStream* FStream;
    bool FOwnsStream = true;
    int64_t FLimit = -1;
    int64_t FBase = 0;
    int64_t FVolumeBytes = 0;
};

// A 4096-byte read and write buffer over another stream.
class TBufferedStream : public TStream {
public:
    static constexpr int32_t kBufferSize = 4096;

    TBufferedStream(TStream* stream, bool ownsStream);
    ~TBufferedStream() override;
    TBufferedStream(const TBufferedStream&) = delete;
    TBufferedStream& operator=(const TBufferedStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // Writes what is buffered (raising EWriteError "Buffered Stream Write Error" when the
    // inner stream takes less) or hands unread read-ahead back to the inner stream. Freeing
    // the stream flushes too but cannot report a failure; writers that must know call this.
    void Flush();

private:
    enum class TMode { Idle, Reading, Writing };

    void LearnPosition();
    void SetMode(TMode mode);
    void Reconcile();

    TStream* FStream;
    bool FOwnsStream;
    std::unique_ptr<uint8_t[]> FBuffer;
    int32_t FCount = 0;     // bytes in the buffer
    int32_t FIndex = 0;     // read index in the buffer
    TMode FMode = TMode::Idle;
    int64_t FPosition = 0;  // the position the caller sees
    bool FPositionKnown = false;
    bool FMoved = false;    // a seek went through to the inner stream
};

// A memory stream that moves itself into a temporary file once more than threshold bytes
// have been written. When the move fails it stays in memory for good.
class TTempStream : public TStream {
public:
    explicit TTempStream(int64_t threshold);
    ~TTempStream() override;
    TTempStream(const TTempStream&) = delete;
    TTempStream& operator=(const TTempStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override { return FStream->Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FStream->Seek(offset, origin); }

    enum TState { tsMemory = 0, tsFile = 1, tsMoveFailed = 2 };
    TState State() const { return FState; }
    const AnsiString& TempFileName() const { return FTempFileName; }

private:
    void MoveToFile();

    std::unique_ptr<TStream> FStream;
    TState FState = tsMemory;
    int64_t FWritten = 0;
    AnsiString FTempFileName;
    int64_t FThreshold;
};

// Reads lines from a stream (not owned), finding the line end (CR LF, LF or CR) from the
// text itself and, for wide reads, telling UTF-16 from 8-bit text by the first bytes.
class TTextStream {
public:
    static constexpr int32_t kChunkSize = 4096;

    explicit TTextStream(TStream& stream) : FStream(stream) {}

    // The next line of 8-bit text.
    AnsiString ReadLine();
    // The next line as UTF-16: read as UTF-16 when the text starts with the mark FF FE or
    // looks like UTF-16 without it, else the 8-bit line widened.
    std::u16string ReadLineW();
    // Reads the first chunk, when none was read yet, to tell UTF-16 text from 8-bit text.
    void DetectEncoding();
    // True when the source is exhausted and no text is left.
    bool Eof() const;
    // Goes on reading at a position of the source; the line end and encoding stay.
    void Restart(int64_t position);

    // Bytes of the source taken as lines so far.
    int64_t Consumed() const { return FConsumed; }
    const AnsiString& LineEnd() const { return FLineEnd; }
    bool Wide() const { return FWide; }

    // With a limit set, a line that grows past that many characters before its end is not
    // read on: the read gives an empty line and Overlong turns true. 0: no limit.
    size_t MaxLineLength = 0;
    bool Overlong() const { return FOverlong; }

private:
    bool ReadChunk(AnsiString& chunk);
    void FillNarrow();
    void FillWide();
    void AppendWide(const AnsiString& bytes);

    TStream& FStream;
    AnsiString FText;
    size_t FTextStart = 0;   // where the next narrow line starts in FText
    std::u16string FWideText;
    AnsiString FLineEnd = "\r\n";
    int64_t FConsumed = 0;
    bool FDetectLineEnd = true;
    bool FFirstRead = true;
    bool FWide = false;
    bool FExhausted = false;
    bool FOverlong = false;
    // UTF-16 chunks can end in the middle of a character; its first byte waits here.
    AnsiString FOddByte;
};

} // namespace kym
