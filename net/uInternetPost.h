// Web posting: publishes a schedule as a small web site (an index page of thumbnail cells,
// pages for sub-schedules and packages, the page files with every file they name, and for
// each page a JPEG rendering or a viewer page) to an FTP server, a web server that accepts
// PUT, or a folder. This is the engine; the dialogs TfrmInternetPost and TfrmPostLog (net/ui)
// edit the settings and show the progress.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/lists.h"
#include "platform/rtl/object.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"

namespace kym {

class TSched;
class TBitmap;
class THTTPControl;
class TFTPControl;

// FLAGS of the posting settings.
enum : int32_t {
    pfPageComments = 0x01,
    pfExpandPackages = 0x02,
    pfPostControl = 0x04,
    pfSubSchedules = 0x08,
    pfControlThumbnails = 0x10,
    pfJPEGOnly = 0x20,
};

struct TPostSettings {
    AnsiString Root, Web, Sched, ActiveX, User, Password, Account;
    int32_t Flags = pfJPEGOnly;
};

// The settings text ("ROOT=... FLAGS=n ..."), the password in base64.
TPostSettings ParsePostSettings(const AnsiString& text);
AnsiString PostSettingsText(const TPostSettings& settings);
// The control's codebase under a web root.
AnsiString ControlCodebase(const AnsiString& web);
// The built-in codebase when the settings name none.
extern const char* const kDefaultControlCodebase;

// The server name of an entry's file: a "\\" or drive name reduced to its file name, a
// leading ".\" removed, lower case. Empty when the name would leave the root (".." or a
// leading "\").
AnsiString WebName(const AnsiString& name);

class TPostSession : public TObject {
public:
    TPostSession();
    ~TPostSession() override;
    TPostSession(const TPostSession&) = delete;
    TPostSession& operator=(const TPostSession&) = delete;

    // Posts the entries from firstEntry on (steps of one posting, without the window).
    void PostSchedule(const AnsiString& settings, TSched* firstEntry);
    void PostEntries(TStream& stream, TStringList& posted, const std::vector<TSched*>& entries);
    void PostPage(TStream& stream, TStringList& posted, const AnsiString& name);
    void PostFile(const AnsiString& name);
    void TransferFile(TStream& source, const AnsiString& target);
    void BeginPage(TStream& stream);
    void EndPage(TStream& stream);
    void AddCell(TStream& stream, const AnsiString& html);
    void DebugLine(TObject* control, const AnsiString& text);
    void Log(const AnsiString& text);
    // Ends the clients' logins.
    void CloseClients();

    TPostSettings Settings;
    std::function<void(const AnsiString& text)> OnLog;
    std::function<void()> ProcessMessages;
    std::function<bool()> Cancelled;          // the operator pressed Cancel
    std::string CabFile;                       // the control's cab file; empty: not built in
    TBitmap* SubScheduleGlyph = nullptr;
    TBitmap* PackageGlyph = nullptr;
    int32_t PackageCounter = 0;

private:
    bool IsCancelled() const { return Cancelled && Cancelled(); }
    AnsiString Target(const AnsiString& webName) const;
    void PostJPEG(TBitmap& bitmap, const AnsiString& webName);
    void PostSubPage(TStringList& posted, const std::vector<TSched*>& entries, const AnsiString& webName,
                     const char* what);
    AnsiString PictureCell(const AnsiString& link, const AnsiString& image, const AnsiString& caption) const;

    std::vector<int32_t> FCells;
    std::unique_ptr<THTTPControl> FHTTP;
    std::unique_ptr<TFTPControl> FFTP;
};

} // namespace kym
