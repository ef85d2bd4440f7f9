// The edit window the program creates: the program's folders and backups, the record of the
// last edited file, the sound button's picture, warnings when the weather or video-in-a-window
// interface is not configured, database fields and repeated blocks, forecast and condition items.
#pragma once

#include "editor/fEditWindow.h"

namespace kym {

class TKymEditWindow : public TfrmEditWindow {
public:
    // crawl: made as a crawl editor (CreateForCrawl).
    TKymEditWindow(QWidget* frame, int32_t context, bool crawl);

    void SetLastFileValue(const AnsiString& name) { FLastFileValue = name; }
    AnsiString LastFileValue() const { return FLastFileValue; }
    bool CrawlEditor() const { return FCrawlEditor; }
    // The backup of a saved file: the program's backup folder, the file's name, the backup extension.
    AnsiString BackupPath(const AnsiString& path) const;

    void BackupFile(const AnsiString& path) override;
    void AfterSave() override;
    void PageLoaded() override;
    void AttachSound() override;
    void UpdateActions() override;
    AnsiString GetSoundFilter() const override;
    bool ConfirmVideoWindow() override;
    bool ConfirmWeather() override;
    void SetCrawlMode() override;
    bool HasProperties(TTextLine* line) const override;
    void EditItemProperties(TTextLine* line) override;
    void Properties1Click() override;

    void UpdateSoundButton();
    void DefineDatabases();
    void InsertDatabaseField(const AnsiString& database, const AnsiString& field);
    void EditDatabaseRepeat();

    // The warnings' questions: the warning box whose answer the operator may keep.
    std::function<bool(const AnsiString& caption, const AnsiString& text)> AskWarning;

private:
    void RecordLastFile();
    bool Warn(const AnsiString& caption, const AnsiString& text);

    bool FCrawlEditor = false;
    AnsiString FLastFileValue;
};

} // namespace kym
