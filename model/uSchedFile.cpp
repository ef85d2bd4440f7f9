/*
 * Turns a stream of tagged chunks into a linked chain of TSched entries, and writes such a chain
 * back in three layouts. ReadSchedule looks at the first word and hands the stream either to
 * TScheduleReader or to ReadOldSchedule; both append to a TReadChain that lives outside the try
 * block, so entries read before a failure survive it. Packages are rebuilt by recursion:
 * ReadChunks calls Place, which calls ReadChunks again for the inner level, and the flag FEnded
 * stops the levels together. The writers share WriteEntry and differ in where the file names go
 * relative to the entries.
 */
#include "model/uSchedFile.h"

#include <zlib.h>

#include <bit>
#include <memory>

#include "foundation/dutils_paths.h"
#include "foundation/uDebug.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"

namespace kym {

static_assert(std::endian::native == std::endian::little, "schedule files are little-endian");

TScheduleReadErrorHandler OnScheduleReadError;

namespace {

constexpr int32_t kOldVersionMask = 0xFFFF;
// Kind word plus the entry record.
constexpr int32_t kMaxInflatedSize = kMaxSchedEntrySize + 4;

[[noreturn]] void RaiseDamaged(const AnsiString& what)
{
    throw EReadError("Schedule file is damaged: " + what);
}

int32_t ReadFrameWord(TStream& stream, const char* what)
{
    int32_t value = 0;
    if (stream.Read(&value, sizeof(value)) != sizeof(value))
        RaiseDamaged(Format("it ends where a %s was expected", what));
    return value;
}

// A chunk's count of bytes that follow: within what remains and within reason.
void CheckChunkBytes(TStream& stream, int64_t count, int32_t limit, const char* what)
{
    const int64_t remaining = stream.Remaining();
    // Callers subtract the size words in 64 bits first, so a stored option size of 2 arrives here
    // as -2 and is refused.
    if (count < 0 || count > remaining)
        RaiseDamaged(Format("a %s of %lld bytes does not fit the %lld bytes that remain", what,
                            static_cast<long long>(count), static_cast<long long>(remaining)));
    if (count > limit)
        RaiseDamaged(Format("a %s of %lld bytes is larger than any schedule holds", what,
                            static_cast<long long>(count)));
}

std::vector<uint8_t> ReadChunkBytes(TStream& stream, int64_t count, const char* what)
{
    // Checked before the vector is allocated, so a false size cannot claim a huge buffer.
    CheckChunkBytes(stream, count, kMaxScheduleChunkSize, what);
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (count > 0)
        stream.ReadBuffer(bytes.data(), count);
    return bytes;
}

// The first `size` bytes that the zlib data inflates to (fewer when it holds fewer).
void Inflate(const std::vector<uint8_t>& packed, int32_t size, TMemoryStream& out)
{
    out.SetSize(size);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw EOutOfResources("Not enough memory to inflate a schedule entry");
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = uInt(packed.size());
    z.next_out = out.Memory();
    z.avail_out = uInt(size);
    int result = Z_OK;
    // Ends when the output is full or the zlib data is used up. Input that runs out early makes
    // inflate return Z_BUF_ERROR, which counts as damage. A size of 0 skips the loop and leaves
    // the output empty.
    while (z.avail_out > 0 && result != Z_STREAM_END) {
        result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            inflateEnd(&z);
            RaiseDamaged("a compressed entry does not inflate");
        }
    }
    const int64_t produced = int64_t(size) - int64_t(z.avail_out);
    inflateEnd(&z);
    out.SetSize(produced);
    out.SetPosition(0);
}

void WriteHeader(TStream& stream)
{
    stream.WriteValue<uint32_t>(kScheduleSignature);
    // Here a local folder is its own network form.
    const AnsiString root = ExpandDataPath(".\\");
    if (!root.empty())
        WriteScheduleTextChunk(stream, sckDataRoot, root);
}

// The collected names in case-insensitive order, each once (the first collected wins).
void WriteFileChunks(TStream& stream, const TStringList& files)
{
    for (int i : FileListOrder(files))
        if (!files[i].empty())
            WriteScheduleTextChunk(stream, IsWildcardFile(files, i) ? sckWildcardFile : sckFile, files[i]);
}

void WriteEntry(TStream& stream, TSched& entry, bool withFiles)
{
    stream.WriteValue<int32_t>(sckEntry);
    entry.WriteToStream(stream, withFiles);
}

// The entries read by one level of the chunk reader, linked in file order.
struct TReadChain {
    // Plain links without ownership: letting a chain go out of scope frees nothing, and a null
    // Head means it is empty.
    TSched* Head = nullptr;
    TSched* Tail = nullptr;

    void Append(TSched* entry)
    {
        entry->Next = nullptr;
        entry->Prev = Tail;
        if (Tail)
            Tail->Next = entry;
        else
            Head = entry;
        Tail = entry;
    }
};

class TScheduleReader {
public:
    TScheduleReader(TStream& stream, bool flat, TStringList* options)
        : FStream(stream), FFlat(flat), FOptions(options)
    {
    }

    // Reads chunks into the chain until the end chunk, a package end or a damaged chunk.
    // Top level: the chain owns its entries. Inside a package the collect list (the
    // package's Contents) owns them and the chain only links them.
    void ReadChunks(TReadChain& chain, TSchedList* collect, int depth)
    {
        // One per call, so a package level gets its own marker in front of its first compressed
        // entry.
        bool systemMarkerPlaced = false;
        while (!FEnded) {
            const int32_t kind = ReadFrameWord(FStream, "chunk kind");
            switch (kind) {
            case sckEnd:
                FEnded = true;
                return;
            case sckEntry: {
                // Held here until Place, so an entry whose record fails to read is freed and does
                // not join the chain.
                auto entry = std::make_unique<TSched>();
                entry->ReadFromStream(FStream);
                if (!Place(chain, collect, std::move(entry), depth))
                    return;
                break;
            }
            case sckCompressed:
                if (!ReadCompressed(chain, collect, depth, systemMarkerPlaced))
                    return;
                break;
            case sckOption:
                ReadOption();
                break;
            default:
                SkipChunk();
                break;
            }
        }
    }

private:
    // Returns whether reading goes on.
    bool Place(TReadChain& chain, TSchedList* collect, std::unique_ptr<TSched> entry, int depth)
    {
        // The start marker itself is dropped, and what follows goes into the Contents of the last
        // entry of this level. The sequence A, start, B, C, end, D gives the chain A, D, with B
        // and C inside A.
        if (!FFlat && entry->Mode == smPackageStart) {
            entry.reset();
            // A start with nothing before it has no entry to hold its contents, so an empty
            // package entry is made.
            if (!chain.Head)
                AddToChain(chain, collect, std::make_unique<TSched>())->Mode = smPackage;
            // The top level is depth 0. The limit also bounds the recursion, and hence the stack.
            if (depth + 1 > kMaxPackageDepth)
                RaiseDamaged(Format("packages are nested deeper than %d levels", kMaxPackageDepth));
            TReadChain inner;
            ReadChunks(inner, &chain.Tail->Contents, depth + 1);
            // The inner call returns on a package end with FEnded still false, and this level goes
            // on; after an end chunk FEnded is true and the levels unwind.
            return !FEnded;
        }
        if (!FFlat && entry->Mode == smPackageEnd)
            return false;
        AddToChain(chain, collect, std::move(entry));
        return true;
    }

    TSched* AddToChain(TReadChain& chain, TSchedList* collect, std::unique_ptr<TSched> entry)
    {
        TSched* raw = entry.release();
        chain.Append(raw);
        if (collect)
            collect->Add(raw);
        return raw;
    }

    bool ReadCompressed(TReadChain& chain, TSchedList* collect, int depth, bool& systemMarkerPlaced)
    {
        // The compressed size counts both size words: 108 means 100 bytes of zlib data.
        const int32_t packedSize = ReadFrameWord(FStream, "compressed size");
        const int32_t size = ReadFrameWord(FStream, "inflated size");
        if (packedSize < 8)
            RaiseDamaged(Format("a compressed chunk gives the size %d", packedSize));
        if (size < 0 || size > kMaxInflatedSize)
            RaiseDamaged(Format("a compressed entry claims %d bytes", size));
        const std::vector<uint8_t> packed = ReadChunkBytes(FStream, int64_t(packedSize) - 8, "compressed entry");
        TMemoryStream inflated;
        Inflate(packed, size, inflated);
        const int32_t innerKind = ReadFrameWord(inflated, "compressed chunk kind");
        if (innerKind == sckEnd) {
            FEnded = true;
            return false;
        }
        if (innerKind != sckEntry)
            return true;
        if (!systemMarkerPlaced) {
            systemMarkerPlaced = true;
            auto marker = std::make_unique<TSched>();
            marker->Mode = smSystemSchedule;
            Place(chain, collect, std::move(marker), depth);
        }
        auto entry = std::make_unique<TSched>();
        entry->ReadFromStream(inflated);
        return Place(chain, collect, std::move(entry), depth);
    }

    void ReadOption()
    {
        const int32_t size = ReadFrameWord(FStream, "option size");
        // Taking the whole chunk first leaves the stream at the next one, even if the option is
        // then ignored. The size counts its own word, hence the 4.
        const std::vector<uint8_t> bytes = ReadChunkBytes(FStream, int64_t(size) - 4, "schedule option");
        TMemoryStream chunk;
        chunk.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        chunk.SetPosition(0);
        const int32_t which = ReadFrameWord(chunk, "option word");
        const int32_t length = ReadFrameWord(chunk, "option length");
        if (length < 0 || length > chunk.Remaining())
            RaiseDamaged(Format("an option text of %d bytes does not fit its chunk", length));
        if (which != 0 || !FOptions)
            return;
        FOptions->Add(AnsiString(reinterpret_cast<const char*>(bytes.data() + 8), size_t(length)));
    }

    void SkipChunk()
    {
        const int32_t size = ReadFrameWord(FStream, "chunk size");
        // The size counts itself, so less than 4 gives no way to find the next chunk; reading
        // stops without an error and what was read stays.
        if (size < 4) {
            FEnded = true;
            return;
        }
        CheckChunkBytes(FStream, int64_t(size) - 4, kMaxScheduleChunkSize, "chunk");
        FStream.Seek(int64_t(size) - 4, soCurrent);
    }

    TStream& FStream;
    bool FFlat;
    TStringList* FOptions;
    bool FEnded = false; // the end chunk was met, at whatever package level
};

void ReadOldSchedule(TStream& stream, int32_t version, TReadChain& chain)
{
    // Old files have no end mark, so the loop runs to the end of the stream and relies on
    // ReadOldRecord to advance or throw.
    while (stream.Position() < stream.Size()) {
        auto entry = std::make_unique<TSched>();
        // One old record can yield two entries; the returned one is linked in front of the
        // record's own.
        if (std::unique_ptr<TSched> timeLoop = entry->ReadOldRecord(stream, version))
            chain.Append(timeLoop.release());
        chain.Append(entry.release());
    }
}

void ReportReadError(TStream& stream, AnsiString message)
{
    if (const auto* file = dynamic_cast<const TFileStream*>(&stream))
        message += " (" + file->FileName() + ")";
    if (OnScheduleReadError)
        OnScheduleReadError(message);
    else
        Debug->Log("Exception: " + message, true);
}

} // namespace

TSchedChain ReadSchedule(TStream& stream, bool flat, TStringList* options, TForeignStream foreign)
{
    TReadChain chain;
    try {
        const auto signature = uint32_t(ReadFrameWord(stream, "schedule signature"));
        if (signature == kScheduleSignature) {
            TScheduleReader(stream, flat, options).ReadChunks(chain, nullptr, 0);
        } else if (IsOldScheduleVersion(int32_t(signature & kOldVersionMask))) {
            // Gives back the two bytes that are not the version. The word 0x12340003 would yield
            // version 3, and the bytes 0x34 0x12 would be read again as the start of the first
            // record.
            stream.Seek(-2, soCurrent);
            ReadOldSchedule(stream, int32_t(signature & kOldVersionMask), chain);
        } else if (foreign == TForeignStream::Report) {
            RaiseDamaged(Format("it begins with 0x%.8X, which is not a schedule's signature", signature));
        }
    } catch (const std::exception& e) {
        // Failures of the zlib setup, the stream and the entries end here; the chain holds the
        // entries completed so far.
        ReportReadError(stream, e.what());
    }
    return TSchedChain(chain.Head);
}

void WriteSchedule(TStream& stream, TSched* head)
{
    WriteHeader(stream);
    TStringList files;
    // Files come before the entries, so the chain is walked twice. Entries of mode smNone are not
    // written, yet AddFiles is still called on them.
    for (TSched* entry = head; entry; entry = entry->Next)
        entry->AddFiles(files, true);
    WriteFileChunks(stream, files);
    for (TSched* entry = head; entry; entry = entry->Next)
        if (entry->Mode != smNone)
            WriteEntry(stream, *entry, false);
    stream.WriteValue<int32_t>(sckEnd);
}

void WriteScheduleWithOptions(TStream& stream, TSched* head, const TStringList& options)
{
    WriteHeader(stream);
    for (int i = 0; i < options.Count(); ++i) {
        const AnsiString& text = options[i];
        stream.WriteValue<int32_t>(sckOption);
        // The size covers three words and the text: 5 characters give 17, of which ReadOption
        // finds 13 after the size word.
        stream.WriteValue<int32_t>(int32_t(text.size() + 12));
        stream.WriteValue<int32_t>(0);
        stream.WriteValue<int32_t>(int32_t(text.size()));
        stream.WriteBuffer(text.data(), int64_t(text.size()));
    }
    TStringList files;
    for (TSched* entry = head; entry; entry = entry->Next) {
        WriteEntry(stream, *entry, false);
        entry->AddFiles(files, true);
    }
    WriteFileChunks(stream, files);
    stream.WriteValue<int32_t>(sckEnd);
}

void WriteScheduleSelection(TStream& stream, const std::vector<TSched*>& entries)
{
    stream.WriteValue<uint32_t>(kScheduleSignature);
    // Takes the entries from the vector and not through Next, so a selection need not be adjacent
    // in its chain.
    for (TSched* entry : entries)
        WriteEntry(stream, *entry, true);
    stream.WriteValue<int32_t>(sckEnd);
}

} // namespace kym
