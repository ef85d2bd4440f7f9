#include "platform/gfx/fonts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QThread>

#include "platform/gfx/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

struct Substitute {
    const char* Face;
    const char* Family;
};

// Liberation fonts share the metrics of the faces they replace, so layouts keep their widths;
// DejaVu Sans descends from the design Verdana and Tahoma were drawn after.
constexpr Substitute kSubstitutes[] = {
    {"Arial", "Liberation Sans"},
    {"Helvetica", "Liberation Sans"},
    {"MS Sans Serif", "Liberation Sans"},
    {"Microsoft Sans Serif", "Liberation Sans"},
    {"Arial Narrow", "Liberation Sans Narrow"},
    {"Small Fonts", "Liberation Sans Narrow"},
    {"Times New Roman", "Liberation Serif"},
    {"Times", "Liberation Serif"},
    {"MS Serif", "Liberation Serif"},
    {"Courier New", "Liberation Mono"},
    {"Courier", "Liberation Mono"},
    {"Verdana", "DejaVu Sans"},
    {"Tahoma", "DejaVu Sans"},
    {"Wingdings", "DejaVu Sans"}, // codes mapped by SymbolCharToUnicode
    {"Symbol", "DejaVu Sans"},
};

constexpr const char* kLastResort = "DejaVu Sans";

// Heights beyond this come only from damaged files; glyphs that large would cost more memory
// than any screen needs.
constexpr int32_t kMaxFontPixels = 4096;
// The height a zero Height stands for: the class library's default font.
constexpr int32_t kDefaultEm = 11;
constexpr size_t kFaceCacheSize = 32;

std::atomic<bool> gFontSmoothing{true};

bool HaveGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

const char* TableSubstitute(const AnsiString& faceName)
{
    for (const Substitute& s : kSubstitutes)
        if (SameText(faceName, s.Face))
            return s.Family;
    return nullptr;
}

// Families as the font database names them, folded to lower case and without the foundry
// that Qt appends to names that several foundries share ("Nimbus Sans [urw]").
std::set<QString> InstalledFamilies()
{
    std::set<QString> names;
    for (QString family : QFontDatabase::families()) {
        qsizetype bracket = family.indexOf(QLatin1String(" ["));
        if (bracket > 0)
            family.truncate(bracket);
        names.insert(family.toLower());
    }
    return names;
}

AnsiString ResolveFamily(const AnsiString& faceName)
{
    static const std::set<QString> installed = InstalledFamilies();
    auto isInstalled = [](const QString& family) { return installed.count(family.toLower()) > 0; };
    QString face = QString::fromUtf8(AnsiToUtf8(faceName));
    if (!face.isEmpty() && isInstalled(face))
        return faceName;
    if (const char* family = TableSubstitute(faceName); family && isInstalled(QString::fromLatin1(family)))
        return family;
    // fontconfig's own choice for the name (its aliases, else the default face).
    QString chosen = QFontInfo(QFont(face)).family();
    if (!chosen.isEmpty() && isInstalled(chosen))
        return Utf8ToAnsi(chosen.toStdString());
    return kLastResort;
}

struct FaceKey {
    AnsiString Name;
    int32_t Height;
    TFontStyles Style;
    TFontPitch Pitch;
    bool Antialiased;
    bool operator==(const FaceKey&) const = default;
};

int32_t CellHeight(QFont font, int32_t em)
{
    font.setPixelSize(em);
    QFontMetrics m(font);
    return m.ascent() + m.descent();
}

// The largest character height whose cell fits the given cell height, as the font mapper
// picks for a positive height.
int32_t EmForCell(const QFont& font, int32_t cell)
{
    int32_t reference = 1000;
    double ratio = double(reference) / std::max(1, CellHeight(font, reference));
    int32_t em = std::clamp<int32_t>(int32_t(std::lround(cell * ratio)), 1, kMaxFontPixels);
    while (em > 1 && CellHeight(font, em) > cell)
        --em;
    while (em < kMaxFontPixels && CellHeight(font, em + 1) <= cell)
        ++em;
    return em;
}

std::shared_ptr<const TFontFace> MakeFace(const FaceKey& key)
{
    QFont f(QString::fromUtf8(AnsiToUtf8(SubstituteFontFamily(key.Name))));
    f.setBold(key.Style & fsBold);
    f.setItalic(key.Style & fsItalic);
    f.setUnderline(key.Style & fsUnderline);
    f.setStrikeOut(key.Style & fsStrikeOut);
    if (key.Pitch == fpFixed)
        f.setFixedPitch(true);
    // The device context places glyphs by their own advances only, each a whole number of
    // pixels from the hinted font: a string is as wide as its characters added up.
    f.setKerning(false);
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setStyleStrategy(key.Antialiased ? QFont::PreferAntialias : QFont::NoAntialias);
    int32_t h = std::clamp(key.Height, -kMaxFontPixels, kMaxFontPixels);
    int32_t em = h < 0 ? -h : h > 0 ? EmForCell(f, h) : kDefaultEm;
    f.setPixelSize(em);
    return std::make_shared<const TFontFace>(f, em, key.Antialiased);
}

// Recently used faces of one thread, most recent first.
class TFaceCache {
public:
    TFaceCache() = default;
    ~TFaceCache();
    TFaceCache(const TFaceCache&) = delete;
    TFaceCache& operator=(const TFaceCache&) = delete;

    std::shared_ptr<const TFontFace> Get(const FaceKey& key)
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (app != FApp) {
            // Faces hold the font engines of one application; a new one starts afresh.
            FEntries.clear();
            FApp = app;
            if (app->thread() == QThread::currentThread())
                qAddPostRoutine(ClearThisThread);
        }
        for (size_t i = 0; i < FEntries.size(); ++i)
            if (FEntries[i].first == key) {
                std::rotate(FEntries.begin(), FEntries.begin() + ptrdiff_t(i), FEntries.begin() + ptrdiff_t(i) + 1);
                return FEntries.front().second;
            }
        auto face = MakeFace(key);
        if (FEntries.size() >= kFaceCacheSize)
            FEntries.pop_back();
        FEntries.insert(FEntries.begin(), {key, face});
        return face;
    }

    void Clear()
    {
        FEntries.clear();
        FApp = nullptr;
    }

private:
    // The application's thread drops its faces while the application still stands: font
    // engines must not outlive the font database.
    static void ClearThisThread();

    std::vector<std::pair<FaceKey, std::shared_ptr<const TFontFace>>> FEntries;
    QCoreApplication* FApp = nullptr;
};

thread_local TFaceCache tFaces;
// Set when this thread's cache is destroyed. The main thread's thread-local objects go before
// the program's static ones, and a post-routine of an application that is never deleted runs
// among the static ones: by then there is nothing left to clear.
thread_local bool tFacesGone = false;

TFaceCache::~TFaceCache() { tFacesGone = true; }

void TFaceCache::ClearThisThread()
{
    if (!tFacesGone)
        tFaces.Clear();
}

// The average character width as the font tables of the stored faces define it: lower-case
// letters and the blank weighted by their frequency in English text. Layouts measured in
// average characters (tab stops) then keep the widths they had with the original faces.
int32_t WeightedAverageCharWidth(const QFontMetrics& metrics)
{
    static constexpr int kLetterWeights[26] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6, 35, 20,
                                               56, 56, 17, 4,  49, 56, 71, 31, 10, 18, 3,  18, 2};
    constexpr int kBlankWeight = 166;
    constexpr int kTotalWeight = 1000;
    double sum = kBlankWeight * metrics.horizontalAdvance(QLatin1Char(' '));
    for (int i = 0; i < 26; ++i)
        sum += kLetterWeights[i] * metrics.horizontalAdvance(QLatin1Char(char('a' + i)));
    return std::max(1, int32_t(std::lround(sum / kTotalWeight)));
}

} // namespace

TFontFace::TFontFace(const QFont& font, int32_t em, bool antialiased)
    : Font(font), Metrics(font), Em(em), Ascent(Metrics.ascent()), Descent(Metrics.descent()),
      Height(Ascent + Descent), ExternalLeading(std::max(0, Metrics.leading())),
      AveCharWidth(WeightedAverageCharWidth(Metrics)), MaxCharWidth(Metrics.maxWidth()), Antialiased(antialiased)
{
}

AnsiString SubstituteFontFamily(const AnsiString& faceName)
{
    if (!HaveGuiApplication()) {
        const char* family = TableSubstitute(faceName);
        return family ? AnsiString(family) : faceName;
    }
    static std::mutex lock;
    static std::map<AnsiString, AnsiString> resolved;
    std::lock_guard guard(lock);
    auto it = resolved.find(faceName);
    if (it == resolved.end())
        it = resolved.emplace(faceName, ResolveFamily(faceName)).first;
    return it->second;
}

std::shared_ptr<const TFontFace> FontFace(const TFont& font)
{
    if (!HaveGuiApplication())
        throw EInvalidOperation("Fonts need a running GUI application");
    bool antialiased = gFontSmoothing && font.Quality() != fqNonAntialiased;
    return tFaces.Get(FaceKey{font.Name(), font.Height(), font.Style(), font.Pitch(), antialiased});
}

QFont MakeQFont(const TFont& font) { return FontFace(font)->Font; }

bool FontSmoothing() { return gFontSmoothing; }
void SetFontSmoothing(bool on) { gFontSmoothing = on; }

} // namespace kym
