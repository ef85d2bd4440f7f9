/*
 * Publishes a schedule of picture pages as HTML tables, with pictures and files, to an FTP server,
 * an HTTP server or a folder. PostSchedule reads the settings text and writes the index into a
 * temporary file, and PostEntries fills it, going down into sub-schedules and packages through
 * PostSubPage, which builds a page of its own for each. PostPage sends one page with the files it
 * names and adds a cell to the table being built, and TransferFile picks the transport from the
 * target's scheme. The sorted list called posted is shared by the whole run, so that nothing
 * recorded there is sent twice. Each HTML page goes out after the entries it links to.
 */
#include "net/uInternetPost.h"

#include <algorithm>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase64.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uQvStreams.h"
#include "foundation/uViewerClassId.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uPagePreview.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "net/uInternetConnection.h"
#include "net/uInternetControls.h"
#include "net/uInternetSession.h"
#include "net/uURL.h"
#include "platform/gfx/jpegimage.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"

namespace kym {

// Used by PostSchedule when the settings give no ACTIVEX value. The version after the # also
// stands in ControlCodebase, so the two have to change together.
const char* const kDefaultControlCodebase = "http://www.halvane.com/cab/MVQView.cab#version=1,1,1,0";

namespace {

// Kind of a page's title string and of its next-page link.
constexpr int32_t kTitleChunk = -2;
// PostEntries follows this link from page to page; an empty string or "*" ends the chain.
constexpr int32_t kNextPageChunk = 14;

AnsiString Line(const AnsiString& s) { return s + "\r\n"; }

void Write(TStream& stream, const AnsiString& text) { stream.WriteBuffer(text.data(), int64_t(text.size())); }

// A link or image address: the URL escapes, and nothing that could end the attribute.
AnsiString LinkValue(const AnsiString& s)
{
    AnsiString out;
    for (char c : EscapeURLPath(s)) {
        switch (c) {
        case '"': out += "%22"; break;
        case '<': out += "%3C"; break;
        case '>': out += "%3E"; break;
        default: out += c;
        }
    }
    return out;
}

// An attribute value in double quotes.
AnsiString AttrValue(const AnsiString& s)
{
    AnsiString out;
    for (char c : s) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// A URL with its password shown as "***".
AnsiString MaskedURL(const AnsiString& url)
{
    const size_t scheme = url.find("://");
    if (scheme == AnsiString::npos)
        return url;
    const size_t slash = url.find('/', scheme + 3);
    const size_t at = url.rfind('@', slash == AnsiString::npos ? AnsiString::npos : slash);
    if (at == AnsiString::npos || at < scheme)
        return url;
    const size_t colon = url.find(':', scheme + 3);
    if (colon == AnsiString::npos || colon > at)
        return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

AnsiString ChangeExt(const AnsiString& name, const char* ext) { return ChangeFileExt(name, ext); }

// folder of w + prefix + file name of w with the extension.
AnsiString Prefixed(const AnsiString& w, const char* prefix, const char* ext)
{
    // The prefix belongs to the file name and not to the folder: "pics\dog.mvq" with "thn_" and
    // ".jpg" gives "pics\thn_dog.jpg". A name without a backslash takes the prefix at its start.
    const size_t slash = w.rfind('\\');
    const AnsiString folder = slash == AnsiString::npos ? AnsiString() : w.substr(0, slash + 1);
    const AnsiString file = slash == AnsiString::npos ? w : w.substr(slash + 1);
    return folder + prefix + ChangeFileExt(file, ext);
}

// Makes the key under which files and schedules are recorded as posted. Callers pass the expanded
// path, so two spellings of one file that differ only in case or in being relative share a key.
AnsiString UpperPath(const AnsiString& nativePath) { return AnsiUpperCase(nativePath); }

// Find searches by halves and so needs a sorted list; PostSchedule turns sorting on before the
// first key goes in.
bool InPosted(TStringList& posted, const AnsiString& key)
{
    int index;
    return posted.Find(key, index);
}

} // namespace

// Reads back what PostSettingsText writes, so the key names and the Base64 form of the password
// must stay the same in both. A FLAGS value that is missing or not a number selects pfJPEGOnly.
TPostSettings ParsePostSettings(const AnsiString& text)
{
    TPostSettings s;
    s.Root = GetKeyValue(text, "ROOT");
    s.Web = GetKeyValue(text, "WEB");
    s.Sched = GetKeyValue(text, "SCHED");
    s.ActiveX = GetKeyValue(text, "ACTIVEX");
    s.Flags = StrToIntDef(GetKeyValue(text, "FLAGS"), pfJPEGOnly);
    s.User = GetKeyValue(text, "USER");
    s.Password = Base64Decode(GetKeyValue(text, "PASSWORD"));
    s.Account = GetKeyValue(text, "ACCOUNT");
    return s;
}

AnsiString PostSettingsText(const TPostSettings& s)
{
    return "ROOT=" + QuoteValue(s.Root) + " WEB=" + QuoteValue(s.Web) + " SCHED=" + QuoteValue(s.Sched) +
           " ACTIVEX=" + QuoteValue(s.ActiveX) + " FLAGS=" + IntToStr(s.Flags) + " USER=" + QuoteValue(s.User) +
           " PASSWORD=" + QuoteValue(Base64Encode(s.Password)) + " ACCOUNT=" + QuoteValue(s.Account);
}

// The file name must match the one under which PostSchedule uploads the control. The #version part
// lets the browser fetch the cab only when the installed control is older.
AnsiString ControlCodebase(const AnsiString& web)
{
    return IncludeURLDelimiter(web) + "MVQView.cab#version=1,1,1,0";
}

// Turns a local name into the lower-case relative name used on the server, or returns an empty
// string to refuse it; callers must test for that. "C:\Pics\Dog.mvq" becomes "dog.mvq", while
// "pics\Dog.mvq" keeps its folder and becomes "pics\dog.mvq".
AnsiString WebName(const AnsiString& name)
{
    AnsiString w = name;
    // A network or drive path has no meaning below the target root, so only its file name is kept.
    if (w.compare(0, 2, "\\\\") == 0 || w.find(':') != AnsiString::npos)
        w = ExtractFileName(w);
    if (w.compare(0, 2, ".\\") == 0)
        w = w.substr(2);
    w = AnsiLowerCase(w);
    if (w.empty() || w[0] == '\\' || w[0] == '/')
        return AnsiString();
    size_t start = 0;
    // Checks each part between separators, of either kind. Only a part that is exactly ".." is
    // refused, as it would climb out of the target root: "a\..\b" fails and "a..b\c" passes. With
    // a trailing separator start equals the size, which compare still accepts as an empty part.
    while (start <= w.size()) {
        size_t end = w.find_first_of("\\/", start);
        if (end == AnsiString::npos)
            end = w.size();
        if (w.compare(start, end - start, "..") == 0 && end - start == 2)
            return AnsiString();
        start = end + 1;
    }
    for (unsigned char c : w)
        if (c < 32)
            return AnsiString();
    return w;
}

TPostSession::TPostSession() = default;

TPostSession::~TPostSession()
{
    // An exception that left a destructor would end the program, so errors while closing are
    // dropped.
    try {
        CloseClients();
    } catch (...) {
    }
}

void TPostSession::Log(const AnsiString& text)
{
    if (OnLog)
        OnLog(text);
}

void TPostSession::DebugLine(TObject*, const AnsiString& text)
{
    // The clients show passwords as "***" themselves; URLs with one are masked here.
    Log(MaskedURL(text));
}

// A client exists only once a transfer has needed its scheme, hence the tests. The objects are
// closed here but not freed.
void TPostSession::CloseClients()
{
    if (FFTP)
        FFTP->Close();
    if (FHTTP)
        FHTTP->Close();
}

AnsiString TPostSession::Target(const AnsiString& webName) const
{
    const AnsiString root = IncludeURLDelimiter(Settings.Root);
    const bool url = root.find("://") != AnsiString::npos;
    // Server names use slashes; a folder keeps the name's backslashes.
    AnsiString name = webName;
    // For a URL, or a root that ends in a slash, "pics\dog.jpg" is joined as "pics/dog.jpg".
    if (url || root.back() == '/')
        std::replace(name.begin(), name.end(), '\\', '/');
    return root + name;
}

// Sends the whole of source to one target. Failures end in the log and are not passed on, so one
// bad file does not stop the run, and callers cannot tell that a transfer failed.
void TPostSession::TransferFile(TStream& source, const AnsiString& target)
{
    Log("Transferring into: " + MaskedURL(target));
    try {
        // Callers hand over streams they have just written, which stand at their end; without the
        // rewind nothing would be sent.
        source.Seek(0, soBeginning);
        const AnsiString scheme = ExtractURLScheme(target);
        auto hostOf = [&] {
            AnsiString host = ExtractURLHost(target, "");
            const int32_t port = ExtractURLPort(target, -1);
            if (port > 0 && target.find(":" + IntToStr(port)) != AnsiString::npos)
                host += ":" + IntToStr(port);
            return host;
        };
        if (SameText(scheme, "ftp")) {
            // Host and login are used only when the client is created; later files of the session
            // go through the same client.
            if (!FFTP) {
                FFTP = InternetConnection().NewFTPControl();
                FFTP->OnDebug = [this](TObject* c, const AnsiString& t) { DebugLine(c, t); };
                FFTP->OnPump = ProcessMessages;
                if (!FFTP->ConnectTo(hostOf()) ||
                    !FFTP->Login(ExtractURLUser(target, Settings.User), ExtractURLPassword(target, Settings.Password),
                                 Settings.Account))
                    throw Exception("Could not log in to " + ExtractURLHost(target, ""));
            }
            // "/a/b/c.jpg" splits into the folder "/a/b", made on the server if need be, and the
            // file "c.jpg". For "/c.jpg" the folder is empty and ForceDir is skipped.
            const AnsiString path = ExtractURLPath(target);
            const size_t slash = path.rfind('/');
            const AnsiString folder = path.substr(0, slash);
            if (!folder.empty() && !FFTP->ForceDir(folder))
                throw Exception("Could not make folder " + folder);
            if (!FFTP->Store(path.substr(slash + 1), std::make_unique<TDuplicateStream>(source), 'I'))
                throw Exception("Could not store " + path);
        } else if (SameText(scheme, "http")) {
            if (!FHTTP) {
                FHTTP = InternetConnection().NewHTTPControl();
                FHTTP->OnDebug = [this](TObject* c, const AnsiString& t) { DebugLine(c, t); };
                FHTTP->OnPump = ProcessMessages;
            }
            // Unlike the FTP branch, this sets the host for each file, and only the client object
            // is kept.
            FHTTP->ConnectTo(hostOf());
            const AnsiString user = ExtractURLUser(target, Settings.User);
            if (!user.empty())
                FHTTP->Credentials = user + ":" + ExtractURLPassword(target, Settings.Password);
            if (!FHTTP->Put(ExtractURLPath(target), AnsiString(), std::make_unique<TDuplicateStream>(source)))
                throw Exception("Could not put " + ExtractURLPath(target));
        } else {
            // With neither scheme the target is a path on disk. The folders are made first,
            // because creating a file does not create them, and the copy runs in pieces of 64 KB,
            // so a large file is never held in memory whole.
            const AnsiString path = ExpandDataPath(target);
            CreateFolderPath(ExtractFilePath(path));
            TFileStream out(path, fmCreate);
            std::vector<char> piece(65536);
            for (;;) {
                const int64_t got = source.Read(piece.data(), int64_t(piece.size()));
                if (got <= 0)
                    break;
                out.WriteBuffer(piece.data(), got);
            }
        }
    } catch (const std::exception& e) {
        Log(AnsiString("Exception: ") + e.what());
    }
}

void TPostSession::BeginPage(TStream& stream)
{
    Write(stream, Line("<html><head>"));
    // The base tag makes the relative links of PictureCell resolve against the web address, so it
    // has to stand in the head, ahead of them.
    if (!Settings.Web.empty())
        Write(stream, Line("<base href=\"" + AttrValue(IncludeURLDelimiter(Settings.Web)) + "\">"));
    Write(stream, Line("</head><body>"));
    Write(stream, Line("<table><tr>"));
    // Each open page has its own cell count on this stack. A sub-page built in the middle of a row
    // puts its count on top, and EndPage takes it off again so that the outer row goes on where it
    // stopped.
    FCells.push_back(0);
}

void TPostSession::EndPage(TStream& stream)
{
    Write(stream, Line("</tr></table>"));
    Write(stream, Line("</body></html>"));
    if (!FCells.empty())
        FCells.pop_back();
}

void TPostSession::AddCell(TStream& stream, const AnsiString& html)
{
    if (FCells.empty())
        FCells.push_back(0);
    int32_t& cells = FCells.back();
    // Rows hold six cells. The row is changed before the seventh cell and not after the sixth, so
    // a page with exactly six cells does not end in an empty row.
    if (cells > 0 && cells % 6 == 0)
        Write(stream, Line("</tr><tr>"));
    Write(stream, Line("<td>" + html + "</td>"));
    ++cells;
}

AnsiString TPostSession::PictureCell(const AnsiString& link, const AnsiString& image, const AnsiString& caption) const
{
    return "<table><tr><td><a href=\"" + LinkValue(link) + "\"><img src=\"" + LinkValue(image) +
           "\"></a></td></tr><tr><td>" + EscapeXMLText(caption) + "</td></tr></table>";
}

void TPostSession::PostJPEG(TBitmap& bitmap, const AnsiString& webName)
{
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    TMemoryStream bytes;
    jpeg.SaveToStream(bytes);
    TransferFile(bytes, Target(webName));
}

void TPostSession::PostFile(const AnsiString& name)
{
    try {
        AnsiString path;
        const AnsiString w = WebName(name);
        // The names come from inside a page file, so besides the web name the local path is
        // checked too; ConfineToDataRoot also fills in the path that is opened below.
        if (w.empty() || !ConfineToDataRoot(name, path))
            throw Exception("Refused file name " + name);
        TFileStream in(path, fmOpenRead | fmShareDenyNone);
        TransferFile(in, Target(w));
    } catch (const std::exception& e) {
        Log(AnsiString("Graphic exception: ") + e.what());
    }
}

// Sends a page at most once per run but adds a cell on each call, so a page that occurs twice in a
// schedule has two cells and one upload. A refused name, or a file that does not exist on its
// first use, gives no cell.
void TPostSession::PostPage(TStream& stream, TStringList& posted, const AnsiString& name)
{
    const AnsiString w = WebName(name);
    if (w.empty()) {
        Log("Refused file name: " + name);
        return;
    }
    const AnsiString path = ExpandDataPath(name);
    const AnsiString key = UpperPath(path);
    AnsiString caption;
    if (Settings.Flags & pfPageComments)
        caption = ReadPageChunkString(path, kTitleChunk);
    if (caption.empty())
        caption = ExtractFileName(name);
    if (!InPosted(posted, key)) {
        if (!FileExists(path))
            return;
        const bool jpegOnly = (Settings.Flags & pfJPEGOnly) != 0;
        // Thumbnails are left out only when the viewer control draws them in the cells. pfJPEGOnly
        // overrides pfControlThumbnails here and again where the cell is built; the two tests must
        // agree, or cells would point at pictures that were not sent.
        if (!(Settings.Flags & pfControlThumbnails) || jpegOnly) {
            try {
                if (auto thumb = LoadPageThumbnail(path))
                    PostJPEG(*thumb, Prefixed(w, "thn_", ".jpg"));
            } catch (const std::exception& e) {
                Log(AnsiString("Thumbnail exception: ") + e.what());
            }
        }
        if (jpegOnly) {
            try {
                if (IsPageFile(path) && PageClass) {
                    TFileStream in(path, fmOpenRead | fmShareDenyNone);
                    uint32_t sig = 0;
                    in.ReadBuffer(&sig, 4);
                    if (sig == kPageSignature) {
                        // The page reads its chunks from just after the signature.
                        auto page = PageClass();
                        page->LoadFromStream(in);
                        if (auto image = BuildPageBitmap(page.get(), false, nullptr, 0))
                            PostJPEG(*image, ChangeExt(w, ".jpg"));
                    }
                }
            } catch (const std::exception& e) {
                Log(AnsiString("JPEG Generation exception: ") + e.what());
            }
        } else {
            // This page only hosts the viewer control, which gets the web address and the page's
            // name as parameters. The page file itself is uploaded below under that same name.
            AnsiString html;
            html += Line("<html><body>");
            html += Line("<object classid=\"clsid:" + AnsiString(ViewerClassIdWithoutBraces()) + "\"");
            html += Line(" codebase=\"" + AttrValue(Settings.ActiveX) + "\"");
            html += Line(" width=" + IntToStr(DisplayWidth()) + " height=" + IntToStr(DisplayHeight()) +
                         " alight=center hspace=0 vspace=0>");
            html += Line(" <param name=\"base\" value=\"" + AttrValue(Settings.Web) + "\">");
            html += Line(" <param name=\"filename\" value=\"" + AttrValue(w) + "\">");
            html += Line(" <param name=\"stretch\" value=\"1\">");
            html += Line("</object></body></html>");
            TStringStream page(html);
            TransferFile(page, Target(ChangeExt(w, ".html")));
        }
        std::vector<AnsiString> names;
        try {
            TFileStream in(path, fmOpenRead | fmShareDenyNone);
            TransferFile(in, Target(w));
            // The transfer has read the stream to its end, and the named files are looked up from
            // its start.
            in.Seek(0, soBeginning);
            ReadNamedFiles(in, names);
        } catch (const std::exception& e) {
            Log(AnsiString("Page exception: ") + e.what());
        }
        // Recorded even when a step above failed, so the page is not tried again in this run.
        posted.Add(key);
        TStringList collected;
        collected.SetSorted(true);
        for (const auto& n : names)
            collected.Add(AnsiLowerCase(n));
        for (int i = 0; i < collected.Count() && !IsCancelled(); ++i) {
            const AnsiString& n = collected[i];
            // Other pages are not sent as attachments; PostEntries reaches them by the next-page
            // link, and PostPage then gives them their own thumbnail and cell.
            if (SameText(ExtractFileExt(n), ".mvq"))
                continue;
            const AnsiString nkey = UpperPath(ExpandDataPath(n));
            if (InPosted(posted, nkey))
                continue;
            PostFile(n);
            posted.Add(nkey);
        }
    }
    if (Settings.Flags & pfJPEGOnly) {
        AddCell(stream, PictureCell(ChangeExt(w, ".jpg"), Prefixed(w, "thn_", ".jpg"), caption));
    } else if (Settings.Flags & pfControlThumbnails) {
        AnsiString html = "<table><tr><td>\r\n";
        html += Line("<object classid=\"clsid:" + AnsiString(ViewerClassIdWithoutBraces()) + "\"");
        html += Line(" codebase=\"" + AttrValue(Settings.ActiveX) + "\"");
        html += Line(" width=96 height=96 alight=center hspace=2 vspace=2>");
        html += Line(" <param name=\"base\" value=\"" + AttrValue(Settings.Web) + "\">");
        html += Line(" <param name=\"filename\" value=\"" + AttrValue(w) + "\">");
        html += Line(" <param name=\"stretch\" value=\"1\">");
        html += Line(" <param name=\"thn\" value=\"1\">");
        html += "</object></td></tr><tr><td>" + EscapeXMLText(caption) + "</td></tr></table>";
        AddCell(stream, html);
    } else {
        AddCell(stream, PictureCell(ChangeExt(w, ".html"), Prefixed(w, "thn_", ".jpg"), caption));
    }
}

// Builds a page in its own temporary file, so the caller's half-written page is not touched while
// PostEntries recurses. The text in what only labels the log line.
void TPostSession::PostSubPage(TStringList& posted, const std::vector<TSched*>& entries, const AnsiString& webName,
                               const char* what)
{
    AnsiString tempName;
    try {
        auto temp = CreateTempFileStream("TMP", tempName);
        if (!temp)
            throw Exception("No temporary file");
        BeginPage(*temp);
        PostEntries(*temp, posted, entries);
        EndPage(*temp);
        // After a cancel the table is incomplete, so it is not sent.
        if (!IsCancelled())
            TransferFile(*temp, Target(webName));
    } catch (const std::exception& e) {
        Log(AnsiString(what) + " Exception: " + e.what());
    }
    // The stream lives inside the try block and is closed by now, also after an exception; Windows
    // may refuse to delete a file that is still open.
    if (!tempName.empty())
        DeleteFile(tempName);
}

void TPostSession::PostEntries(TStream& stream, TStringList& posted, const std::vector<TSched*>& entries)
{
    for (TSched* entry : entries) {
        if (IsCancelled())
            break;
        switch (entry->Mode) {
        case smFile: {
            PostPage(stream, posted, entry->Name);
            AnsiString link = ReadPageChunkString(ExpandDataPath(entry->Name), kNextPageChunk);
            // The limit of 1000 links ends a chain that leads back to itself. PostPage adds a cell
            // even for a page already sent, so the posted list alone would not stop the loop.
            for (int hops = 0; !link.empty() && link != "*" && hops < 1000 && !IsCancelled(); ++hops) {
                PostPage(stream, posted, link);
                link = ReadPageChunkString(ExpandDataPath(link), kNextPageChunk);
            }
            break;
        }
        case smSubSchedule:
        case smRunSchedule: {
            if (!(Settings.Flags & pfSubSchedules))
                break;
            const AnsiString path = ExpandDataPath(entry->Name);
            const AnsiString key = UpperPath(path);
            const AnsiString w = WebName(entry->Name);
            if (w.empty()) {
                Log("Refused file name: " + entry->Name);
                break;
            }
            const AnsiString page = Prefixed(w, "scd_", ".html");
            if (!InPosted(posted, key)) {
                // Recorded before the schedule is read, since a schedule that contains itself,
                // directly or through another, would otherwise recurse without end. The inner
                // occurrence then adds only a cell that links to the page.
                posted.Add(key);
                try {
                    TFileStream in(path, fmOpenRead | fmShareDenyNone);
                    TSchedChain chain = ReadSchedule(in, false, nullptr, TForeignStream::Quiet);
                    // These are bare pointers into chain, which must stay alive until PostSubPage
                    // returns.
                    std::vector<TSched*> children;
                    for (TSched* c = chain.get(); c; c = c->Next)
                        children.push_back(c);
                    PostSubPage(posted, children, page, "Sub-Schedule");
                } catch (const std::exception& e) {
                    Log(AnsiString("Sub-Schedule Exception: ") + e.what());
                }
            }
            // The glyph is sent when the first cell needs it, and all later sub-schedule cells
            // share that one file.
            if (!InPosted(posted, "scd_glyph.jpg") && SubScheduleGlyph) {
                posted.Add("scd_glyph.jpg");
                PostJPEG(*SubScheduleGlyph, "scd_glyph.jpg");
            }
            AddCell(stream, PictureCell(page, "scd_glyph.jpg", entry->Name));
            break;
        }
        case smPackage:
        case smRepeat: {
            std::vector<TSched*> children;
            for (int i = 0; i < entry->Contents.Count(); ++i)
                children.push_back(entry->Contents[i]);
            // With this flag the contents go straight into the current table, and the package gets
            // neither a page nor a cell of its own.
            if (Settings.Flags & pfExpandPackages) {
                PostEntries(stream, posted, children);
                break;
            }
            if (children.empty())
                break;
            AnsiString base = WebName(entry->Name.empty() ? AnsiString("package") : entry->Name);
            if (base.empty())
                base = "package";
            AnsiString page = Prefixed(base, "pkg_", ".html");
            // Packages may share a name. With the counter at 0, a second "trip" becomes
            // "pkg_trip_1.html". The counter runs on across names, so a clash on "day" after that
            // gives "pkg_day_2.html".
            while (InPosted(posted, page)) {
                ++PackageCounter;
                page = Prefixed(base, "pkg_", "") + "_" + IntToStr(PackageCounter) + ".html";
            }
            // Taken before the contents are posted, so that a package of the same name nested
            // inside this one gets another page name and does not overwrite it.
            posted.Add(page);
            PostSubPage(posted, children, page, "Package");
            if (!InPosted(posted, "pkg_glyph.jpg") && PackageGlyph) {
                posted.Add("pkg_glyph.jpg");
                PostJPEG(*PackageGlyph, "pkg_glyph.jpg");
            }
            AddCell(stream, PictureCell(page, "pkg_glyph.jpg", entry->Name));
            break;
        }
        default:
            break;
        }
        if (ProcessMessages)
            ProcessMessages();
    }
}

// Runs one complete posting. The settings text replaces Settings, and the list of posted keys is
// new for each call, so a second run sends everything again.
void TPostSession::PostSchedule(const AnsiString& settings, TSched* firstEntry)
{
    Settings = ParsePostSettings(settings);
    if (Settings.ActiveX.empty())
        Settings.ActiveX = kDefaultControlCodebase;
    AnsiString tempName;
    auto index = CreateTempFileStream("TMP", tempName);
    if (!index) {
        Log("Exception: no temporary file");
        return;
    }
    // This has to come before any page is written, because the HTML of the pages takes its
    // codebase from Settings.ActiveX. Without a built-in cab the address from the settings stays
    // in use.
    if (Settings.Flags & pfPostControl) {
        try {
            if (CabFile.empty()) {
                Log("The viewer control is not built into this program");
            } else {
                TStringStream cab(CabFile);
                TransferFile(cab, Target("MVQView.cab"));
                Settings.ActiveX = ControlCodebase(Settings.Web);
            }
        } catch (...) {
        }
    }
    // Drops counts left over from an earlier run, so the index starts with a fresh row.
    FCells.clear();
    BeginPage(*index);
    TStringList posted;
    posted.SetSorted(true);
    posted.Add("*");
    std::vector<TSched*> entries;
    for (TSched* e = firstEntry; e; e = e->Next)
        entries.push_back(e);
    PostEntries(*index, posted, entries);
    EndPage(*index);
    // The index goes last, after the pages it links to, and not at all after a cancel.
    if (!IsCancelled()) {
        const AnsiString w = WebName(Settings.Sched);
        if (w.empty())
            Log("Refused file name: " + Settings.Sched);
        else
            TransferFile(*index, Target(w));
    }
    // Closes the temporary file, which must happen before it is deleted.
    index.reset();
    DeleteFile(tempName);
    // Otherwise the control connection would stay open until the session object is destroyed.
    if (FFTP)
        FFTP->Close();
}

} // namespace kym
