/*
 * Lets the user pick one access point, either from a list of the APs the search found or by typing
 * an address into four octet fields, and on OK writes that address to the shared settings key and
 * keeps the chosen version. The constructor lays out every control at fixed pixel positions, and
 * one event filter routes all key presses and list mouse clicks through the form handlers. The
 * caller fills the list with ClearList, AddRow or AddNotFoundEntry before showing it. Each
 * non-spontaneous show then picks the mode from the first row. Two flags, m_closing and
 * m_inExitWarning, stop the invalid-character warning from firing while the dialog closes or from
 * inside itself.
 */
#include "apps/tidewell/Aplist.h"

#include "apps/tidewell/Application.h"
#include "platform/ui/MessageBox.h"
#include "common/Registry.h"
#include "common/SettingsKey.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>

#include <climits>
#include <functional>

TFormAPList* FormAPList = nullptr;

namespace tidewell {

// Gives the first octet the range 1 to 223 and the other three 0 to 255. For example,
// ClampOctet(0, 0) gives 1, ClampOctet(0, 250) gives 223 and ClampOctet(2, 300) gives 255.
int ClampOctet(int index, int value)
{
    const int low = index == 0 ? 1 : 0;
    const int high = index == 0 ? 223 : 255;
    return value < low ? low : value > high ? high : value;
}

}  // namespace tidewell

namespace {

// Zero means the screen's own DPI is used. A dialog copies this into m_dpi when it is built, so a
// new override only affects dialogs built after it.
int g_dpiOverride = 0;

// An octet field that tells when the focus has left it, after the field
// itself has handled the loss (so that a handler may take the focus back).
class OctetField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // Receives the focus reason so the dialog can ignore losses caused by switching windows or
    // opening popups.
    std::function<void(Qt::FocusReason)> onExit;

protected:
    void focusOutEvent(QFocusEvent* event) override
    {
        // The base handler runs first, so a handler that calls setFocus back on this field is not
        // undone by it.
        QLineEdit::focusOutEvent(event);
        if (onExit)
            onExit(event->reason());
    }
};

// Roles of a row's data: the registry bytes of its address and version.
constexpr int kAddressRole = Qt::UserRole;
// Versions are kept as raw registry bytes so that bbtnOKClick gets back exactly what was read,
// whatever the local 8-bit text decoding shows on screen.
constexpr int kVersionRole = Qt::UserRole + 1;
// Set on the rows of APs that answered the search (not on "not found").
constexpr int kAnsweredRole = Qt::UserRole + 2;

// The dialog's fonts, with their nearest look-alikes where they are missing.
QFont dialogFont(const char* family)
{
    QFont f;
    // Families are tried in this order, so the requested one wins when installed and a metric
    // look-alike is used otherwise.
    f.setFamilies({family, "Microsoft Sans Serif", "Arial", "Liberation Sans", "Nimbus Sans", "Helvetica"});
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(8);
    return f;
}

QString dotsText(bool large)
{
    // Makes three groups of 11 spaces and a dot, or 10 spaces with large fonts. PlaceOctetFields
    // measures the field gaps from this exact text, so changing it moves the fields.
    const QString group = QString(large ? 10 : 11, ' ') + '.';
    return group + group + group;
}

// Paints a widget's background roles in `colour`, whatever its state.
void paintBackground(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    // All three colour groups are set, so a disabled or unfocused widget keeps the colour too.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, colour);
        p.setColor(group, QPalette::Window, colour);
    }
    w->setPalette(p);
}

}  // namespace

// m_dpi takes the override current at construction; zero leaves largeFonts to ask the screen.
TFormAPList::TFormAPList(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_dpi(g_dpiOverride)
{
    // Named like the form object: the section of its captions in a language file.
    setObjectName("FormAPList");
    setWindowTitle("AP List");
    // Every child geometry below is absolute, in pixels, against this fixed size.
    setFixedSize(315, 284);
    setFont(dialogFont("MS Sans Serif"));

    // Returns the widget so it can be created and named in one expression; each static_cast only
    // converts back to the type just created.
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(name);
        return w;
    };

    bbtnOK = static_cast<QPushButton*>(named(new QPushButton("&OK", this), "bbtnOK"));
    bbtnOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    bbtnOK->setDefault(true);
    bbtnOK->setGeometry(70, 251, 80, 26);
    bbtnCancel = static_cast<QPushButton*>(named(new QPushButton("&Cancel", this), "bbtnCancel"));
    bbtnCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    bbtnCancel->setGeometry(165, 251, 80, 26);

    GroupBox1 = static_cast<QGroupBox*>(named(new QGroupBox(this), "GroupBox1"));
    GroupBox1->setGeometry(8, 2, 299, 206);

    RadioButton1 = static_cast<QRadioButton*>(
        named(new QRadioButton("&Automatically Find AP's IP Address", GroupBox1), "RadioButton1"));
    RadioButton1->setGeometry(10, 10, 280, 20);
    Label1 = static_cast<QLabel*>(
        named(new QLabel("Please select one Access Point to upgrade.", GroupBox1), "Label1"));
    // Captions are never interpreted as rich text.
    Label1->setTextFormat(Qt::PlainText);
    Label1->setGeometry(28, 30, 262, 16);

    ListView1 = static_cast<QTreeWidget*>(named(new QTreeWidget(GroupBox1), "ListView1"));
    ListView1->setGeometry(28, 48, 258, 94);
    ListView1->setColumnCount(2);
    ListView1->setHeaderLabels({"IP Address", "Version"});
    ListView1->header()->setSectionsMovable(false);
    // Both columns keep a fixed width of 120 instead of stretching the last one.
    ListView1->header()->setStretchLastSection(false);
    ListView1->setColumnWidth(0, 120);
    ListView1->setColumnWidth(1, 120);
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setAllColumnsShowFocus(true);
    {
        // The selection stays visible while the list does not have the focus.
        QPalette p = ListView1->palette();
        p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   p.color(QPalette::Active, QPalette::HighlightedText));
        ListView1->setPalette(p);
    }

    RadioButton2 = static_cast<QRadioButton*>(
        named(new QRadioButton("&Manually Assign AP's IP Address", GroupBox1), "RadioButton2"));
    RadioButton2->setGeometry(10, 148, 280, 20);

    StaticText1 = static_cast<QLabel*>(named(new QLabel(GroupBox1), "StaticText1"));
    StaticText1->setTextFormat(Qt::PlainText);
    StaticText1->setFrameStyle(QFrame::Box | QFrame::Plain);
    StaticText1->setLineWidth(1);
    StaticText1->setMargin(0);
    StaticText1->setIndent(0);
    // Needed so that the Window colour set by paintBackground is actually painted behind the dots.
    StaticText1->setAutoFillBackground(true);
    QFont dotsFont = dialogFont("Arial");
    dotsFont.setBold(true);
    StaticText1->setFont(dotsFont);
    StaticText1->setText(dotsText(false));

    QFont octetFont = dialogFont("MS Sans Serif");
    // A pixel size replaces the point size that dialogFont set.
    octetFont.setPixelSize(13);
    octetFont.setBold(true);
    const char* memoNames[] = {"Memo1", "Memo2", "Memo3", "Memo4"};
    QLineEdit** memos[] = {&Memo1, &Memo2, &Memo3, &Memo4};
    for (int i = 0; i < 4; ++i) {
        auto* m = static_cast<OctetField*>(named(new OctetField(GroupBox1), memoNames[i]));
        m->setFrame(false);
        m->setMaxLength(3);
        m->setAlignment(Qt::AlignCenter);
        m->setFont(octetFont);
        m->setTextMargins(0, 0, 0, 0);
        m->setContextMenuPolicy(Qt::DefaultContextMenu);
        *memos[i] = m;
        // This also fires for the setText inside MemoChange, which runs it once more with the
        // clamped value; that value is in range, so it stops there.
        connect(m, &QLineEdit::textChanged, this, [this, i] { MemoChange(i); });
        // Only a move to another control of the dialog leaves a field.
        m->onExit = [this, i](Qt::FocusReason reason) {
            // Without this filter, the warning's own message box, which takes the focus from the
            // field, would start MemoExit again.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                MemoExit(i);
        };
    }

    Label2 = static_cast<QLabel*>(named(
        new QLabel("Note: If you select manual assignment, the AP's version could not be verified.", this),
        "Label2"));
    Label2->setTextFormat(Qt::PlainText);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setGeometry(10, 212, 295, 34);

    setTabOrder(bbtnOK, bbtnCancel);
    setTabOrder(bbtnCancel, RadioButton1);
    setTabOrder(RadioButton1, ListView1);
    setTabOrder(ListView1, RadioButton2);
    setTabOrder(RadioButton2, Memo1);
    setTabOrder(Memo1, Memo2);
    setTabOrder(Memo2, Memo3);
    setTabOrder(Memo3, Memo4);

    connect(bbtnOK, &QPushButton::clicked, this, &TFormAPList::bbtnOKClick);
    connect(bbtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A switch toggles both buttons; only the one turning on calls RadioButton1Click, which checks
    // RadioButton1 itself and so handles both modes.
    for (QRadioButton* r : {RadioButton1, RadioButton2})
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                RadioButton1Click();
        });
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, &TFormAPList::ListView1SelectItem);

    // Keyboard preview: the dialog sees every key before the focused control.
    for (QWidget* w : std::initializer_list<QWidget*>{bbtnOK, bbtnCancel, RadioButton1, ListView1, RadioButton2,
                                                      Memo1, Memo2, Memo3, Memo4})
        w->installEventFilter(this);
    // Mouse events reach the list's viewport, not the list itself, so the viewport needs its own
    // filter.
    ListView1->viewport()->installEventFilter(this);

    // FormCreate already places the fields when fonts are large; this call places them in the
    // small-font case as well.
    FormCreate();
    PlaceOctetFields();
}

TFormAPList::~TFormAPList() = default;

// Static: it changes the value shared by all dialogs, and only those constructed afterwards see
// it.
void TFormAPList::setScreenDpiOverride(int dpi) { g_dpiOverride = dpi; }

// Uses the override when positive, else the screen's logical DPI rounded, else 96. At 120 or more
// (125% scaling) the fonts count as large.
bool TFormAPList::largeFonts() const
{
    int dpi = m_dpi;
    if (dpi <= 0) {
        QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        dpi = s ? qRound(s->logicalDotsPerInchY()) : 96;
    }
    return dpi >= 120;
}

QLineEdit* TFormAPList::memo(int index) const
{
    QLineEdit* const memos[] = {Memo1, Memo2, Memo3, Memo4};
    // Gives null outside 0 to 3. MemoKeyPress returns early for index 3, so its FocusMemo(index +
    // 1) stays in range.
    return index >= 0 && index < 4 ? memos[index] : nullptr;
}

int TFormAPList::memoIndex(const QObject* o) const
{
    for (int i = 0; i < 4; ++i)
        if (memo(i) == o)
            return i;
    return -1;
}

void TFormAPList::ClearList() { ListView1->clear(); }

void TFormAPList::AddRow(const std::string& address, const std::optional<std::string>& version)
{
    // The list owns the new item and frees it on clear.
    auto* item = new QTreeWidgetItem(ListView1);
    item->setText(0, QString::fromLocal8Bit(address));
    item->setData(0, kAddressRole, QByteArray::fromStdString(address));
    // The flag lets bbtnOKClick tell a found AP from the "not found" row, which has no such flag.
    item->setData(0, kAnsweredRole, true);
    if (version) {
        item->setText(1, QString::fromLocal8Bit(*version));
        item->setData(1, kVersionRole, QByteArray::fromStdString(*version));
    }
}

void TFormAPList::AddNotFoundEntry()
{
    auto* item = new QTreeWidgetItem(ListView1);
    // The caption doubles as the row's address bytes. FormActivate recognises it,
    // case-insensitively, and disables automatic mode.
    item->setText(0, kNotFound);
    item->setData(0, kAddressRole, QByteArray(kNotFound));
    item->setFirstColumnSpanned(true);  // it has no version: let its caption use the row
}

// --- form events ---------------------------------------------------------

void TFormAPList::FormCreate()
{
    // Large fonts get non-bold octets and one space fewer per dots group, so the address still
    // fits its frame.
    if (largeFonts()) {
        for (int i = 0; i < 4; ++i) {
            QFont f = memo(i)->font();
            f.setBold(false);
            memo(i)->setFont(f);
        }
        SetDotsText(true);
    }
}

// Runs at every show, because the dialog may now be on a screen with a different DPI.
void TFormAPList::FormShow() { SetDotsText(largeFonts()); }

void TFormAPList::SetDotsText(bool large)
{
    StaticText1->setText(dotsText(large));
    PlaceOctetFields();
}

// The four fields sit in the gaps between the dots of StaticText1, so
// that the frame reads as one address field.
void TFormAPList::PlaceOctetFields()
{
    const QString text = StaticText1->text();
    const QFontMetrics fm(StaticText1->font());
    const int frame = StaticText1->frameWidth();
    // gap is the width of the spaces before the first dot, which is also the width of each field.
    // StaticText1 gets one extra gap at its end for the fourth field.
    const int gap = fm.horizontalAdvance(text.left(text.indexOf('.')));
    // The taller of the two fonts plus 6 pixels, so that bold octets fit inside the frame.
    const int height = qMax(fm.height(), QFontMetrics(Memo1->font()).height()) + 6;
    const int left = 28, top = 174;
    StaticText1->setGeometry(left, top, 2 * frame + fm.horizontalAdvance(text) + gap, height + 2 * frame);
    int from = 0;  // start of the current gap, in text coordinates
    for (int i = 0; i < 4; ++i) {
        int dot = text.indexOf('.', from);
        // Fields 0 to 2 end at their dot; the last one ends one gap past the text. With gap g and
        // dot width d, field 0 spans 0 to g and field 1 spans g+d to 2g+d.
        int end = i < 3 ? fm.horizontalAdvance(text.left(dot)) : fm.horizontalAdvance(text) + gap;
        int start = i == 0 ? 0 : fm.horizontalAdvance(text.left(from));
        memo(i)->setGeometry(left + frame + start, top + frame, end - start, height);
        // Fields are raised so they sit above StaticText1 and take the clicks.
        memo(i)->raise();
        from = dot + 1;
    }
}

void TFormAPList::SetOctetColours(bool editable)
{
    const QPalette& p = palette();
    // Editable fields use the Base colour and read-only ones the Window colour, so the fields and
    // the dots frame change shade together.
    const QColor colour = editable ? p.color(QPalette::Active, QPalette::Base)
                                   : p.color(QPalette::Active, QPalette::Window);
    for (int i = 0; i < 4; ++i)
        paintBackground(memo(i), colour);
    paintBackground(StaticText1, colour);
}

void TFormAPList::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show, such as restoring from minimised, keeps the current mode and the fields
    // as they are.
    if (!event->spontaneous()) {
        m_closing = false;
        FormShow();
        FormActivate();
    }
}

void TFormAPList::done(int result)
{
    // Set before done hides the dialog, so that focus losses during closing do not show the
    // warning.
    m_closing = true;
    QDialog::done(result);
}

void TFormAPList::FormActivate()
{
    QTreeWidgetItem* first = ListView1->topLevelItem(0);
    // An empty list counts as "not found", so the dialog opens in manual mode.
    if (!first || first->text(0).compare(kNotFound, Qt::CaseInsensitive) == 0) {
        RadioButton1->setEnabled(false);
        RadioButton2->setChecked(true);
    } else {
        RadioButton1->setEnabled(true);
        RadioButton1->setChecked(true);
    }
    // Called directly because setChecked on a button that is already checked emits no toggled
    // signal.
    RadioButton1Click();
}

void TFormAPList::RadioButton1Click()
{
    const QPalette& p = palette();
    if (RadioButton1->isChecked()) {
        ListView1->setEnabled(true);
        paintBackground(ListView1->viewport(), p.color(QPalette::Active, QPalette::Base));
        for (int i = 0; i < 4; ++i)
            memo(i)->setEnabled(false);
        SetOctetColours(false);
        // Selecting the first row means OK is enabled whenever the list has a row.
        if (QTreeWidgetItem* first = ListView1->topLevelItem(0))
            ListView1->setCurrentItem(first);
        bbtnOK->setEnabled(!ListView1->selectedItems().isEmpty());
        // No focus step here: only the manual mode moves the focus.
    } else {
        ListView1->clearSelection();
        ListView1->setEnabled(false);
        paintBackground(ListView1->viewport(), p.color(QPalette::Active, QPalette::Window));
        for (int i = 0; i < 4; ++i)
            memo(i)->setEnabled(true);
        SetOctetColours(true);
        // A field left filled from an earlier showing enables OK straight away.
        UpdateOkFromFields();
        FocusMemo(0);
    }
}

bool TFormAPList::FormKeyDown(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape cancels from any control, because the filter sees the key first.
        reject();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A focused button takes Enter itself; anywhere else Enter is OK.
        if (qobject_cast<QPushButton*>(QApplication::focusWidget()))
            return false;
        // Enter is swallowed even while OK is disabled, so no control acts on it.
        if (bbtnOK->isEnabled())
            bbtnOKClick();
        return true;
    default:
        return false;
    }
}

// --- the list ------------------------------------------------------------

void TFormAPList::ListView1Click() { bbtnOK->setEnabled(!ListView1->selectedItems().isEmpty()); }
// Runs before the list handles the key. The selection change that follows updates OK again through
// ListView1SelectItem.
void TFormAPList::ListView1KeyDown() { bbtnOK->setEnabled(!ListView1->selectedItems().isEmpty()); }
void TFormAPList::ListView1SelectItem() { bbtnOK->setEnabled(!ListView1->selectedItems().isEmpty()); }

// --- the octet fields ----------------------------------------------------

void TFormAPList::FocusMemo(int index)
{
    // The text is selected, so the next digit typed replaces it.
    memo(index)->setFocus(Qt::TabFocusReason);
    memo(index)->selectAll();
}

void TFormAPList::UpdateOkFromFields()
{
    // OK needs all four fields non-empty; whether they hold only digits is checked in bbtnOKClick.
    bool full = true;
    for (int i = 0; i < 4; ++i)
        full = full && !memo(i)->text().isEmpty();
    bbtnOK->setEnabled(full);
}

bool TFormAPList::MemoKeyPress(int index, QKeyEvent* event)
{
    const QString typed = event->text();
    // Returning true swallows the key; returning false lets the field handle it.
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        return false;  // dialog navigation and editing keys, not characters
    default:
        break;
    }
    if (typed.isEmpty())
        return false;  // not a character: cursor keys and the like
    const QChar c = typed[0];
    QLineEdit* field = memo(index);
    const bool digit = c >= '0' && c <= '9';
    // The last field only takes digits and never moves the focus onward.
    if (index == 3)
        return !digit;
    // A space or dot moves to the next field only when this one has text, and is never inserted.
    if (c == ' ' || c == '.') {
        if (!field->text().isEmpty())
            FocusMemo(index + 1);
        return true;
    }
    if (!digit)
        return true;
    const qsizetype length = field->text().size();
    const qsizetype selected = field->selectedText().size();
    // Auto-advance: with "19" in the field and nothing selected, typing 2 inserts it to make "192"
    // and moves to the next field. Typing 1 into an empty field returns false, so the field
    // inserts it normally.
    if ((length == 3 && selected == 1) || (length >= 2 && selected == 0)) {
        field->insert(c);  // the digit still goes into this field, within its limit
        FocusMemo(index + 1);
        return true;
    }
    return false;
}

void TFormAPList::MemoChange(int index)
{
    QLineEdit* field = memo(index);
    const QString text = field->text();
    if (!text.isEmpty()) {
        // Typing cannot get a non-digit past MemoKeyPress; a paste can.
        const std::optional<int> value = tidewell::StrToInt(text);
        if (!value) {
            // Only a paste gets here: reported as the application reports an
            // error no handler catches; the field is left as it is.
            tidewell::ShowReport(QString(kNotAnInteger).arg(text), this);
            return;
        }
        // For example, "300" pasted into field 0 becomes "223".
        const int clamped = tidewell::ClampOctet(index, *value);
        if (clamped != *value)
            field->setText(QString::number(clamped));
    }
    UpdateOkFromFields();
}

std::optional<int> TFormAPList::FirstNonDigitField() const
{
    for (int i = 0; i < 4; ++i)
        for (QChar c : memo(i)->text())
            if (c < '0' || c > '9')
                return i;
    return std::nullopt;
}

void TFormAPList::MemoExit(int index)
{
    // Re-entry, closing and a hidden dialog all skip the check.
    if (m_inExitWarning || m_closing || !isVisible())
        return;
    for (QChar c : memo(index)->text()) {
        if (c < '0' || c > '9') {
            // The flag stays set while the modal box runs, because the box takes the focus and
            // would otherwise start this check again.
            m_inExitWarning = true;
            kavo::ui::MessageBox::show(this, kInvalidCharacters, QString(), kavo::ui::Icon::Warning);
            FocusMemo(index);
            m_inExitWarning = false;
            return;
        }
    }
}

bool TFormAPList::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (FormKeyDown(key))
            return true;
        if (watched == ListView1) {
            ListView1KeyDown();
            return false;
        }
        // Keys for any other watched control pass through unless FormKeyDown took them.
        const int index = memoIndex(watched);
        return index >= 0 && MemoKeyPress(index, key);
    }
    if (watched == ListView1->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            // A click on empty space in the list clears the selection.
            if (!ListView1->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint()))
                ListView1->clearSelection();
        } else if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick) {
            // Release and double click update OK after the list has changed its selection on
            // press.
            ListView1Click();
        }
    }
    return QDialog::eventFilter(watched, event);
}

// --- OK --------------------------------------------------------------------

void TFormAPList::bbtnOKClick()
{
    // A row without a version, and any manual address, gives version "0".
    std::string address, version = "0";
    std::optional<std::string> versionText;
    if (RadioButton1->isChecked()) {
        const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
        if (selected.isEmpty())
            return;
        address = selected.front()->data(0, kAddressRole).toByteArray().toStdString();
        const QVariant v = selected.front()->data(1, kVersionRole);
        if (v.isValid())
            version = v.toByteArray().toStdString();
        // versionText is the version for an answered row, an empty string for an answered row
        // without one, and nullopt for manual entry or the "not found" row.
        if (selected.front()->data(0, kAnsweredRole).toBool())
            versionText = v.isValid() ? version : std::string();
    } else {
        // A pasted non-digit is refused here too, never written as an address.
        if (const std::optional<int> bad = FirstNonDigitField()) {
            kavo::ui::MessageBox::show(this, kInvalidCharacters, QString(), kavo::ui::Icon::Warning);
            FocusMemo(*bad);
            return;
        }
        for (int i = 0; i < 4; ++i) {
            if (memo(i)->text().isEmpty())
                return;
            if (i)
                address += '.';
            address += memo(i)->text().toStdString();
        }
    }

    auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
    // On a failed write the error is reported and the dialog stays open.
    if (!key || !key->writeString(kavo::settings::kIpAddress, address)) {
        tidewell::ShowReport(QString(kWriteFailed).arg(kavo::settings::kIpAddress), this);
        return;
    }
    key.reset();

    // Dots are removed, so "1.2.3" becomes "123" in m_curApVersion.
    std::erase(version, '.');
    m_curApVersion = version;
    m_chosenVersionText = versionText;
    accept();
}
