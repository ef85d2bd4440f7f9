// The page renderer: turns a text document (plain text, wire-service text, an XML news feed or
// simple HTML) into display text. It splits a document into screen pages at form feeds, and
// draws one page of text into a rectangle in the style of a template page, word-wrapped and
// cut at a word boundary when the rectangle is full, remembering where it stopped.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gfx/graphics.h"
#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

class TDebugInfo;
class TTextPage;
class TXMLParser;
class TXMLSymbol;

// Control characters of the converted text.
constexpr char kPageEnd = '\f';
constexpr char kStoryEnd = '\x10'; // after a form feed: the page ends a story

// Document types (the entry's TYPE key).
enum : int32_t { dtAutomatic = 0, dtPlain = 1, dtHTML = 2, dtNews = 3, dtWire = 4 };

// ".\render.log": time stamps with milliseconds, lines only at debug level 1 and above.
TDebugInfo* RenderLog();

class TPageRenderer : public TObject {
public:
    // HTML nested deeper than this is not drawn (the rest of the document is).
    static constexpr int kMaxHtmlDepth = 64;

    explicit TPageRenderer(TCanvas* canvas);
    ~TPageRenderer() override;
    TPageRenderer(const TPageRenderer&) = delete;
    TPageRenderer& operator=(const TPageRenderer&) = delete;

    TCanvas* FCanvas;
    int32_t FMode = dtPlain;
    std::unique_ptr<TXMLParser> FParser;
    AnsiString FText;
    AnsiString FFileName;
    int32_t FPosition = 0;
    bool FUseColors = true;
    bool FDone = false;
    bool FWordWrap = true;
    TTextPage* FStylePage = nullptr; // not owned
    TGraphic* FEndMarker = nullptr;  // not owned
    AnsiString FOptions;
    AnsiString FBaseFolder;

    void SetOptions(const AnsiString& options) { FOptions = options; }
    void SetFileName(const AnsiString& name);
    void SetEndMarker(TGraphic* marker) { FEndMarker = marker; }
    int32_t Position() const { return FPosition; }
    void SetPosition(int32_t position) { FPosition = position; }

    void SetText(const AnsiString& text, int32_t type);
    // The next screen page and its flags (bit 0: it ends a story); false when nothing is left.
    bool GetNextPage(AnsiString& text, int32_t& flags);
    // Draws from FPosition into rect and moves FPosition on (always at least one word while
    // text remains); FDone tells whether the text is finished.
    void Render(const TRect& rect);

private:
    struct TNewsOptions;
    AnsiString ConvertNews(TXMLSymbol& component, const TNewsOptions& options);
    TXMLSymbol* LinkedStory(TXMLSymbol& item, std::unique_ptr<TXMLParser>& holder);
    int32_t DrawTextBlock(const TRect& rect, int32_t start);
    bool RenderElement(TXMLSymbol& element, const TRect& rect, int32_t x, int32_t y, int32_t& width,
                       int32_t& height, int depth);
    bool RenderTable(TXMLSymbol& table, const TRect& rect, int32_t x, int32_t y, int32_t& width, int32_t& height,
                     int depth);
    bool RenderRow(TXMLSymbol& row, const TRect& rect, int32_t x, int32_t y, int32_t& width, int32_t& height,
                   int depth);
    bool RenderPicture(TXMLSymbol& image, int32_t x, int32_t y, int32_t& width, int32_t& height);
    bool ResolveLinkedFile(const AnsiString& name, AnsiString& path) const;
};

// Entity decoding of story text: the four basic entities become their characters, any other
// "&name;" (a short alphanumeric name) is dropped, and any other "&" stays as it is.
AnsiString DecodeStoryEntities(const AnsiString& text);
// Re-flows wire-service text: continued lines (ending " ...") are joined, every other line
// ends a page, and a change into heading lines ends a story.
AnsiString ReflowWireText(const AnsiString& text);

} // namespace kym
