/*
 * Keeps recently used entries as numbered registry values and offers them in popup menus. Adding
 * an entry reads the whole list, moves or inserts the entry at the front, and writes the whole
 * list back. Font and bullet entries are single lines of KEY=value text, with a writer and a
 * reader for each that must agree on the keys. A menu stores each entry's bytes on its action, so
 * the click handler gets the stored text back rather than the caption. Font and bullet menus share
 * one style object, which finds the action being painted by its caption and parses its entry
 * again.
 */
#include "editor/uHistoryList.h"

#include <QAction>
#include <QFont>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include <cstdlib>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_routines.h"
#include "foundation/uOEM.h"
#include "platform/gfx/fonts.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/registry.h"

namespace kym {

namespace {

// The one registry object of the lists, on the current user's root; keys by absolute path.
TRegistry& HistoryRegistry()
{
    static TRegistry reg(HKEY_CURRENT_USER);
    return reg;
}

// Returns -1 when Count is missing or cannot be read as an integer, which makes the loops in
// ReadHistory and WriteHistory run zero times. A negative value becomes 0 and 5000 becomes 1000,
// so a damaged Count cannot cause an endless run of lookups.
int ReadCount(TRegistry& reg)
{
    if (!reg.ValueExists("Count"))
        return -1;
    int32_t n = 0;
    try {
        n = reg.ReadInteger("Count");
    } catch (const std::exception&) {
        return -1;
    }
    if (n < 0)
        return 0;
    return n > MaxHistoryCount ? MaxHistoryCount : n;
}

AnsiString ItemName(int i) { return "Item" + IntToStr(i); }

} // namespace

AnsiString HistoryKey(const AnsiString& listName) { return GetRegKey() + "\\HistoryLists\\" + listName; }

std::unique_ptr<TStringList> ReadHistory(const AnsiString& keyPath)
{
    if (keyPath.empty())
        return nullptr;
    auto list = std::make_unique<TStringList>();
    TRegistry& reg = HistoryRegistry();
    // Reading does not create the key. An absent key gives an empty list rather than null, so
    // AddToHistory can start a new list from it.
    if (!reg.OpenKey(keyPath, false))
        return list;
    const int count = ReadCount(reg);
    for (int i = 0; i < count; ++i) {
        const AnsiString name = ItemName(i);
        // Missing numbers and values of other types are skipped, so list positions can differ from
        // the stored numbers. With Item0 and Item2 present the list holds two entries, and the
        // next WriteHistory stores them as Item0 and Item1.
        if (reg.GetDataType(name) != TRegDataType::rdString && reg.GetDataType(name) != TRegDataType::rdExpandString)
            continue;
        list->Add(reg.ReadString(name));
    }
    reg.CloseKey();
    return list;
}

void WriteHistory(const AnsiString& keyPath, const TStringList* list)
{
    if (keyPath.empty())
        return;
    // The whole list reaches the file at once: one rewrite in place of one per entry, and
    // never a new Count beside old entries.
    TRegistryUpdate update(HKEY_CURRENT_USER);
    TRegistry& reg = HistoryRegistry();
    if (!reg.OpenKey(keyPath, true))
        return;
    // Has to be read before the new Count is written, because the deletion loop below runs from
    // the new count up to the old one. Going from 12 entries to 10 deletes Item10 and Item11; an
    // old count of -1 deletes nothing.
    const int oldCount = ReadCount(reg);
    // A null list is written as an empty one: Count becomes 0 and the old items go.
    const int count = list ? list->Count() : 0;
    for (int i = 0; i < count; ++i)
        reg.WriteString(ItemName(i), (*list)[i]);
    reg.WriteInteger("Count", count);
    for (int i = count; i < oldCount; ++i)
        if (reg.ValueExists(ItemName(i)))
            reg.DeleteValue(ItemName(i));
    reg.CloseKey();
    if (!update.Commit())
        throw ERegistryException("Failed to set data for '" + keyPath + "'");
}

// A match keeps its stored spelling: adding "PAGE1" to a list that holds "Page1" moves "Page1" to
// the front. The list is cut only after an insertion, since a move does not change its length.
void MoveToFront(TStringList* list, const AnsiString& entry, int maximum)
{
    if (!list || entry.empty())
        return;
    const AnsiString key = AnsiLowerCase(entry);
    for (int i = 0; i < list->Count(); ++i) {
        if (AnsiLowerCase((*list)[i]) != key)
            continue;
        if (i > 0) {
            // Copied out first, because Delete removes the string from the list before Insert
            // needs it.
            const AnsiString found = (*list)[i];
            list->Delete(i);
            list->Insert(0, found);
        }
        return;
    }
    list->Insert(0, entry);
    // Cuts from the end, where the least recently used entries are. With a maximum of 10, an
    // eleventh entry pushes out the last one; a maximum of 0 removes even the entry just inserted.
    if (maximum >= 0)
        while (list->Count() > maximum)
            list->Delete(list->Count() - 1);
}

void AddToHistory(const AnsiString& keyPath, const AnsiString& entry, int maximum)
{
    if (keyPath.empty() || entry.empty())
        return;
    auto list = ReadHistory(keyPath);
    MoveToFront(list.get(), entry, maximum);
    WriteHistory(keyPath, list.get());
}

// The whole text form is compared, so the same face in another size or color is an entry of its
// own. At most 10 are kept.
void AddFontToHistory(const AnsiString& keyPath, const TFont& font) { AddToHistory(keyPath, FontToText(font), 10); }

void AddBulletToHistory(const AnsiString& keyPath, const AnsiString& fontName, const AnsiString& bullet)
{
    AddToHistory(keyPath, BulletToText(fontName, bullet), 10);
}

// The keys come in a fixed order, so equal fonts give equal text, which MoveToFront needs to
// recognise a repeated font. Bold with italic ends in STYLE=BOLD,ITALIC. No style or a default
// pitch writes no key, and TextToFont reads the absence back as the same state.
AnsiString FontToText(const TFont& font)
{
    AnsiString s = "FONT=" + QuoteValue(font.Name()) + " SIZE=" + IntToStr(font.Size()) + " CHARSET=" +
                   IntToStr(font.Charset()) + " COLOR=" + IntToHex8(font.Color());
    AnsiString styles;
    const std::pair<TFontStyle, const char*> names[] = {
        {fsBold, "BOLD"}, {fsItalic, "ITALIC"}, {fsUnderline, "UNDERLINE"}, {fsStrikeOut, "STRIKEOUT"}};
    for (const auto& [bit, name] : names)
        if (font.Style() & bit)
            styles += (styles.empty() ? "" : ",") + AnsiString(name);
    if (!styles.empty())
        s += " STYLE=" + styles;
    if (font.Pitch() == fpVariable)
        s += " PITCH=VARIABLE";
    else if (font.Pitch() == fpFixed)
        s += " PITCH=FIXED";
    return s;
}

// Sets each of the font's name, size, charset, color, pitch and style, so nothing of these remains
// from before. Values out of range fall back to the default instead of the nearest limit: size
// 1000 becomes 10 and charset 300 becomes 1.
void TextToFont(const AnsiString& text, TFont& font)
{
    font.SetName(ReadKeyValue(text, "FONT", ""));
    int32_t size = ReadKeyInt(text, "SIZE", 10);
    font.SetSize(size < 1 || size > 999 ? 10 : size);
    const int32_t charset = ReadKeyInt(text, "CHARSET", 1);
    font.SetCharset(uint8_t(charset < 0 || charset > 255 ? 1 : charset));
    const AnsiString color = ReadKeyValue(text, "COLOR", "0");
    char* end = nullptr;
    const unsigned long c = std::strtoul(color.c_str(), &end, 16);
    // The color counts only when the whole value parsed as hexadecimal, that is, when end stopped
    // at the terminator. "12G" stops at the G and gives 0.
    font.SetColor(end && *end == 0 && !color.empty() ? TColor(c & 0xFFFFFFFFu) : 0);
    const AnsiString pitch = UpperCase(ReadKeyValue(text, "PITCH", ""));
    font.SetPitch(pitch == "FIXED" ? fpFixed : pitch == "VARIABLE" ? fpVariable : fpDefault);
    TFontStyles style = 0;
    const AnsiString list = UpperCase(ReadKeyValue(text, "STYLE", ""));
    size_t pos = 0;
    // Setting pos one past the comma, or past the end after the last word, ends the loop. For
    // "BOLD,ITALIC" (11 characters) pos goes 0, 5, 12. Words that match no style are ignored.
    while (pos <= list.size() && !list.empty()) {
        size_t comma = list.find(',', pos);
        if (comma == AnsiString::npos)
            comma = list.size();
        const AnsiString word = Trim(list.substr(pos, comma - pos));
        if (word == "BOLD")
            style |= fsBold;
        else if (word == "ITALIC")
            style |= fsItalic;
        else if (word == "UNDERLINE")
            style |= fsUnderline;
        else if (word == "STRIKEOUT")
            style |= fsStrikeOut;
        pos = comma + 1;
    }
    font.SetStyle(style);
}

AnsiString BulletToText(const AnsiString& fontName, const AnsiString& bullet)
{
    return "FONT=" + QuoteValue(fontName) + " PHRASE=" + QuoteValue(bullet);
}

void TextToBullet(const AnsiString& text, AnsiString& fontName, AnsiString& bullet)
{
    fontName = ReadKeyValue(text, "FONT", "");
    bullet = ReadKeyValue(text, "PHRASE", "");
}

AnsiString HistoryMenuPrefix(int index)
{
    if (index < 0 || index >= MaxHistoryMenuItems)
        return {};
    // Index 3 gives '3' and 12 gives 'C'. The range check above keeps the last one, 35, at 'Z'.
    const char c = index < 10 ? char('0' + index) : char('A' + index - 10);
    return AnsiString("&") + c + " ";
}

namespace {

// Stored as an int in an action's "HistoryKind" property, except for Plain, whose actions go
// without the property.
enum class TMenuKind { Plain, Font, Bullet };

QString ToQ(const AnsiString& s) { return QString::fromStdString(AnsiToUtf8(s)); }

// The entry text is kept as its bytes (Windows-1252: bullet characters are no UTF-8).
AnsiString EntryOf(const QAction* action)
{
    const QByteArray bytes = action->property("HistoryEntry").toByteArray();
    return AnsiString(bytes.constData(), size_t(bytes.size()));
}

// The fonts of an item of the font and bullet menus.
QFont EntryFont(const AnsiString& face, int pixels)
{
    QFont f(SymbolFaceOf(face) != sfNone ? QString::fromLatin1(SymbolStandInFamily) : ToQ(SubstituteFontFamily(face)));
    f.setPixelSize(pixels);
    return f;
}

QFont PrefixFont()
{
    QFont f(ToQ(SubstituteFontFamily("Arial")));
    f.setPixelSize(16); // 12 points at 96 dots per inch
    return f;
}

// Draws the items of the font and bullet menus: the number in front, then the entry in its own
// font. Made once; it lives as long as the program.
class THistoryMenuStyle : public QProxyStyle {
public:
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        const QAction* action = ActionOf(option, widget);
        if (type != CT_MenuItem || !action)
            return QProxyStyle::sizeFromContents(type, option, size, widget);
        const TItem item = ItemOf(action);
        QFontMetrics pm(PrefixFont()), em(item.Font);
        const int w = pm.horizontalAdvance(item.Prefix + ' ') + em.horizontalAdvance(item.Text);
        const int h = std::max(pm.height(), em.height());
        // Of the 24 extra pixels, 12 are the side margins that drawControl leaves, 8 on the left
        // and 4 on the right.
        return QSize(w + 24, h + 4);
    }
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const QAction* action = ActionOf(option, widget);
        if (element != CE_MenuItem || !action) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const bool selected = option->state & State_Selected;
        const QPalette& pal = option->palette;
        painter->save();
        painter->fillRect(option->rect, pal.color(selected ? QPalette::Highlight : QPalette::Base));
        const QColor text = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);
        painter->setPen(text);
        const TItem item = ItemOf(action);
        QRect r = option->rect.adjusted(8, 0, -4, 0);
        // Bullet entries get a plain number, as their own font may hold only symbols. Font entries
        // draw the number in the entry's font too.
        const QFont prefixFont = item.Bullet ? PrefixFont() : item.Font;
        QFontMetrics pm(prefixFont);
        painter->setFont(prefixFont);
        painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, item.Prefix);
        // The number's character underlined two pixels above the item's bottom edge.
        const int cw = pm.horizontalAdvance(item.Prefix.left(1));
        painter->drawLine(r.left(), option->rect.bottom() - 2, r.left() + cw - 1, option->rect.bottom() - 2);
        if (item.Bullet) {
            r.setLeft(r.left() + pm.horizontalAdvance(item.Prefix + ' '));
            painter->setFont(item.Font);
            painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, item.Text);
        } else {
            // No font change is needed here, since prefixFont already was the item's font. The gap
            // after the number comes from the space that ItemOf puts in front of the text.
            r.setLeft(r.left() + pm.horizontalAdvance(item.Prefix));
            painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, item.Text);
        }
        painter->restore();
    }

private:
    struct TItem {
        QString Prefix; // without "&"
        QString Text;
        QFont Font;
        bool Bullet = false;
    };
    // The style option carries the caption but not the action, so the action is looked up by text
    // among the menu's own. A null result, as for separators, sends the caller to the base style.
    static const QAction* ActionOf(const QStyleOption* option, const QWidget* widget)
    {
        const auto* menu = qobject_cast<const QMenu*>(widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (!menu || !item || item->menuItemType != QStyleOptionMenuItem::Normal)
            return nullptr;
        // The numbering makes each caption unique.
        for (const QAction* a : menu->actions())
            if (a->text() == item->text && a->property("HistoryKind").isValid())
                return a;
        return nullptr;
    }
    static TItem ItemOf(const QAction* action)
    {
        TItem item;
        const AnsiString entry = EntryOf(action);
        const int prefixLength = action->property("Tag").toInt();
        // "Tag" counts the ampersand and the trailing space: for "&3 Arial, 12pt" it is 3, and "&3
        // " is reduced to "3".
        item.Prefix = action->text().left(prefixLength).mid(1).trimmed();
        if (action->property("HistoryKind").toInt() == int(TMenuKind::Bullet)) {
            AnsiString face, bullet;
            TextToBullet(entry, face, bullet);
            item.Bullet = true;
            item.Font = EntryFont(face, 12);
            item.Text = SymbolFaceOf(face) != sfNone ? SymbolTextToQString(SymbolFaceOf(face), bullet) : ToQ(bullet);
        } else {
            TFont f;
            TextToFont(entry, f);
            item.Font = EntryFont(f.Name(), 16);
            item.Font.setBold(f.Style() & fsBold);
            item.Font.setItalic(f.Style() & fsItalic);
            item.Text = " " + ToQ(f.Name() + ", " + IntToStr(f.Size()) + "pt");
            if (SymbolFaceOf(f.Name()) != sfNone)
                item.Font = EntryFont("Arial", 16); // a symbol face would draw its name as symbols
        }
        return item;
    }
};

QStyle* HistoryMenuStyle()
{
    // QWidget::setStyle does not take ownership, so one object can serve many menus and is not
    // deleted with them.
    static THistoryMenuStyle* style = new THistoryMenuStyle();
    return style;
}

// Builds the menu for all three kinds; they differ in caption, style and the "HistoryKind"
// property. Returning null for an empty list leaves the caller no empty menu to show.
QMenu* BuildMenu(const AnsiString& keyPath, QWidget* owner, const THistoryClick& onClick, TMenuKind kind)
{
    auto list = ReadHistory(keyPath);
    if (!list || list->Count() == 0)
        return nullptr;
    auto* menu = new QMenu(owner);
    if (kind != TMenuKind::Plain)
        menu->setStyle(HistoryMenuStyle());
    // Entries past the 36th stay in the registry but get no menu item, as there is no prefix for
    // them.
    const int n = std::min(list->Count(), MaxHistoryMenuItems);
    for (int i = 0; i < n; ++i) {
        const AnsiString prefix = HistoryMenuPrefix(i);
        const AnsiString entry = (*list)[i];
        AnsiString caption = prefix + entry;
        if (kind == TMenuKind::Font) {
            TFont f;
            TextToFont(entry, f);
            caption = prefix + f.Name() + ", " + IntToStr(f.Size()) + "pt";
        } else if (kind == TMenuKind::Bullet) {
            AnsiString face, bullet;
            TextToBullet(entry, face, bullet);
            caption = prefix + bullet;
        }
        auto* action = menu->addAction(ToQ(caption));
        action->setProperty("Tag", int(prefix.size()));
        // Kept as raw bytes, so EntryOf returns exactly what was stored, whatever the caption
        // conversion does to characters.
        action->setProperty("HistoryEntry", QByteArray(entry.data(), qsizetype(entry.size())));
        if (kind != TMenuKind::Plain)
            action->setProperty("HistoryKind", int(kind));
        // The handler is copied into the connection, so the caller's function object need not
        // outlive the call. The action belongs to the menu, which is also the connection's
        // context.
        if (onClick)
            QObject::connect(action, &QAction::triggered, menu, [onClick, action] { onClick(action); });
    }
    return menu;
}

} // namespace

QMenu* HistoryPopupMenu(const AnsiString& keyPath, QWidget* owner, const THistoryClick& onClick)
{
    return keyPath.empty() ? nullptr : BuildMenu(keyPath, owner, onClick, TMenuKind::Plain);
}

QMenu* FontHistoryPopupMenu(const AnsiString& keyPath, QWidget* owner, const THistoryClick& onClick)
{
    return keyPath.empty() ? nullptr : BuildMenu(keyPath, owner, onClick, TMenuKind::Font);
}

QMenu* BulletHistoryPopupMenu(const AnsiString& keyPath, QWidget* owner, const THistoryClick& onClick)
{
    return keyPath.empty() ? nullptr : BuildMenu(keyPath, owner, onClick, TMenuKind::Bullet);
}

AnsiString HistoryItemText(const QObject* item)
{
    const auto* action = qobject_cast<const QAction*>(item);
    if (!action)
        return {};
    return EntryOf(action);
}

void FontFromHistoryItem(TFont& font, const QObject* item)
{
    // With no item or an empty entry the font stays as it was, whereas BulletFromHistoryItem
    // assigns both of its outputs in either case.
    const AnsiString text = HistoryItemText(item);
    if (!text.empty())
        TextToFont(text, font);
}

void BulletFromHistoryItem(const QObject* item, AnsiString& fontName, AnsiString& bullet)
{
    TextToBullet(HistoryItemText(item), fontName, bullet);
}

} // namespace kym
