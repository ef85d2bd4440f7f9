/*
 * Runs the dialog that edits a text line's entry and exit animations. The constructor builds two
 * mirrored halves, fills each effect box with the registered classes that can serve there, and
 * connects the signals. Execute loads the line's records into the controls, shows the form and
 * writes back after OK. While the form is open, EffectProperties, TravelPath and SetRegion work on
 * EntryOptions, ExitOptions and Bounds, which reach the records only in Execute's last steps.
 * FLine, set at the start of Execute, ties the button handlers to the line being edited.
 */
#include "editor/fTextAnimation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/fGDIPath.h"
#include "editor/fRect.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/uDisplayArea.h"
#include "foundation/ui/cSizedCheckBox.h"
#include "model/uBasicTextPage.h"
#include "model/uEffects.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Both directions pass through UTF-8, the form that QString and the ANSI helpers have in common.
QString Q(const AnsiString& s) { return QString::fromStdString(AnsiToUtf8(s)); }
AnsiString A(const QString& s) { return Utf8ToAnsi(s.toStdString()); }

// Null when nothing is selected, so callers test the result first. The item data must be read back
// as const void*, the very type the constructor stored, or QVariant would yield null.
TTextAnimateClass ClassOf(const QComboBox* box)
{
    if (box->currentIndex() < 0)
        return nullptr;
    return static_cast<TTextAnimateClass>(box->currentData().value<const void*>());
}

// The range also limits setValue: a loaded number outside lo..hi is pulled to the nearer end.
QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi)
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(lo, hi);
    return s;
}

} // namespace

TfrmTextAnimation::TfrmTextAnimation(QWidget* parent) : TModalForm(parent)
{
    setObjectName("frmTextAnimation");
    setWindowTitle("Text Animation");
    auto* layout = new QVBoxLayout(this);
    auto* sides = new QHBoxLayout();

    // Builds one half of the form and hands its widgets to the matching members. The halves differ
    // in names, captions and the size they ask for: the start size for an entry, the end size for
    // an exit.
    auto side = [&](bool entry) {
        auto* column = new QVBoxLayout();
        auto* check = NewSizedCheckBox(entry ? "Enable Entry Effect" : "Enable Exit Effect", this);
        check->setObjectName(entry ? "chkEntryEffect" : "chkExitEffect");
        auto* panel = new QGroupBox(this);
        panel->setObjectName(entry ? "pnlEntryEffect" : "pnlExitEffect");
        auto* form = new QFormLayout(panel);
        auto* effect = new QComboBox(panel);
        effect->setObjectName(entry ? "cbEntryEffect" : "cbExitEffect");
        auto* start = Spin(panel, entry ? "spnEntryStartTime" : "spnExitStartTime", 0, 999);
        auto* end = Spin(panel, entry ? "spnEntryEndTime" : "spnExitEndTime", -999, 999);
        auto* size = Spin(panel, entry ? "spnEntryStartSize" : "spnExitEndSize", 0, 999);
        auto* props = new QPushButton("Effect Properties", panel);
        props->setObjectName(entry ? "btnEntryEffectProperties" : "btnExitEffectProperties");
        auto* path = new QPushButton("Travel Path", panel);
        path->setObjectName(entry ? "btnEntryTravelPath" : "btnExitTravelPath");
        form->addRow("Effect", effect);
        form->addRow("Effect Start Time (sec)", start);
        form->addRow("Effect End Time (sec)", end);
        form->addRow(entry ? "Effect Start Size (%)" : "Effect End Size (%)", size);
        auto* buttons = new QHBoxLayout();
        buttons->addWidget(props);
        buttons->addWidget(path);
        form->addRow(buttons);
        column->addWidget(check);
        column->addWidget(panel);
        sides->addLayout(column);
        if (entry) {
            chkEntryEffect = check;
            pnlEntryEffect = panel;
            cbEntryEffect = effect;
            spnEntryStartTime = start;
            spnEntryEndTime = end;
            spnEntryStartSize = size;
            btnEntryEffectProperties = props;
            btnEntryTravelPath = path;
        } else {
            chkExitEffect = check;
            pnlExitEffect = panel;
            cbExitEffect = effect;
            spnExitStartTime = start;
            spnExitEndTime = end;
            spnExitEndSize = size;
            btnExitEffectProperties = props;
            btnExitTravelPath = path;
        }
    };
    side(true);
    side(false);
    layout->addLayout(sides);
    // Radio buttons with the same parent exclude each other, so checking one clears the other;
    // Execute relies on this and checks just one.
    rdoFullScreen = NewSizedRadioButton("Effect will be visible on the entire display surface", this);
    rdoFullScreen->setObjectName("rdoFullScreen");
    rdoBounded = NewSizedRadioButton("Effect will be visible in a limited region of the screen", this);
    rdoBounded->setObjectName("rdoBounded");
    rdoFullScreen->setChecked(true);
    btnSetRegion = new QPushButton("Set Region", this);
    btnSetRegion->setObjectName("btnSetRegion");
    auto* region = new QHBoxLayout();
    region->addWidget(rdoBounded);
    region->addWidget(btnSetRegion);
    region->addStretch();
    layout->addWidget(rdoFullScreen);
    layout->addLayout(region);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetButtonModalResult(box->button(QDialogButtonBox::Ok), mrOk);
    SetButtonModalResult(box->button(QDialogButtonBox::Cancel), mrCancel);
    layout->addWidget(box);

    // The registered animations, each listed where its class may serve.
    if (auto names = GetTextAnimationNames())
        for (int i = 0; i < names->Count(); ++i) {
            // A class is listed on a side only if it has that side's hook and the hook returns
            // true, so it may appear in both boxes, one or neither.
            TTextAnimateClass cls = TextAnimationClassAt(*names, i);
            if (!cls)
                continue;
            QVariant data = QVariant::fromValue<const void*>(cls);
            if (cls->CanEnter && cls->CanEnter())
                cbEntryEffect->addItem(Q((*names)[i]), data);
            if (cls->CanExit && cls->CanExit())
                cbExitEffect->addItem(Q((*names)[i]), data);
        }
    // findText gives -1 if the effect is not listed, which leaves the box without a selection.
    cbEntryEffect->setCurrentIndex(cbEntryEffect->findText("Travel"));
    cbExitEffect->setCurrentIndex(cbExitEffect->findText("Travel"));

    // The default pickers; each builds its dialog for a single call. For EditPath, null bounds
    // mean that no limiting region is set.
    PickRectangle = [](QWidget* owner, TRect& rect) {
        TfrmRectangle picker(owner);
        return picker.Execute(rect);
    };
    EditPath = [](QWidget* owner, TPoint origin, const TRect* bounds, AnsiString& path) {
        TfrmGDIPath editor(owner);
        editor.SetOrigin(origin);
        if (bounds)
            editor.SetBounds(*bounds);
        return editor.Execute(path);
    };

    // Connected after the boxes are filled, so filling them triggers no updates; the call at the
    // end sets the buttons once.
    connect(cbEntryEffect, &QComboBox::currentIndexChanged, this, [this] { UpdateButtons(); });
    connect(cbExitEffect, &QComboBox::currentIndexChanged, this, [this] { UpdateButtons(); });
    connect(chkEntryEffect, &QCheckBox::toggled, this, [this](bool on) {
        pnlEntryEffect->setEnabled(on);
        UpdateButtons();
    });
    connect(chkExitEffect, &QCheckBox::toggled, this, [this](bool on) {
        pnlExitEffect->setEnabled(on);
        UpdateButtons();
    });
    // Times stay in order: each field is the lower limit of the next.
    connect(spnEntryStartTime, &QSpinBox::valueChanged, this, [this](int v) { spnEntryEndTime->setMinimum(v); });
    // Raising a minimum also raises a smaller value, so a change runs down the chain. With an
    // entry end of 4, an entry start of 10 moves the end to 10, which then makes 10 the lowest
    // exit start. The max keeps that limit at 0 when the entry end is negative.
    connect(spnEntryEndTime, &QSpinBox::valueChanged, this, [this](int v) { spnExitStartTime->setMinimum(std::max(0, v)); });
    connect(spnExitStartTime, &QSpinBox::valueChanged, this, [this](int v) { spnExitEndTime->setMinimum(v); });
    connect(btnEntryEffectProperties, &QPushButton::clicked, this, [this] { EffectProperties(true); });
    connect(btnExitEffectProperties, &QPushButton::clicked, this, [this] { EffectProperties(false); });
    connect(btnEntryTravelPath, &QPushButton::clicked, this, [this] { TravelPath(true); });
    connect(btnExitTravelPath, &QPushButton::clicked, this, [this] { TravelPath(false); });
    connect(btnSetRegion, &QPushButton::clicked, this, [this] { SetRegion(); });
    UpdateButtons();
}

// The class hooks are optional, so each is tested before it is called. With no effect selected,
// both buttons of that side are disabled.
void TfrmTextAnimation::UpdateButtons()
{
    auto update = [](QComboBox* box, QPushButton* props, QPushButton* path) {
        TTextAnimateClass cls = ClassOf(box);
        props->setEnabled(cls && cls->HasProperties && cls->HasProperties());
        path->setEnabled(cls && cls->UsesTravelPath && cls->UsesTravelPath());
    };
    update(cbEntryEffect, btnEntryEffectProperties, btnEntryTravelPath);
    update(cbExitEffect, btnExitEffectProperties, btnExitTravelPath);
}

// The line must stay alive while the form is open, since the button handlers reach it through
// FLine. Records the line lacks are skipped both on loading and on storing, so OK does not create
// an animation.
bool TfrmTextAnimation::Execute(TTextLine& line)
{
    FLine = &line;
    TTextAnimation* entry = line.EntryAnimation.get();
    TTextAnimation* exit = line.ExitAnimation.get();
    TTextAnimation* loop = line.LoopAnimation.get();
    auto load = [&](TTextAnimation* rec, QCheckBox* check, QComboBox* box, QSpinBox* start, QSpinBox* end,
                    QSpinBox* size, bool isEntry, AnsiString& options) {
        if (!rec)
            return;
        // toggled fires only when the state changes, so the panel is also enabled or disabled
        // directly below.
        check->setChecked(rec->Enabled());
        // Minimums follow the values being loaded, so lift them first.
        end->setMinimum(-999);
        // The start goes in before the end because it moves the end's minimum. In fresh fields at
        // 0, a record running from 5 to 3 therefore shows 5 to 5.
        start->setValue(rec->StartTime);
        end->setValue(rec->EndTime);
        size->setValue(isEntry ? rec->StartSize : rec->EndSize);
        // The name is matched without regard to case. An unknown name leaves no selection, and OK
        // then stores an empty name.
        box->setCurrentIndex(box->findText(Q(rec->GetName()), Qt::MatchFixedString));
        (isEntry ? pnlEntryEffect : pnlExitEffect)->setEnabled(rec->Enabled());
        options = rec->Options;
    };
    // Drops the limit left by the entry end of an earlier run, which could otherwise push up the
    // exit start loaded now.
    spnExitStartTime->setMinimum(0);
    load(entry, chkEntryEffect, cbEntryEffect, spnEntryStartTime, spnEntryEndTime, spnEntryStartSize, true, EntryOptions);
    load(exit, chkExitEffect, cbExitEffect, spnExitStartTime, spnExitEndTime, spnExitEndSize, false, ExitOptions);
    UpdateButtons();

    // The region comes from the first enabled record; it is edited as a copy.
    bool bounded = false;
    // With no enabled record, the region stays empty and full screen is chosen.
    Bounds = TRect{};
    for (TTextAnimation* rec : {entry, exit, loop})
        if (rec && rec->Enabled()) {
            bounded = (rec->Flags & afBounded) != 0;
            Bounds = rec->Bounds;
            break;
        }
    (bounded ? rdoBounded : rdoFullScreen)->setChecked(true);

    if (ShowModal() != mrOk)
        return false;

    // The entry record takes the region even when full screen is chosen; the loop below gives it
    // to the others only when the effect is bounded.
    if (entry)
        entry->Bounds = Bounds;
    // The loop animation has no controls of its own here, yet it follows the same region choice.
    for (TTextAnimation* rec : {entry, exit, loop}) {
        if (!rec)
            continue;
        if (rdoBounded->isChecked()) {
            rec->Flags |= afBounded;
            rec->Bounds = Bounds;
        } else {
            rec->Flags &= ~afBounded;
        }
    }
    // Switching an effect off clears only its enabled flag. Times, sizes, options and name stay in
    // the record.
    auto store = [](TTextAnimation* rec, bool enabled, QComboBox* box, int32_t start, int32_t end, int32_t startSize,
                    int32_t endSize, const AnsiString& options) {
        if (!rec)
            return;
        if (!enabled) {
            rec->Flags &= ~afEnabled;
            return;
        }
        rec->Flags |= afEnabled;
        rec->StartTime = start;
        rec->EndTime = end;
        rec->StartSize = startSize;
        rec->EndSize = endSize;
        rec->Options = options;
        // At most the first 19 characters of the name are kept.
        rec->SetName(box->currentIndex() >= 0 ? A(box->currentText()).substr(0, 19) : AnsiString());
        rec->Path.reset(); // rebuilt from the options when it next runs
    };
    // An entry ends at 100 percent and an exit starts there, so the form asks only for the size at
    // the other end.
    store(entry, chkEntryEffect->isChecked(), cbEntryEffect, spnEntryStartTime->value(), spnEntryEndTime->value(),
          spnEntryStartSize->value(), 100, EntryOptions);
    store(exit, chkExitEffect->isChecked(), cbExitEffect, spnExitStartTime->value(), spnExitEndTime->value(), 100,
          spnExitEndSize->value(), ExitOptions);
    return true;
}

void TfrmTextAnimation::EffectProperties(bool entry)
{
    // A class without both hooks has nothing to edit, and the click is ignored.
    TTextAnimateClass cls = ClassOf(entry ? cbEntryEffect : cbExitEffect);
    if (!cls || !cls->Create || !cls->EditProperties)
        return;
    std::unique_ptr<TTextAnimate> instance = cls->Create();
    AttachTextAnimateToLine(instance.get(), FLine);
    // The conditional names the member string itself, not a temporary copy.
    cls->EditProperties(this, entry, entry ? EntryOptions : ExitOptions);
}

void TfrmTextAnimation::TravelPath(bool entry)
{
    if (!FLine)
        return;
    AnsiString& options = entry ? EntryOptions : ExitOptions;
    const TRect& r = FLine->Rect;
    // The path starts from the middle of the line's rectangle. The sum is taken in 64 bits because
    // two large 32-bit edges could overflow; edges 100 and 301 give 200.
    TPoint origin{int32_t((int64_t(r.Left) + r.Right) / 2), int32_t((int64_t(r.Top) + r.Bottom) / 2)};
    AnsiString path = GetKeyValue(options, "PATH");
    if (!EditPath(this, origin, rdoBounded->isChecked() ? &Bounds : nullptr, path))
        return;
    // The old PATH entry is removed before the new one is appended, so there are not two. Trim
    // takes off the leading space when no other option is left.
    options = Trim(RemoveKeyValue(options, "PATH") + " PATH=(" + path + ")");
}

void TfrmTextAnimation::SetRegion()
{
    // The picker gets a copy, so cancelling it cannot alter Bounds.
    TRect r = Bounds;
    // An empty or inverted region starts the picker at the whole display.
    if (r.Right <= r.Left || r.Bottom <= r.Top)
        r = TRect{0, 0, DisplaySizeOrScreen().X, DisplaySizeOrScreen().Y};
    // After a cancel, a usable region is kept, while an empty one becomes the whole display.
    if (PickRectangle(this, r))
        Bounds = r;
    else if (Bounds.Right <= Bounds.Left || Bounds.Bottom <= Bounds.Top)
        Bounds = TRect{0, 0, DisplaySizeOrScreen().X, DisplaySizeOrScreen().Y};
}

} // namespace kym
