// Most-recently-used lists kept in the registry (pages, crawls, schedules, fonts, bullets),
// the text forms of the font and bullet entries, and the popup menus that offer them.
#pragma once

#include <functional>
#include <memory>

#include "platform/rtl/lists.h"
#include "platform/rtl/types.h"

class QAction;
class QMenu;
class QObject;
class QWidget;

namespace kym {

class TFont;

// List names under the product key's "HistoryLists".
inline constexpr const char* hlTextEditor = "hlTextEditor";
inline constexpr const char* hlCrawlEditor = "hlCrawlEditor";
inline constexpr const char* hlTextEditorFonts = "hlTextEditorFonts";
inline constexpr const char* hlBullets = "hlBullets";
inline constexpr const char* hlScheduler = "hlScheduler";

// The most entries a history menu shows: numbered 0-9, then A-Z.
inline constexpr int MaxHistoryMenuItems = 36;
// The most entries a stored Count is taken for.
inline constexpr int MaxHistoryCount = 1000;

// The absolute key of a list: product key + "\HistoryLists\" + name.
AnsiString HistoryKey(const AnsiString& listName);

// Null for an empty path; else the stored entries Item0 .. Item<Count-1> that exist, in order
// (empty when the key or Count is missing). Count is held to 0..1000.
std::unique_ptr<TStringList> ReadHistory(const AnsiString& keyPath);
// Writes the entries and Count and deletes the Item values a longer list left behind.
void WriteHistory(const AnsiString& keyPath, const TStringList* list);
// Puts the entry first: a match (compared as file names, without case) moves, a new entry is
// inserted and the list cut to maximum entries (-1: no maximum).
void MoveToFront(TStringList* list, const AnsiString& entry, int maximum);
void AddToHistory(const AnsiString& keyPath, const AnsiString& entry, int maximum);
void AddFontToHistory(const AnsiString& keyPath, const TFont& font);
void AddBulletToHistory(const AnsiString& keyPath, const AnsiString& fontName, const AnsiString& bullet);

// "FONT=name SIZE=n CHARSET=n COLOR=hhhhhhhh[ STYLE=..][ PITCH=..]" and back.
AnsiString FontToText(const TFont& font);
void TextToFont(const AnsiString& text, TFont& font);
AnsiString BulletToText(const AnsiString& fontName, const AnsiString& bullet);
void TextToBullet(const AnsiString& text, AnsiString& fontName, AnsiString& bullet);

// "&0 " .. "&9 ", then "&A " .. "&Z "; empty past the 36th entry.
AnsiString HistoryMenuPrefix(int index);

// Menus of a list, each action's "Tag" property holding its prefix length; all actions call
// the one handler. Null when the path or the list is empty. The caller owns the menu.
using THistoryClick = std::function<void(QAction* item)>;
QMenu* HistoryPopupMenu(const AnsiString& keyPath, QWidget* owner, const THistoryClick& onClick);
QMenu* FontHistoryPopupMenu(const AnsiString& keyPath, QWidget* owner, const THistoryClick& onClick);
QMenu* BulletHistoryPopupMenu(const AnsiString& keyPath, QWidget* owner, const THistoryClick& onClick);
// The entry text of a menu item (empty for no item).
AnsiString HistoryItemText(const QObject* item);
void FontFromHistoryItem(TFont& font, const QObject* item);
void BulletFromHistoryItem(const QObject* item, AnsiString& fontName, AnsiString& bullet);

} // namespace kym
