// The main window: the design fields, the derived values, the three commands (grid, pictures,
// export), the two picture views, the progress bar and the link to the project's web page.
// Controls and handlers keep the names the user documentation uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QAction>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include "app/dialogs.h"
#include "app/settings_file.h"
#include "engine/print_model.h"
#include "engine/band_renderer.h"
#include "engine/cell_grid.h"
#include "engine/dot_tile.h"
#include "engine/preview.h"
#include "export/export_artwork.h"

class QAction;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;

namespace latentra {

class PictureView;

// The sample pictures: beside the program (the build, a folder install), else where the
// install put shared data.
QString SampleFolder(const QString& programDirectory);

class TForm1 final : public QWidget {
    Q_OBJECT
public:
    // `programDirectory` holds the settings file and the sample folder; every question to the
    // user goes through `dialogs`, which must outlive the window. Runs FormCreate.
    TForm1(const QString& programDirectory, Dialogs& dialogs, QWidget* parent = nullptr);
    ~TForm1() override;

    enum class CloseAction { None, Free };

    // Handlers. Each shows its own errors in the error box and leaves the window usable.
    void FormCreate();
    void FormClose(CloseAction& action);
    void ComboBox1Change();
    void ComboBox1KeyUp();
    void Button1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void BitBtn9Click();
    void BitBtn10Click();
    void BitBtn5Click();
    void BitBtn6Click();
    // The decoder preview's "Assess again": its fields' conditions kept, saved, and previewed.
    void reassessPrint();
    void BitBtn8Click(QObject* sender);
    void Chinese2Click();
    // Writes a calibration chart (and its layout file beside it) around the fields' values.
    void Chart1Click();
    void Image2Click();

    // State the handlers share, open to reading.
    bool windowReady() const { return WindowReady; }
    std::int32_t captionLanguage() const { return settings_.Parameters.CaptionLanguage; }
    ExportMode exportMode() const { return exportMode_; }
    const QString& picture1Path() const { return picture1Path_; }
    const QString& picture2Path() const { return picture2Path_; }
    // A typed text hidden instead of picture 1 or 2; empty while a file is chosen.
    const QString& picture1Text() const { return picture1Text_; }
    const QString& picture2Text() const { return picture2Text_; }
    const CellGrid& cellGrid() const { return grid_; }
    const PreviewBitmap& previewBitmap() const { return preview_; }
    const DesignParameters& designParameters() const { return settings_.Parameters; }
    const std::filesystem::path& settingsFile() const { return settingsFile_; }
    // True when the settings file did not read at start and is kept as it is.
    bool settingsKept() const { return settingsKept_; }
    const QString& programDirectory() const { return programDirectory_; }

    // The decimal separator of the user's locale, as fields show and read numbers.
    static char DecimalSeparator();

    // The controls, under the names of the form.
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QLineEdit* Edit5 = nullptr;
    QLineEdit* Edit6 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QPushButton* BitBtn9 = nullptr;   // a typed text for picture 1
    QPushButton* BitBtn10 = nullptr;  // a typed text for picture 2
    QPushButton* BitBtn5 = nullptr;
    QPushButton* BitBtn6 = nullptr;
    QLabel* Image2 = nullptr;
    QFrame* ScrollBox1 = nullptr;
    PictureView* Image1 = nullptr;
    QFrame* ScrollBox2 = nullptr;
    PictureView* Image3 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* Chinese2 = nullptr;
    QAction* Chart1 = nullptr;  // Ctrl+Alt+R, and the window's context menu

signals:
    // Every position the progress bar takes during an export, as it is shown.
    void progressShown(int position);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The kinds of component whose texts the caption swap exchanges; Other never takes part.
    // A radio group is a group box here, and the window has no panels or tab sheets.
    enum class Kind { Button, Label, GroupBox, MenuItem, Other };
    struct Component {
        QObject* object;
        Kind kind;
    };

    template <typename Step>
    bool guarded(Step&& step);

    template <typename Control>
    Control* make(Control* control, const char* name, Kind kind);

    void buildControls();
    void placeProgressBar();
    void keepEveryControlVisible();
    void centreOnScreen();
    void loadSettings();
    void fillFields(const DesignParameters& parameters);
    bool saveSettings();  // false: the user keeps the window open
    bool readGridFields();
    void showDotTile();
    void showLinesPerInch();
    void showCoverage();
    bool showEmptyDerivedFields();
    void showStartingValues();
    CellGrid deriveGridFromFields() const;
    ExportJob buildExportJob();
    void loadPicture(int which);
    void typePicture(int which);
    void showPicture(int which, Picture& picture);
    void showProgress(int position);
    // The save dialog, opened in the folder last saved to while it can be written, else the
    // documents folder or the home folder; remembers the folder chosen.
    std::optional<ArtworkTarget> askSaveTarget(const QString& proposedName);
    // After an export, the progress bar names the file written.
    void showWritten(const QString& path);
    void runInBackground(const std::function<void(const ProgressCallback&)>& work,
                         const std::function<void(int)>& positionReached);
    void refuseInput();
    void acceptInput();

    QString programDirectory_;
    QString lastSaveFolder_;
    Dialogs& dialogs_;
    std::filesystem::path settingsFile_;
    Settings settings_;
    // The settings file did not read at start: it is left as it is, never overwritten on close.
    bool settingsKept_ = false;
    std::vector<Component> components_;  // in creation order

    bool WindowReady = false;
    ExportMode exportMode_ = ExportMode::LineMode;
    QString picture1Path_;
    QString picture2Path_;
    QString picture1Text_;
    QString picture2Text_;
    CellGrid grid_;
    DotTile tile_;
    std::int32_t blackPixelCount_ = 0;
    PreviewBitmap preview_;
    QImage pattern1_;
    std::optional<QImage> pattern2_;
    QPointer<QWidget> decoderWindow_;
    // Read from latentra-print.ini at the first decoder preview, saved by its "Assess again".
    std::optional<PrintConditions> printConditions_;
    QSet<int> keysPressedInComboBox1_;  // pressed there and not yet released
    bool derivedFieldsEmpty_ = false;   // since start, until the values first make sense
    bool busy_ = false;                 // work runs in the background; input is refused
    std::vector<QPointer<QWidget>> disabledForWork_;
    std::vector<QPointer<QAction>> disabledActionsForWork_;
    QPointer<QWidget> focusBeforeWork_;
};

}  // namespace latentra
