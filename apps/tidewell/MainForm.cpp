// TFormMain: the window's construction (its two pages, the buttons, the
// pictures, places and sizes) and the step indicators of page 2.
#include "apps/tidewell/Main.h"

#include "apps/tidewell/Application.h"
#include "apps/tidewell/BitBtn.h"
#include "apps/tidewell/Controls.h"
#include "platform/ui/FileDialog.h"
#include "apps/tidewell/LangIni.h"
#include "apps/tidewell/MainPictures.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>

#include <algorithm>

namespace {

using namespace tidewell;

// Client area the form is fixed to; PageControl1 takes its full width and the top 274 pixels,
// leaving the band from y 278 for the logo panel and the buttons.
constexpr int kClientWidth = 510;
constexpr int kClientHeight = 331;
constexpr int kTickLeft = 200;
constexpr int kRowLabelLeft = 223;
constexpr int kMarkerLeft = 202;
// Tops of the five step rows on page 2, row 1 first; each label top is two pixels below its tick
// top. Both arrays are read as row minus one, through the clamps in RowTickTop and RowLabelTop.
constexpr int kTickTops[5] = {43, 71, 99, 126, 154};
constexpr int kLabelTops[5] = {45, 73, 101, 128, 156};

QFont formFont()
{
    // MS Sans Serif 8 points, or the nearest sans serif face there is.
    QFont f;
    // setFamilies takes the list in order of preference, so the first face the system has is used.
    f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                   QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                   QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
    f.setPointSize(8);
    return f;
}

// Starts from base so the heading keeps formFont's family list and changes only size and weight.
QFont headingFont(const QFont& base)
{
    QFont f = base;
    f.setPointSize(10);
    f.setBold(true);
    return f;
}

// Sets the object name and hands back the same pointer, so a widget can be created, named and
// stored in one expression.
template <typename W>
W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// With wrapWidth 0 the label sizes itself to its text; with a positive wrapWidth it wraps inside a
// fixed box of wrapWidth by height, e.g. 290 by 48 for the page 1 descriptions.
QLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top,
              int wrapWidth = 0, int height = 0)
{
    auto* l = named(new QLabel(parent), name);
    // Texts are shown as they are, never as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->move(left, top);
    if (wrapWidth > 0) {
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->resize(wrapWidth, height);
    } else {
        l->adjustSize();
    }
    return l;
}

// Keeps a window's frame centred on the screen's work area until the frame
// is known: the window system tells it only once the window is shown, so
// until then the frame is taken to be the client area, and the window is
// centred again as soon as its frame is known.
class FrameCentring : public QObject {
public:
    explicit FrameCentring(QWidget* window) : QObject(window)
    {
        window->installEventFilter(this);
        centre(window);
    }

    // The frame size differs from the client size only once the window system has added its
    // decorations, so earlier Show and Move events pass through untouched. After the one centring
    // with the real frame the filter removes itself and is deleted later, so moves made afterwards
    // are left alone. Returning false lets every event reach the window.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWidget*>(watched);
        if ((event->type() == QEvent::Show || event->type() == QEvent::Move) && window->isVisible() &&
            window->frameGeometry().size() != window->size()) {
            centre(window);
            window->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    // Centres the frame, not the client area: a 1920 by 1040 work area and a 520 by 360 frame give
    // a top-left of (700, 340). With no screen at all the window stays where it is.
    static void centre(QWidget* window)
    {
        QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        const QSize frame = window->frameGeometry().size();
        window->move(area.left() + (area.width() - frame.width()) / 2,
                     area.top() + (area.height() - frame.height()) / 2);
    }
};

// The picture is sized to its pixmap, so it shows unscaled with its top-left at left, top.
QLabel* picture(QWidget* parent, const char* name, const QPixmap& pm, int left, int top)
{
    auto* l = named(new TImage(parent), name);
    l->setPixmap(pm);
    l->setGeometry(left, top, pm.width(), pm.height());
    return l;
}

}  // namespace

void TFormMain::BuildForm()
{
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QString::fromLatin1(kMainCaption));
    // No maximise button is asked for; with setFixedSize the window keeps its size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(formFont());

    // The page control: its sheets have no tabs, only the program switches.
    PageControl1 = named(new QStackedWidget(this), "PageControl1");
    PageControl1->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    PageControl1->setGeometry(0, 0, kClientWidth, 274);
    // Added in this order, page 1 is index 0 and page 2 index 1 of the stack.
    TabSheet1 = named(new TTabSheet(QStringLiteral("TabSheet1")), "TabSheet1");
    TabSheet2 = named(new TTabSheet(QStringLiteral("TabSheet2")), "TabSheet2");
    PageControl1->addWidget(TabSheet1);
    PageControl1->addWidget(TabSheet2);
    // Both pages must be built before the tab order below, which uses cbMethod from BuildPage1.
    BuildPage1();
    BuildPage2();

    // Panel2 is created first, so Panel1, created later as a sibling, lies above it where they
    // overlap.
    Panel2 = named(new TPanel(this), "Panel2");
    Panel2->setGeometry(12, 278, 161, 46);
    Panel1 = named(new TPanel(this), "Panel1");
    Panel1->setGeometry(16, 283, 160, 32);
    Image1 = picture(Panel1, "Image1", pictures::logo(), 0, 0);

    BitBtn1 = named(new QPushButton(QStringLiteral("< &Back"), this), "BitBtn1");
    BitBtn1->setGeometry(242, 289, 75, 25);
    BitBtn1->setEnabled(false);
    BitBtn2 = named(new TBitBtn(QStringLiteral("&Next >"), this), "BitBtn2");
    BitBtn2->setGlyph(pictures::nextGlyph(), TBitBtn::GlyphRight);
    BitBtn2->setGeometry(330, 289, 75, 25);
    BitBtn4 = named(new TBitBtn(QStringLiteral("&Finish"), this), "BitBtn4");
    BitBtn4->setGlyph(pictures::finishGlyph(), TBitBtn::GlyphLeft);
    // Copies Next's geometry, set just above, so the hidden Finish button takes exactly Next's
    // place.
    BitBtn4->setGeometry(BitBtn2->geometry());
    BitBtn4->setDefault(true);
    BitBtn4->hide();
    BitBtn3 = named(new QPushButton(QStringLiteral("&Cancel"), this), "BitBtn3");
    BitBtn3->setGeometry(418, 289, 75, 25);
    // With mouse tracking the form's event filter sees mouse moves over Cancel even with no button
    // pressed.
    BitBtn3->setMouseTracking(true);
    BitBtn3->installEventFilter(this);

    SaveDialog1 = named(new TSaveDialog(this), "SaveDialog1");
    OpenDialog1 = named(new TOpenDialog(this), "OpenDialog1");
    LngINISupp1 = named(new TLngINISupp(this), "LngINISupp1");
    MsgINISupp1 = named(new TMsgINISupp(this), "MsgINISupp1");

    // Every click runs its handler inside Guarded; Finish (BitBtn4) runs BitBtn3Click, the same
    // handler as Cancel.
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Guarded([this] { BitBtn1Click(); }); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { Guarded([this] { BitBtn2Click(); }); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { Guarded([this] { BitBtn3Click(); }); });
    connect(BitBtn4, &QPushButton::clicked, this, [this] { Guarded([this] { BitBtn3Click(); }); });
    // Tab order: the method box, Back, Next, Finish, Cancel.
    setTabOrder(cbMethod, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, BitBtn4);
    setTabOrder(BitBtn4, BitBtn3);

    // The frame centred on the screen.
    new FrameCentring(this);
}

void TFormMain::BuildPage1()
{
    QWidget* page = TabSheet1;
    Image3 = picture(page, "Image3", pictures::banner(), 12, 16);
    Label1 = label(page, "Label1", QStringLiteral("Select the Update Method"), 200, 16);
    // adjustSize again because label() sized the text in the form's font, before the bold 10 point
    // heading font was set.
    Label1->setFont(headingFont(font()));
    Label1->adjustSize();
    Label5 = label(page, "Label5",
                   QStringLiteral("1. Update Firmware from the Internet - Update the firmware from the "
                                  "Internet. The updating will be done automatically."),
                   200, 46, 290, 48);
    Label6 = label(page, "Label6",
                   QStringLiteral("2. Update Firmware from the Disk - Specify the update firmware from "
                                  "the disk. The updating will be done automatically."),
                   200, 96, 290, 48);
    Label7 = label(page, "Label7",
                   QStringLiteral("3. Download Firmware from the Internet - Download the firmware to a "
                                  "folder in your computer."),
                   200, 150, 290, 48);

    cbMethod = named(new QComboBox(page), "cbMethod");
    cbMethod->setEditable(false);
    // Items go in kMethodItems' order, so a combo index matches its place in that array.
    for (const char* item : kMethodItems)
        cbMethod->addItem(QString::fromLatin1(item));
    cbMethod->setGeometry(200, 204, 281, 22);
    // The run's method follows the choice while page 1 shows; Next fixes it
    // for the run (page 1 may show another one after Back).
    connect(cbMethod, &QComboBox::currentIndexChanged, this, [this] {
        if (PageControl1->currentWidget() == TabSheet1)
            m_runMethod = Method();
    });

    // The proxy and download buttons start hidden; only other code shows them.
    btnProxy = named(new QPushButton(QStringLiteral("&Proxy Setup"), page), "btnProxy");
    btnProxy->setGeometry(200, 236, 89, 25);
    btnProxy->hide();
    connect(btnProxy, &QPushButton::clicked, this, [this] { Guarded([this] { btnProxyClick(); }); });
    btnDownload = named(new QPushButton(QStringLiteral("btnDownload"), page), "btnDownload");
    btnDownload->setGeometry(300, 236, 89, 25);
    btnDownload->hide();
    connect(btnDownload, &QPushButton::clicked, this, [this] { Guarded([this] { btnDownloadClick(); }); });
}

void TFormMain::BuildPage2()
{
    QWidget* page = TabSheet2;
    // Mouse tracking and the form's filter let it see mouse moves across page 2 without a pressed
    // button.
    page->setMouseTracking(true);
    page->installEventFilter(this);
    Image2 = picture(page, "Image2", pictures::banner(), 12, 16);
    Label2 = label(page, "Label2", QStringLiteral("Update Procedure"), 200, 16);
    Label2->setFont(headingFont(font()));
    Label2->adjustSize();

    const QPixmap tick = pictures::tick();
    // Pointers to the five members let one loop create each tick, row i+1 at kTickTops[i], all
    // hidden at first.
    QLabel** ticks[5] = {&imgT1, &imgT2, &imgT3, &imgT4, &imgT5};
    const char* tickNames[5] = {"imgT1", "imgT2", "imgT3", "imgT4", "imgT5"};
    for (int i = 0; i < 5; ++i) {
        *ticks[i] = picture(page, tickNames[i], tick, kTickLeft, kTickTops[i]);
        (*ticks[i])->hide();
    }

    const QString connecting = QStringLiteral("Connecting to the ftp server");
    const QString retrieving = QStringLiteral("Retrieving available update information");
    const QString installing = QStringLiteral("Installing files");
    // Rows 1, 2 and 5 each get two labels at the same place; the second of each is hidden below,
    // so a row's text changes by showing the other label. The same text can appear in two rows,
    // e.g. retrieving in rows 1 and 2.
    labT1_1 = label(page, "labT1_1", connecting, kRowLabelLeft, kLabelTops[0]);
    labT1_2 = label(page, "labT1_2", retrieving, kRowLabelLeft, kLabelTops[0]);
    labT2_1 = label(page, "labT2_1", retrieving, kRowLabelLeft, kLabelTops[1]);
    labT2_2 = label(page, "labT2_2", installing, kRowLabelLeft, kLabelTops[1]);
    labT3 = label(page, "labT3", QStringLiteral("Downloading files"), kRowLabelLeft, kLabelTops[2]);
    labT4 = label(page, "labT4", QStringLiteral("Disconnecting from the ftp server"), kRowLabelLeft,
                  kLabelTops[3]);
    labT5_1 = label(page, "labT5_1", installing, kRowLabelLeft, kLabelTops[4]);
    labT5_2 = label(page, "labT5_2", QStringLiteral("Saving files to disk"), kRowLabelLeft, kLabelTops[4]);
    labT1_2->hide();
    labT2_2->hide();
    labT5_2->hide();

    // One cross for the whole page, moved to the failing row by CrossAtRow or CrossAtMarker.
    imgErr = picture(page, "imgErr", pictures::cross(), kTickLeft, kTickTops[0]);
    imgErr->hide();
    imgDot = named(new TAnimatedImage(page), "imgDot");
    imgDot->setFrames(pictures::markerFrames(), pictures::kMarkerFrameMs);
    // The marker starts at row 1's tick top, 14 by 14, two pixels right of the ticks.
    imgDot->setGeometry(kMarkerLeft, kTickTops[0], 14, 14);

    GroupBox1 = named(new QGroupBox(QStringLiteral("Download Progress"), page), "GroupBox1");
    GroupBox1->setGeometry(201, 184, 284, 73);
    Label3 = label(GroupBox1, "Label3", QStringLiteral("0%"), 10, 21);
    Label4 = label(GroupBox1, "Label4", QStringLiteral("100%"), 0, 21);
    // The progress bar ends at 10 + 188 = 198, so moving Label4 by its own width, known since
    // adjustSize in label(), puts the right end of 100% under the bar's end.
    Label4->move(198 - Label4->width(), 21);
    ProgressBar1 = named(new QProgressBar(GroupBox1), "ProgressBar1");
    ProgressBar1->setGeometry(10, 36, 188, 14);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    labProgress = label(GroupBox1, "labProgress", QString(), 10, 53, 264, 15);
    // label() turned word wrap on for a positive wrapWidth; turning it off keeps the progress text
    // on one line, clipped to the 264 by 15 box.
    labProgress->setWordWrap(false);
    bbtnStop = named(new QPushButton(QStringLiteral("&Stop"), GroupBox1), "bbtnStop");
    bbtnStop->setGeometry(206, 30, 68, 24);
    bbtnStop->setEnabled(false);
    connect(bbtnStop, &QPushButton::clicked, this, [this] { Guarded([this] { bbtnStopClick(); }); });

    ListViewRemote = named(new QListWidget(page), "ListViewRemote");
    ListViewRemote->setGeometry(200, 184, 100, 40);
    ListViewRemote->hide();
}

// ---- Step indicators ----

QLabel* TFormMain::TickImage(int row) const
{
    QLabel* ticks[5] = {imgT1, imgT2, imgT3, imgT4, imgT5};
    // Checked only in debug builds; otherwise the clamp maps a row outside 1 to 5 to the nearer
    // end, e.g. row 7 to imgT5 and row 0 to imgT1.
    Q_ASSERT(row >= 1 && row <= 5);
    return ticks[std::clamp(row, 1, 5) - 1];
}

// e.g. row 3 gives a label top of 101 and a tick top of 99.
int TFormMain::RowLabelTop(int row) { return kLabelTops[std::clamp(row, 1, 5) - 1]; }
int TFormMain::RowTickTop(int row) { return kTickTops[std::clamp(row, 1, 5) - 1]; }

// Uses the label top, so the marker sits two pixels below the row's tick: row 2 puts it at y 73,
// the tick at 71.
void TFormMain::MarkerToRow(int row) { imgDot->move(kMarkerLeft, RowLabelTop(row)); }

// imgT1's top is the tick top, 43, two pixels above where MarkerToRow(1) puts the marker.
void TFormMain::MarkerToStart() { imgDot->move(kMarkerLeft, imgT1->y()); }

void TFormMain::TickRow(int row) { TickImage(row)->show(); }

void TFormMain::CrossAtRow(int row)
{
    // At the row's tick top; the marker is hidden so the cross alone marks the row.
    imgErr->move(kTickLeft, RowTickTop(row));
    imgErr->show();
    imgDot->hide();
}

void TFormMain::CrossAtMarker()
{
    // Takes the marker's current y, so the cross lands wherever MarkerToRow or MarkerToStart last
    // put it.
    imgErr->move(kTickLeft, imgDot->y());
    imgErr->show();
    imgDot->hide();
}
