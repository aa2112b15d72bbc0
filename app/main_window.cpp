// The main window's controls, their wiring and the handlers. Handlers stay thin: they read the
// fields, call the engine, the settings file or the export pipeline, and show the result.
#include "app/main_window.h"
#include "app/native_path.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <stdexcept>
#include <thread>
#include <string>
#include <system_error>
#include <utility>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QEventLoop>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include "app/captions.h"
#include "app/decoder_window.h"
#include "app/print_settings.h"
#include "app/picture_view.h"
#include "engine/design_parameters.h"
#include "engine/number_text.h"
#include "export/chart.h"
#include "pictures/picture_format.h"
#include "pictures/text_picture.h"
#include "export/decoder_preview.h"

// Resources of a static library must be registered by name, outside any namespace.
static void RegisterWindowResources() { Q_INIT_RESOURCE(latentra); }

namespace latentra {

namespace {

// What an allocation that failed tells the user, in place of the library's bare "std::bad_alloc".
constexpr const char* kOutOfMemory =
    "Not enough memory for this step at this size of artwork; choose a smaller size or resolution";

constexpr int kClientWidth = 1024;
constexpr int kClientHeight = 680;
constexpr int kProgressBarHeight = 17;
const QColor kViewBackground(128, 128, 128);  // medium grey around the pictures
const QColor kReadOnlyField(200, 200, 200);   // the scroll-bar grey of a field nobody types in

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// Paths from the dialogs keep the bytes of the file chosen, UTF-8 or not.
std::filesystem::path ToPath(const QString& text) { return NativePath(text); }

// A grey copy of the preview: one byte per pixel, as stored.
QImage PreviewImage(const PreviewBitmap& preview) {
    return GreyImage(preview.Width, preview.Height, preview.Pixels.data());
}

// The preview is only ever shown scaled into its view, so beyond the view's pixels it would cost
// memory (gigabytes for an absurdly tall artwork) and show nothing more: it is made no larger than
// the view, proportions kept, at least one pixel a side.
void ResetBoundedPreview(PreviewBitmap& preview, const CellGrid& grid, QSize view) {
    std::int32_t width = grid.PreviewWidth;
    std::int32_t height = grid.PreviewHeight;
    if (width > view.width() || height > view.height()) {
        const double scale = std::min(static_cast<double>(view.width()) / width,
                                      static_cast<double>(view.height()) / height);
        width = std::clamp(static_cast<std::int32_t>(std::lround(width * scale)), 1, view.width());
        height = std::clamp(static_cast<std::int32_t>(std::lround(height * scale)), 1, view.height());
    }
    // A new buffer, so the memory of a larger preview before it goes back.
    preview = PreviewBitmap{};
    ResetPreview(preview, width, height);
}

// The 1-bit tile drawn black on white.
QImage TileImage(const DotTile& tile) {
    if (tile.Side <= 0) return {};
    QImage image(tile.Side, tile.Side, QImage::Format_Grayscale8);
    if (image.isNull()) return {};
    for (int y = 0; y < tile.Side; ++y) {
        std::uint8_t* row = image.scanLine(y);
        for (int x = 0; x < tile.Side; ++x) row[x] = tile.black(x, y) ? 0 : 255;
    }
    return image;
}

// The link picture with the colour of its bottom-left pixel left out.
QPixmap TransparentLinkPicture() {
    QPixmap picture(":/latentra/link.png");
    if (picture.isNull()) return picture;
    const QImage image = picture.toImage();
    const QColor background = image.pixelColor(0, image.height() - 1);
    picture.setMask(picture.createMaskFromColor(background, Qt::MaskInColor));
    return picture;
}

void SetHint(QObject* object, const char* hint) { object->setProperty("hint", QString::fromUtf8(hint)); }

// The wait cursor for the whole program while an export runs, and the progress bar back at 0
// however the export ends.
class ExportInProgress {
public:
    explicit ExportInProgress(QProgressBar* bar) : bar_(bar) {
        bar_->setTextVisible(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~ExportInProgress() {
        bar_->setValue(0);
        QApplication::restoreOverrideCursor();
    }
    ExportInProgress(const ExportInProgress&) = delete;
    ExportInProgress& operator=(const ExportInProgress&) = delete;

private:
    QProgressBar* bar_;
};

}  // namespace

QString SampleFolder(const QString& programDirectory) {
    const QString beside = programDirectory + "/sample";
    if (QFileInfo(beside).isDir()) return beside;
    const QString installed = QDir::cleanPath(programDirectory + "/" LATENTRA_SAMPLE_FROM_PROGRAM);
    return QFileInfo(installed).isDir() ? installed : beside;
}

char TForm1::DecimalSeparator() {
    const QString point = QLocale().decimalPoint();
    if (point.size() == 1 && point.at(0).unicode() < 0x80) return static_cast<char>(point.at(0).unicode());
    return '.';
}

TForm1::TForm1(const QString& programDirectory, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      programDirectory_(programDirectory),
      dialogs_(dialogs),
      settings_(DefaultSettings()) {
    RegisterWindowResources();
    buildControls();
    keepEveryControlVisible();
    FormCreate();
    centreOnScreen();
}

TForm1::~TForm1() = default;

template <typename Step>
bool TForm1::guarded(Step&& step) {
    try {
        std::forward<Step>(step)();
        return true;
    } catch (const std::bad_alloc&) {
        dialogs_.showError(QString::fromUtf8(kOutOfMemory));
    } catch (const std::length_error&) {
        dialogs_.showError(QString::fromUtf8(kOutOfMemory));
    } catch (const std::exception& error) {
        dialogs_.showError(QString::fromUtf8(error.what()));
    }
    return false;
}

template <typename Control>
Control* TForm1::make(Control* control, const char* name, Kind kind) {
    control->setObjectName(name);
    components_.push_back({control, kind});
    return control;
}

void TForm1::buildControls() {
    setObjectName("Form1");
    setWindowTitle(QString::fromUtf8(captions::kWindowCaption));
    SetHint(this, captions::kWindowHint);
    setWindowIcon(QIcon(":/latentra/icon.png"));
    resize(kClientWidth, kClientHeight);
    setAutoFillBackground(true);
    QFont font;
    font.setFamilies({"WenQuanYi Micro Hei", "Sans Serif"});
    font.setPixelSize(13);
    setFont(font);

    const auto label = [this](QWidget* parent, const captions::Caption& text, QRect place, Qt::Alignment align) {
        auto* l = make(new QLabel(QString::fromUtf8(text.caption), parent), text.name, Kind::Label);
        SetHint(l, text.hint);
        l->setGeometry(place);
        l->setAlignment(align | Qt::AlignTop);
        return l;
    };
    const auto edit = [this](QWidget* parent, const char* name, const char* text, QRect place) {
        auto* e = make(new QLineEdit(QString::fromUtf8(text), parent), name, Kind::Other);
        e->setGeometry(place);
        return e;
    };
    const auto button = [this](const captions::Caption& text, QRect place, QWidget* parent) {
        auto* b = make(new QPushButton(QString::fromUtf8(text.caption), parent), text.name, Kind::Button);
        SetHint(b, text.hint);
        b->setGeometry(place);
        b->setAutoDefault(false);
        return b;
    };
    const auto view = [this](const char* frameName, const char* viewName, QRect place, PictureView*& picture) {
        auto* frame = make(new QFrame(this), frameName, Kind::Other);
        frame->setGeometry(place);
        frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        QPalette grey = frame->palette();
        grey.setColor(QPalette::Window, kViewBackground);
        frame->setPalette(grey);
        frame->setAutoFillBackground(true);
        picture = make(new PictureView(frame), viewName, Kind::Other);
        picture->setGeometry(frame->contentsRect());
        return frame;
    };

    GroupBox1 = make(new QGroupBox(this), "GroupBox1", Kind::GroupBox);
    SetHint(GroupBox1, "");
    GroupBox1->setGeometry(16, 8, 969, 89);

    const Qt::Alignment right = Qt::AlignRight;
    Label1 = label(GroupBox1, captions::kLabel1, {16, 24, 89, 24}, right);
    Label2 = label(GroupBox1, captions::kLabel2, {16, 54, 89, 20}, right);
    Label3 = label(GroupBox1, captions::kLabel3, {616, 54, 89, 20}, right);
    Label4 = label(GroupBox1, captions::kLabel4, {200, 52, 148, 24}, right);
    Label5 = label(GroupBox1, captions::kLabel5, {200, 24, 148, 24}, right);
    Label6 = label(GroupBox1, captions::kLabel6, {600, 26, 108, 20}, right);
    Label7 = label(GroupBox1, captions::kLabel7, {440, 26, 73, 20}, right);
    Label8 = label(GroupBox1, captions::kLabel8, {544, 54, 27, 20}, right);
    Label9 = label(GroupBox1, captions::kLabel9, {576, 54, 14, 20}, Qt::AlignLeft);

    Edit1 = edit(GroupBox1, "Edit1", kDefaultFieldTexts.width, {120, 22, 60, 24});
    Edit2 = edit(GroupBox1, "Edit2", kDefaultFieldTexts.height, {120, 50, 60, 24});
    Edit3 = edit(GroupBox1, "Edit3", "200", {736, 50, 70, 24});
    Edit3->setReadOnly(true);
    QPalette readOnly = Edit3->palette();
    readOnly.setColor(QPalette::Base, kReadOnlyField);
    Edit3->setPalette(readOnly);
    Edit4 = edit(GroupBox1, "Edit4", kDefaultFieldTexts.lineWidth, {360, 50, 40, 24});
    Edit5 = edit(GroupBox1, "Edit5", kDefaultFieldTexts.dotWidth, {360, 22, 40, 24});
    Edit6 = edit(GroupBox1, "Edit6", kDefaultFieldTexts.shiftRange, {536, 22, 40, 24});

    ComboBox1 = make(new QComboBox(GroupBox1), "ComboBox1", Kind::Other);
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    for (const char* dpi : kDpiChoices) ComboBox1->addItem(QString::fromUtf8(dpi));
    ComboBox1->setCurrentIndex(0);
    ComboBox1->setGeometry(736, 22, 70, 24);

    Button1 = button(captions::kButton1, {840, 24, 97, 49}, GroupBox1);
    BitBtn2 = button(captions::kBitBtn2, {30, 116, 120, 50}, this);
    BitBtn3 = button(captions::kBitBtn3, {203, 116, 120, 50}, this);
    BitBtn9 = button(captions::kBitBtn9, {30, 170, 120, 24}, this);
    BitBtn10 = button(captions::kBitBtn10, {203, 170, 120, 24}, this);
    BitBtn5 = button(captions::kBitBtn5, {377, 116, 120, 50}, this);
    BitBtn6 = button(captions::kBitBtn6, {550, 116, 120, 50}, this);
    for (QPushButton* b : {BitBtn2, BitBtn3, BitBtn9, BitBtn10, BitBtn5, BitBtn6}) b->setEnabled(false);

    Image2 = make(new QLabel(this), "Image2", Kind::Other);
    Image2->setGeometry(720, 116, 90, 50);
    Image2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image2->setPixmap(TransparentLinkPicture());

    ScrollBox1 = view("ScrollBox1", "Image1", {14, 200, 400, 350}, Image1);
    ScrollBox2 = view("ScrollBox2", "Image3", {500, 200, 400, 350}, Image3);

    ProgressBar1 = make(new QProgressBar(this), "ProgressBar1", Kind::Other);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    placeProgressBar();

    // The menu stays out of sight; its one entry lives on as the window's shortcut.
    MainMenu1 = make(new QMenuBar(this), "MainMenu1", Kind::Other);
    MainMenu1->hide();
    File1 = MainMenu1->addMenu(QString::fromUtf8(captions::kFile1.caption));
    File1->setObjectName(captions::kFile1.name);
    make(File1->menuAction(), captions::kFile1.name, Kind::MenuItem);
    SetHint(File1->menuAction(), captions::kFile1.hint);
    File1->menuAction()->setVisible(false);
    Chinese2 = make(File1->addAction(QString::fromUtf8(captions::kChinese2.caption)), captions::kChinese2.name,
                    Kind::MenuItem);
    SetHint(Chinese2, captions::kChinese2.hint);
    Chinese2->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
    Chinese2->setShortcutContext(Qt::WindowShortcut);
    addAction(Chinese2);
    Chart1 = make(File1->addAction(QString::fromUtf8(captions::kChart1.caption)), captions::kChart1.name,
                  Kind::MenuItem);
    SetHint(Chart1, captions::kChart1.hint);
    Chart1->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
    Chart1->setShortcutContext(Qt::WindowShortcut);
    addAction(Chart1);
    // The window's shortcuts are also its context menu, so they can be found with the mouse.
    setContextMenuPolicy(Qt::ActionsContextMenu);

    // Digits typed go straight into the fields, never through an input method.
    for (QWidget* w : std::initializer_list<QWidget*>{Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, ComboBox1,
                                                      ComboBox1->lineEdit()}) {
        w->setAttribute(Qt::WA_InputMethodEnabled, false);
    }

    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Edit3);
    setTabOrder(Edit3, Button1);
    setTabOrder(Button1, Edit4);
    setTabOrder(Edit4, Edit5);
    setTabOrder(Edit5, ComboBox1);
    setTabOrder(ComboBox1, Edit6);
    setTabOrder(Edit6, BitBtn2);
    setTabOrder(BitBtn2, BitBtn9);
    setTabOrder(BitBtn9, BitBtn3);
    setTabOrder(BitBtn3, BitBtn10);
    setTabOrder(BitBtn10, BitBtn5);
    setTabOrder(BitBtn5, BitBtn6);

    connect(Edit4, &QLineEdit::textChanged, this, [this] { ComboBox1Change(); });
    connect(Edit5, &QLineEdit::textChanged, this, [this] { ComboBox1Change(); });
    connect(ComboBox1, &QComboBox::editTextChanged, this, [this] { ComboBox1Change(); });
    ComboBox1->installEventFilter(this);
    ComboBox1->lineEdit()->installEventFilter(this);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
    connect(BitBtn9, &QPushButton::clicked, this, [this] { BitBtn9Click(); });
    connect(BitBtn10, &QPushButton::clicked, this, [this] { BitBtn10Click(); });
    connect(BitBtn5, &QPushButton::clicked, this, [this] { BitBtn5Click(); });
    connect(BitBtn6, &QPushButton::clicked, this, [this] { BitBtn6Click(); });
    connect(Chinese2, &QAction::triggered, this, [this] { Chinese2Click(); });
    connect(Chart1, &QAction::triggered, this, [this] { Chart1Click(); });
    Image2->installEventFilter(this);
}

// The window may grow, but not shrink past its controls: below them, the progress bar along the
// bottom edge would cover them, and past their right edge OK and the views would be cut off.
void TForm1::keepEveryControlVisible() {
    constexpr int kMargin = 14;  // as the views stand from the left edge
    QRect controls;
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child == ProgressBar1 || child->isWindow() || child->isHidden()) continue;
        controls |= child->geometry();
    }
    setMinimumSize(controls.right() + 1 + kMargin, controls.bottom() + 1 + kMargin + kProgressBarHeight);
}

void TForm1::placeProgressBar() {
    ProgressBar1->setGeometry(0, height() - kProgressBarHeight, width(), kProgressBarHeight);
}

void TForm1::centreOnScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (ProgressBar1 != nullptr) placeProgressBar();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ComboBox1 || watched == ComboBox1->lineEdit()) {
        // Only key events are key events: the cast waits for the type.
        const auto key = [event] { return static_cast<const QKeyEvent*>(event); };
        switch (event->type()) {
        case QEvent::KeyPress:
            keysPressedInComboBox1_.insert(key()->key());
            break;
        case QEvent::KeyRelease:
            // A held key repeats its presses; only the real release counts. A key pressed
            // elsewhere, such as the Enter that closed a message box, does not act here.
            if (!key()->isAutoRepeat() && keysPressedInComboBox1_.remove(key()->key())) ComboBox1KeyUp();
            break;
        case QEvent::FocusOut:
            // Releases of keys pressed before a box took the focus land in that box.
            keysPressedInComboBox1_.clear();
            break;
        default:
            break;
        }
    } else if (watched == Image2 && event->type() == QEvent::MouseButtonRelease && !busy_) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && Image2->rect().contains(mouse->position().toPoint())) {
            Image2Click();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The work under way needs the window until it ends.
    if (busy_) {
        event->ignore();
        return;
    }
    CloseAction action = CloseAction::None;
    FormClose(action);
    if (action == CloseAction::Free) {
        event->accept();
    } else {
        event->ignore();
    }
}

// ---- Start-up and close

void TForm1::FormCreate() {
    WindowReady = false;
    // A settings file that cannot be read or created is reported; the window then starts with
    // the values it was built with.
    guarded([this] { loadSettings(); });
    pattern1_ = QImage();
    preview_ = PreviewBitmap{};
    tile_ = DotTile{};
    WindowReady = true;
    showStartingValues();
    exportMode_ = ExportMode::LineMode;
    if (settings_.Parameters.CaptionLanguage == 1) BitBtn8Click(this);
    dialogs_.setEnglish(settings_.Parameters.CaptionLanguage == 1);
}

void TForm1::loadSettings() {
    settingsFile_ = LocateSettingsFile(ToPath(programDirectory_));
    // Where the program's folder takes no new file, the user's own settings file is used; until
    // the user has one, the settings installed beside the program are read (and saved as theirs).
    std::filesystem::path readFrom = settingsFile_;
    const std::filesystem::path installed = ToPath(programDirectory_) / kSettingsFileName;
    std::error_code ignored;
    if (!std::filesystem::exists(settingsFile_, ignored) && installed != settingsFile_ &&
        std::filesystem::exists(installed, ignored)) {
        readFrom = installed;
    }
    if (std::filesystem::exists(readFrom, ignored)) {
        try {
            settings_ = ReadSettingsFile(readFrom);
        } catch (const SettingsError&) {
            // The file stays as it is: its texts are kept, and close does not write over it.
            settings_ = SalvageSettingsFile(readFrom);
            settingsKept_ = readFrom == settingsFile_;
            throw;
        }
        fillFields(settings_.Parameters);
    } else {
        settings_ = DefaultSettings();
        WriteSettingsFile(settingsFile_, settings_);
    }
}

void TForm1::fillFields(const DesignParameters& p) {
    const char separator = DecimalSeparator();
    const auto real = [separator](std::int64_t fixed) {
        return QString::fromStdString(formatGeneral(fromFixed4(fixed), separator, 15));
    };
    Edit1->setText(real(p.WidthCm));
    Edit2->setText(real(p.HeightCm));
    Edit5->setText(QString::number(p.DotWidth));
    Edit4->setText(QString::number(p.LineWidth));
    Edit6->setText(QString::number(p.ShiftRange));
    const QString dpi = real(p.Dpi);
    const int entry = ComboBox1->findText(dpi);
    if (entry >= 0) {
        ComboBox1->setCurrentIndex(entry);
    } else {
        ComboBox1->setEditText(dpi);
    }
}

void TForm1::FormClose(CloseAction& action) {
    action = CloseAction::None;
    // A field that is not a number keeps the window open so the user can correct it; so does a
    // user who would rather not lose the settings that could not be written.
    bool mayClose = false;
    if (!guarded([this, &mayClose] { mayClose = saveSettings(); }) || !mayClose) return;
    pattern1_ = QImage();
    pattern2_.reset();
    preview_ = PreviewBitmap{};
    tile_ = DotTile{};
    action = CloseAction::Free;
}

bool TForm1::saveSettings() {
    const char separator = DecimalSeparator();
    DesignParameters& p = settings_.Parameters;
    p.Dpi = toFixed4(parseReal(Utf8(ComboBox1->currentText()), separator));
    p.WidthCm = toFixed4(parseReal(Utf8(Edit1->text()), separator));
    p.HeightCm = toFixed4(parseReal(Utf8(Edit2->text()), separator));
    p.DotWidth = parseInteger(Utf8(Edit5->text()));
    p.LineWidth = parseInteger(Utf8(Edit4->text()));
    p.ShiftRange = parseInteger(Utf8(Edit6->text()));
    if (settingsKept_) return true;
    // A file that cannot be written is reported with the choice to try again (once the folder is
    // back, say), to close without saving, or to stay; the user decides whether the changes go.
    for (;;) {
        try {
            WriteSettingsFile(settingsFile_, settings_);
            return true;
        } catch (const std::exception& error) {
            const QString message = QString::fromUtf8(error.what()) + "\n" +
                                    QString::fromStdString(settingsFile_.string());
            switch (dialogs_.askAfterFailedSave(message, captionLanguage() == 1)) {
            case Dialogs::SaveFailureChoice::Retry:
                continue;
            case Dialogs::SaveFailureChoice::CloseWithoutSaving:
                return true;
            case Dialogs::SaveFailureChoice::KeepOpen:
                return false;
            }
        }
    }
}

// ---- Parameter fields

bool TForm1::readGridFields() {
    if (Edit4->text().isEmpty() || Edit5->text().isEmpty()) return false;
    DesignParameters& p = settings_.Parameters;
    p.Dpi = toFixed4(parseReal(Utf8(ComboBox1->currentText()), DecimalSeparator()));
    p.LineWidth = parseInteger(Utf8(Edit4->text()));
    p.DotWidth = parseInteger(Utf8(Edit5->text()));
    return true;
}

void TForm1::showDotTile() {
    tile_ = DrawDotTile(settings_.Parameters.DotWidth);
    blackPixelCount_ = tile_.BlackPixelCount;
    Image1->setPicture(TileImage(tile_));
}

void TForm1::showLinesPerInch() {
    const DesignParameters& p = settings_.Parameters;
    Edit3->setText(QString::fromStdString(FormatLpi(p.Dpi, p.LineWidth, DecimalSeparator())));
    // Too long for the field, the value shows its first digits: the cursor decides what shows.
    Edit3->setCursorPosition(0);
}

// The coverage of the tile last drawn, for the line width just read.
void TForm1::showCoverage() {
    Label8->setText(QString::number(CoveragePercent(blackPixelCount_, settings_.Parameters.LineWidth)));
}

// A settings file without a line width (an empty one, say) gives no lines per inch and no
// coverage: both show empty, without a message.
bool TForm1::showEmptyDerivedFields() {
    if (settings_.Parameters.LineWidth > 0) return false;
    Edit3->clear();
    Label8->clear();
    return true;
}

CellGrid TForm1::deriveGridFromFields() const {
    const char separator = DecimalSeparator();
    const Real lineWidth = parseReal(Utf8(Edit4->text()), separator);
    return DeriveCellGrid(Utf8(Edit3->text()), Utf8(Edit1->text()), Utf8(Edit2->text()), lineWidth, separator);
}

void TForm1::ComboBox1Change() {
    if (!WindowReady) return;
    guarded([this] {
        if (!readGridFields()) return;
        if (derivedFieldsEmpty_ && showEmptyDerivedFields()) {
            showDotTile();
            return;
        }
        showLinesPerInch();
        showDotTile();
        showCoverage();
        derivedFieldsEmpty_ = false;
    });
}

void TForm1::ComboBox1KeyUp() {
    guarded([this] {
        if (!readGridFields()) return;
        if (derivedFieldsEmpty_ && showEmptyDerivedFields()) return;
        showLinesPerInch();
        showCoverage();
        derivedFieldsEmpty_ = false;
    });
}

// The first recompute, with the values the settings file gave. Without a line width they stay
// empty, unreported, until values typed make sense; from then on a zero is reported as ever.
void TForm1::showStartingValues() {
    guarded([this] {
        if (!readGridFields()) return;
        derivedFieldsEmpty_ = showEmptyDerivedFields();
        if (derivedFieldsEmpty_) {
            showDotTile();
            return;
        }
        showLinesPerInch();
        showDotTile();
        showCoverage();
    });
}

void TForm1::Button1Click() {
    guarded([this] {
        if (!readGridFields()) return;
        showLinesPerInch();
        showDotTile();
        showCoverage();
        grid_ = deriveGridFromFields();
        ResetBoundedPreview(preview_, grid_, Image1->size());
        const QImage blank = PreviewImage(preview_);
        Image1->setPicture(blank);
        Image3->setPicture(blank);
        BitBtn2->setEnabled(true);
        BitBtn3->setEnabled(true);
        BitBtn9->setEnabled(true);
        BitBtn10->setEnabled(true);
    });
}

// ---- Pictures

void TForm1::loadPicture(int which) {
    const std::optional<QString> path = dialogs_.openPicture(which, SampleFolder(programDirectory_));
    if (!path) return;
    (which == 1 ? picture1Path_ : picture2Path_) = *path;
    (which == 1 ? picture1Text_ : picture2Text_).clear();
    // Drawn at the preview's own size where the format has no pixels of its own (SVG).
    const std::unique_ptr<Picture> picture = OpenPicture(ToPath(*path), {preview_.Width, preview_.Height});
    showPicture(which, *picture);
}

// A text takes the place of the picture only once it has been drawn; a text that cannot be
// drawn changes nothing.
void TForm1::typePicture(int which) {
    QString& text = which == 1 ? picture1Text_ : picture2Text_;
    const std::optional<QString> typed = dialogs_.typeText(which, text, captionLanguage() == 1);
    if (!typed || typed->isEmpty()) return;
    TextPicture picture(Utf8(*typed), {}, std::max(preview_.Width, 1), std::max(preview_.Height, 1));
    showPicture(which, picture);
    text = *typed;
    (which == 1 ? picture1Path_ : picture2Path_).clear();
}

void TForm1::showPicture(int which, Picture& picture) {
    // Stretched into a copy, so a file that fails half-way leaves the preview as it was.
    PreviewBitmap stretched = preview_;
    StretchIntoPreview(picture, stretched);
    preview_ = std::move(stretched);
    if (which == 1) {
        pattern1_ = PreviewImage(preview_);
        Image1->setPicture(pattern1_);
        BitBtn5->setEnabled(true);
        BitBtn6->setEnabled(true);
    } else {
        pattern2_ = PreviewImage(preview_);
        exportMode_ = ExportMode::DotMode;
        Image3->setPicture(*pattern2_);
    }
}

void TForm1::BitBtn2Click() {
    guarded([this] { loadPicture(1); });
}

void TForm1::BitBtn3Click() {
    guarded([this] { loadPicture(2); });
}

void TForm1::BitBtn9Click() {
    guarded([this] { typePicture(1); });
}

void TForm1::BitBtn10Click() {
    guarded([this] { typePicture(2); });
}

// ---- Export

ExportJob TForm1::buildExportJob() {
    grid_ = deriveGridFromFields();
    ResetBoundedPreview(preview_, grid_, Image1->size());
    DesignParameters& p = settings_.Parameters;
    p.DotWidth = parseInteger(Utf8(Edit5->text()));
    p.Dpi = toFixed4(parseReal(Utf8(ComboBox1->currentText()), DecimalSeparator()));
    ExportJob job;
    job.Grid = grid_;
    job.DotWidth = p.DotWidth;
    job.Dpi = p.Dpi;
    job.ShiftRange = parseInteger(Utf8(Edit6->text()));
    job.Mode = exportMode_;
    job.Picture1 = ToPath(picture1Path_);
    job.Text1 = Utf8(picture1Text_);
    if (exportMode_ == ExportMode::DotMode) {
        job.Picture2 = ToPath(picture2Path_);
        job.Text2 = Utf8(picture2Text_);
    }
    return job;
}

void TForm1::showProgress(int position) {
    // The bar repaints itself when what it shows changes; the event loop keeps turning meanwhile.
    ProgressBar1->setValue(position);
    emit progressShown(position);
}

void TForm1::refuseInput() {
    busy_ = true;
    QWidget* focus = QApplication::focusWidget();
    focusBeforeWork_ = focus != nullptr && isAncestorOf(focus) ? focus : nullptr;
    // The window's own windows (the decoder preview, whose Assess again starts work too) wait
    // as a whole; in the window itself everything but the progress bar.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child == ProgressBar1 || !child->isEnabled()) continue;
        if (child->isWindow() && !child->isVisible()) continue;
        child->setEnabled(false);
        disabledForWork_.push_back(child);
    }
    for (QAction* action : actions()) {
        if (!action->isEnabled()) continue;
        action->setEnabled(false);
        disabledActionsForWork_.push_back(action);
    }
}

void TForm1::acceptInput() {
    for (const QPointer<QWidget>& child : disabledForWork_)
        if (child) child->setEnabled(true);
    for (const QPointer<QAction>& action : disabledActionsForWork_)
        if (action) action->setEnabled(true);
    disabledForWork_.clear();
    disabledActionsForWork_.clear();
    if (focusBeforeWork_ && focusBeforeWork_->isEnabled()) focusBeforeWork_->setFocus(Qt::OtherFocusReason);
    focusBeforeWork_ = nullptr;
    busy_ = false;
}

void TForm1::runInBackground(const std::function<void(const ProgressCallback&)>& work,
                             const std::function<void(int)>& positionReached) {
    // The work runs on a thread of its own while this one keeps painting the window (the closed
    // save dialog's place included) and showing the progress. Clicks and keys meanwhile meet
    // disabled controls and are dropped, so none of them acts once the work is done.
    refuseInput();
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work([&, last = -1](int position) mutable {
                // The bar is told only of new positions: one message per step, not per row.
                if (position == last) return;
                last = position;
                QMetaObject::invokeMethod(this, [&positionReached, position] { positionReached(position); },
                                          Qt::QueuedConnection);
            });
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued after every position, so all of them are shown before the loop ends.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    // Clicks and keys that came in as the work ended still meet the disabled controls, so that
    // none of them acts once the window takes input again.
    QCoreApplication::processEvents();
    acceptInput();
    if (failure) std::rethrow_exception(failure);
}

void TForm1::BitBtn5Click() {
    guarded([this] {
        if (ExportMarkerPresent()) return;
        ExportNameFields fields;
        fields.Width = Utf8(Edit1->text());
        fields.Height = Utf8(Edit2->text());
        fields.Dpi = Utf8(ComboBox1->currentText());
        fields.DotWidth = Utf8(Edit5->text());
        fields.LineWidth = Utf8(Edit4->text());
        fields.ShiftRange = Utf8(Edit6->text());
        fields.Coverage = Utf8(Label8->text());
        fields.DecimalSeparator = DecimalSeparator();
        const QString proposed = QString::fromUtf8(DefaultExportName(fields));
        const std::optional<ArtworkTarget> target = askSaveTarget(proposed);
        if (!target) return;
        ExportJob job = buildExportJob();
        job.Output = ToPath(target->Path);
        job.Format = target->Format;
        {
            ExportInProgress running(ProgressBar1);
            runInBackground([&job](const ProgressCallback& progress) { ExportArtwork(job, progress); },
                            [this, last = -1](int position) mutable {
                                // The final 0 follows the 100: the beep marks the end in between.
                                if (position == 0 && last == 100) dialogs_.beep();
                                showProgress(position);
                                last = position;
                            });
        }
        showWritten(target->Path);
    });
}

std::optional<ArtworkTarget> TForm1::askSaveTarget(const QString& proposedName) {
    // Never the program's own folder: an installed program's is read-only.
    const auto writable = [](const QString& folder) {
        const QFileInfo info(folder);
        return !folder.isEmpty() && info.isDir() && info.isWritable();
    };
    QString folder = lastSaveFolder_;
    if (!writable(folder)) folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!writable(folder)) folder = QDir::homePath();
    const std::optional<ArtworkTarget> target = dialogs_.saveArtwork(proposedName, folder, captionLanguage() == 1);
    if (target) lastSaveFolder_ = QFileInfo(target->Path).absolutePath();
    return target;
}

void TForm1::showWritten(const QString& path) {
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    ProgressBar1->setFormat((captionLanguage() == 1 ? QString("Written to %1") : QString::fromUtf8("已输出到 %1")).arg(shown));
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setToolTip(shown);
}

void TForm1::BitBtn6Click() {
    guarded([this] {
        const ExportJob job = buildExportJob();
        if (!printConditions_) printConditions_ = ReadPrintSettings(PrintSettingsFile(settingsFile_));
        const PrintConditions print = *printConditions_;
        DecoderPreview revealed;
        {
            ExportInProgress running(ProgressBar1);
            runInBackground(
                [&](const ProgressCallback& progress) { revealed = RenderDecoderPreview(job, progress, &print); },
                [this](int position) { showProgress(position); });
        }
        if (decoderWindow_) decoderWindow_->close();
        const auto title = [](const char* caption) {
            return QString::fromUtf8(caption).remove(QRegularExpression("\\(&.\\)")).remove('&');
        };
        DecoderWindowTexts texts;
        texts.chineseTitle = title(captions::kBitBtn6.caption);
        texts.englishTitle = title(captions::kBitBtn6.hint);
        texts.english = captionLanguage() == 1;
        const DecoderWindowPrint printed{print, [this] { reassessPrint(); }};
        decoderWindow_ = MakeDecoderWindow(revealed, texts, this, &printed);
        // Ctrl+Alt+C switches the language from the preview's window as well.
        decoderWindow_->addAction(Chinese2);
        decoderWindow_->show();
    });
}

void TForm1::reassessPrint() {
    PrintConditions typed;
    if (!decoderWindow_ || !guarded([&] { typed = TypedPrintConditions(decoderWindow_); })) return;
    printConditions_ = typed;
    // Previewed even where the file cannot be saved; the failure is shown afterwards.
    BitBtn6Click();
    guarded([&] { WritePrintSettings(PrintSettingsFile(settingsFile_), typed); });
}

// ---- Calibration chart

void TForm1::Chart1Click() {
    guarded([this] {
        const std::int64_t dpi = toFixed4(parseReal(Utf8(ComboBox1->currentText()), DecimalSeparator()));
        // The chart's layout file repeats the resolution as export options, which take a point.
        const std::string dpiText = formatGeneral(static_cast<Real>(dpi) / 10000, '.');
        ChartJob job = ChartAround(dpiText, parseInteger(Utf8(Edit4->text())), parseInteger(Utf8(Edit5->text())),
                                   parseInteger(Utf8(Edit6->text())));
        const QString figure = SampleFolder(programDirectory_) + "/chart_figure.bmp";
        job.Mode = exportMode_;
        // A typed text is hidden as the export hides it; without a picture, the chart's own figure.
        if (!picture1Text_.isEmpty()) {
            job.Text1 = Utf8(picture1Text_);
        } else {
            job.Picture1 = ToPath(picture1Path_.isEmpty() ? figure : picture1Path_);
        }
        if (exportMode_ == ExportMode::DotMode) {
            job.Text2 = Utf8(picture2Text_);
            if (picture2Text_.isEmpty()) job.Picture2 = ToPath(picture2Path_);
        }
        job.Date = QDate::currentDate().toString(Qt::ISODate).toStdString();
        const std::optional<ArtworkTarget> target =
            askSaveTarget(QString::fromStdString("210x297mm" + dpiText + "dpi-chart.tif"));
        if (!target) return;
        job.Output = ToPath(target->Path);
        job.Format = target->Format;
        const QFileInfo chart(target->Path);
        const QString layoutFile = chart.dir().filePath(chart.completeBaseName() + ".json");
        {
            ExportInProgress running(ProgressBar1);
            ChartLayout layout;
            runInBackground([&](const ProgressCallback& progress) { layout = WriteChart(job, progress); },
                            [this](int position) { showProgress(position); });
            WriteChartLayout(ToPath(layoutFile), layout, job);
        }
        showWritten(target->Path);
    });
}

// ---- Captions and the web link

namespace {

QString CaptionOf(QObject* object) {
    if (auto* b = qobject_cast<QAbstractButton*>(object)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(object)) return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(object)) return g->title();
    if (auto* a = qobject_cast<QAction*>(object)) return a->text();
    return {};
}

void SetCaption(QObject* object, const QString& text) {
    if (auto* b = qobject_cast<QAbstractButton*>(object)) {
        b->setText(text);
    } else if (auto* l = qobject_cast<QLabel*>(object)) {
        l->setText(text);
    } else if (auto* g = qobject_cast<QGroupBox*>(object)) {
        g->setTitle(text);
    } else if (auto* a = qobject_cast<QAction*>(object)) {
        a->setText(text);
    }
}

}  // namespace

void TForm1::BitBtn8Click(QObject* /*sender*/) {
    const QString title = windowTitle();
    setWindowTitle(property("hint").toString());
    setProperty("hint", title);
    for (const Component& c : components_) {
        if (c.kind == Kind::Other) continue;
        const QString hint = c.object->property("hint").toString();
        if (hint.isEmpty()) continue;
        const QString caption = CaptionOf(c.object);
        SetCaption(c.object, hint);
        c.object->setProperty("hint", caption);
    }
}

void TForm1::Chinese2Click() {
    std::int32_t& language = settings_.Parameters.CaptionLanguage;
    language = language == 0 ? 1 : 0;
    BitBtn8Click(Chinese2);
    // The decoder preview's window and the dialogs speak the language of the window.
    SetDecoderWindowLanguage(decoderWindow_, language == 1);
    dialogs_.setEnglish(language == 1);
}

void TForm1::Image2Click() { dialogs_.openWebPage(QUrl(QString::fromUtf8(captions::kLinkPage))); }

}  // namespace latentra
