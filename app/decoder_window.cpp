/*
 * Builds the window that shows what a decoder film reveals of an artwork and, for a preview
 * assessed as printed, where the picture shows without the film. MakeDecoderWindow fills one grid:
 * a column for each revealed picture, then the leak map, with the printed figures and a row of
 * print conditions beneath, across the columns. One table of fields serves both to fill the edit
 * boxes and to read them back, through the object names it gives them. Labels and buttons carry
 * their Chinese and English texts as properties, so the language can change later without the
 * preview at hand.
 */
#include "app/decoder_window.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QScreen>
#include <QPushButton>
#include <QWidget>

#include "app/picture_view.h"
#include "app/print_settings.h"
#include "engine/error.h"
#include "engine/number_text.h"

namespace latentra {

namespace {

constexpr int kViewSide = 420;

QImage RevealPicture(const RevealImage& reveal) {
    return GreyImage(reveal.Columns, reveal.Rows, reveal.Grey.data());
}

// The stretched levels live in a vector that ends with this function, so the returned image must
// not refer to that buffer.
QImage StretchedPicture(const RevealImage& reveal, double stretch) {
    std::vector<std::uint8_t> shown(reveal.Grey.size());
    std::transform(reveal.Grey.begin(), reveal.Grey.end(), shown.begin(),
                   [stretch](std::uint8_t grey) { return StretchedGrey(grey, stretch); });
    return GreyImage(reveal.Columns, reveal.Rows, shown.data());
}

QString Figures(int which, const RevealImage& reveal, bool english) {
    const QString contrast = QString::number(reveal.Contrast, 'f', 3);
    if (english) {
        return QString("Picture %1: contrast %2, film phase %3 px").arg(which).arg(contrast).arg(reveal.Phase);
    }
    return QString("图%1：对比度 %2，解码片相位 %3 像素").arg(which).arg(contrast).arg(reveal.Phase);
}

// Keeps both texts on the control as well as showing one; SetDecoderWindowLanguage looks them up
// under these same two property names.
template <typename Control>
void SetTexts(Control* control, const QString& chinese, const QString& english, bool inEnglish) {
    control->setProperty("chinese", chinese);
    control->setProperty("english", english);
    control->setText(inEnglish ? english : chinese);
}

void AddReveal(QGridLayout* grid, int column, int which, const RevealImage& reveal, double stretch, bool english,
               QWidget* owner) {
    auto* view = new PictureView(owner);
    view->setObjectName(QString("Reveal%1").arg(which));
    view->setMinimumSize(kViewSide, kViewSide);
    QPalette grey = view->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    view->setPalette(grey);
    // Without this the widget would not paint the grey set in its palette.
    view->setAutoFillBackground(true);
    // A factor of 1 or less leaves the levels as they are; the same test below decides whether the
    // line about stretching appears, so the two must stay alike.
    view->setPicture(stretch > 1 ? StretchedPicture(reveal, stretch) : RevealPicture(reveal));
    auto* figures = new QLabel(owner);
    figures->setObjectName(QString("Figures%1").arg(which));
    SetTexts(figures, Figures(which, reveal, false), Figures(which, reveal, true), english);
    grid->addWidget(view, 0, column);
    grid->addWidget(figures, 1, column);
    if (stretch > 1) {
        auto* levels = new QLabel(owner);
        levels->setObjectName(QString("Levels%1").arg(which));
        const QString factor = QString::number(stretch, 'f', 1);
        SetTexts(levels, QString("显示时色阶拉伸 %1 倍（平均墨量为中灰）").arg(factor),
                 QString("Levels stretched %1 x for display (mean ink shown as middle grey)").arg(factor), english);
        grid->addWidget(levels, 2, column);
    }
}

// `contrast` is the weaker picture's through its film.
QString Verdict(double hiding, double contrast, bool english) {
    // The limits belong to the better side for contrast and to the worse for hiding: a contrast
    // equal to kClearFrom is clear, a hiding equal to kHiddenBelow is already faint.
    const bool clear = contrast >= kClearFrom;
    if (english) {
        const QString without = hiding < kHiddenBelow ? "hidden without the film"
                                : hiding < kFaintBelow ? "faint without the film"
                                                       : "shows without the film";
        return without + (clear ? ", clear through it" : ", weak through it");
    }
    const QString without = hiding < kHiddenBelow ? "不用解码片看不出图案"
                            : hiding < kFaintBelow ? "不用解码片时隐约可见"
                                                   : "不用解码片即可看出图案";
    return without + (clear ? "，解码片下清晰" : "，解码片下较弱");
}

// With the digits of the command line's assessment, so that the two can be compared. A dot-mode
// artwork gives each picture's contrast through its film; the print without the film is one.
QString PrintedFigures(const Assessment& a, const Assessment* second, bool english) {
    const auto number = [](double contrast) { return QString::number(contrast, 'f', 4); };
    const QString hiding = QString::number(a.Hiding, 'f', 5);
    // The weaker film decides the verdict: with contrasts 0.30 and 0.12 it is judged by 0.12. The
    // hiding comes from the first assessment alone.
    const QString verdict = Verdict(a.Hiding, second != nullptr ? std::min(a.Contrast, second->Contrast) : a.Contrast, english);
    if (english) {
        const QString contrast = second == nullptr
                                     ? number(a.Contrast)
                                     : QString("%1 (picture 1), %2 (picture 2)").arg(number(a.Contrast), number(second->Contrast));
        // Passing the three texts in one call fills the places in a single pass, so a percent sign
        // inside an inserted text is not taken for a place marker.
        return QString("As printed: contrast %1, hiding %2 (%3)").arg(contrast, hiding, verdict);
    }
    const QString contrast = second == nullptr
                                 ? number(a.Contrast)
                                 : QString("%1（图1）、%2（图2）").arg(number(a.Contrast), number(second->Contrast));
    return QString("印刷后：对比度 %1，隐蔽度 %2（%3）").arg(contrast, hiding, verdict);
}

// The fields of the print conditions, in the order they are shown: object name, texts, value.
struct PrintField {
    // Also the edit box's object name, by which TypedPrintConditions finds it again.
    const char* Name;
    const char* Chinese;
    const char* English;
    // Exactly one of the two member pointers is set in each row: this one for a value held in
    // PrintConditions itself, the other for one inside its Model. Slot relies on that.
    double PrintConditions::*Direct;
    double PrintModel::*InModel;
};

constexpr PrintField kPrintFields[] = {
    {"InkSpreadEdit", "墨扩散 µm(&S)", "Ink &spread (µm)", nullptr, &PrintModel::InkSpreadUm},
    {"ViewingDistanceEdit", "观看距离 cm(&V)", "&Viewing distance (cm)", &PrintConditions::ViewingDistanceCm, nullptr},
    {"PaperEdit", "纸张反射率(&P)", "&Paper reflectance", nullptr, &PrintModel::PaperReflectance},
    {"InkEdit", "墨反射率(&I)", "&Ink reflectance", nullptr, &PrintModel::InkReflectance},
    {"YuleNielsenEdit", "Yule-Nielsen n(&N)", "Yule-Nielsen &n", nullptr, &PrintModel::YuleNielsen},
};

// Returns a reference, so the same lookup reads a value for display and stores a typed one.
double& Slot(PrintConditions& c, const PrintField& f) { return f.Direct != nullptr ? c.*f.Direct : c.Model.*f.InModel; }

void AddPrinted(QGridLayout* grid, int column, const Assessment& printed, const Assessment* second,
                const DecoderWindowPrint* print, bool english, QWidget* owner) {
    auto* leak = new PictureView(owner);
    leak->setObjectName("Leak1");
    leak->setMinimumSize(kViewSide, kViewSide);
    QPalette grey = leak->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    leak->setPalette(grey);
    leak->setAutoFillBackground(true);
    leak->setPicture(GreyImage(printed.LeakColumns, printed.LeakRows, printed.Leak.data()));
    auto* caption = new QLabel(owner);
    caption->setObjectName("LeakCaption");
    SetTexts(caption, QString("不用解码片时图案显露之处（灰为不可见，黑白为 1% 对比度）"),
             QString("Where the picture shows without the film (grey: nothing, black or white: 1 % contrast)"), english);
    grid->addWidget(leak, 0, column);
    grid->addWidget(caption, 1, column);

    auto* figures = new QLabel(owner);
    figures->setObjectName("PrintedFigures");
    SetTexts(figures, PrintedFigures(printed, second, false), PrintedFigures(printed, second, true), english);
    // Row 3 leaves row 2 free for the stretch lines of the revealed views. The leak map is in the
    // last column, so a span of column + 1 covers the whole grid.
    grid->addWidget(figures, 3, 0, 1, column + 1);
    if (print == nullptr) return;

    auto* row = new QHBoxLayout;
    // A copy, because Slot needs conditions it may change and those behind `print` are const.
    PrintConditions shown = print->Conditions;
    for (const PrintField& f : kPrintFields) {
        auto* field = new QLineEdit(owner);
        field->setObjectName(f.Name);
        field->setText(QString::fromStdString(formatGeneral(static_cast<Real>(Slot(shown, f)), '.', 6)));
        auto* label = new QLabel(owner);
        SetTexts(label, QString::fromUtf8(f.Chinese), QString::fromUtf8(f.English), english);
        // The buddy makes the label's & shortcut move the focus to its field.
        label->setBuddy(field);
        row->addWidget(label);
        row->addWidget(field);
    }
    auto* again = new QPushButton(owner);
    again->setObjectName("AssessAgain");
    SetTexts(again, QString("重新评估(&A)"), QString("&Assess again"), english);
    // The handler keeps its own copy of the function, since `print` need not outlive this call. An
    // empty function is skipped, as calling it would throw.
    const auto reassess = print->Reassess;
    QObject::connect(again, &QPushButton::clicked, owner, [reassess] {
        if (reassess) reassess();
    });
    row->addWidget(again);
    grid->addLayout(row, 4, 0, 1, column + 1);
}

}  // namespace

// Starts from default conditions and overwrites those whose field exists, so a window made without
// `print` yields the defaults. The window must not be null.
PrintConditions TypedPrintConditions(QWidget* window) {
    PrintConditions c;
    for (const PrintField& f : kPrintFields) {
        auto* field = window->findChild<QLineEdit*>(f.Name);
        if (field == nullptr) continue;
        const std::string text = field->text().replace(',', '.').toStdString();
        try {
            Slot(c, f) = static_cast<double>(parseReal(text, '.'));
        } catch (const ConversionError&) {
            // The message uses the English label without its shortcut mark, "Ink spread (µm)" for
            // instance, and quotes the text as typed, before the comma was replaced.
            QString name = QString::fromUtf8(f.English).remove('&');
            throw Error(QString("%1: '%2' is not a number").arg(name, field->text()).toStdString());
        }
    }
    // Ranges are checked once all fields are read, so text that is no number is reported first.
    CheckPrintConditions(c);
    return c;
}

// Example: half the cells at grey 255 and half at 204 give inks 0 and 0.2, mean 0.1 and spread
// 0.1. With contrast 1 the factor is 1 / 0.2 = 5, which brings the mean to 0.5. A mean ink above
// one half gives a factor below 1, which AddReveal does not apply.
double DisplayStretch(const RevealImage& reveal) {
    // Written as a negation so that a contrast that is not a number also gives 1.
    if (reveal.Grey.empty() || !(reveal.Contrast > 0)) return 1;
    double sum = 0;
    double squares = 0;
    for (const std::uint8_t grey : reveal.Grey) {
        const double ink = 1 - grey / 255.0;
        sum += ink;
        squares += ink * ink;
    }
    const double n = static_cast<double>(reveal.Grey.size());
    const double mean = sum / n;
    // Rounding can leave the variance of a flat view slightly below zero, whose root would not be
    // a number.
    const double spread = std::sqrt(std::max(0.0, squares / n - mean * mean));
    return spread > 0 ? reveal.Contrast / (2 * spread) : 1;
}

std::uint8_t StretchedGrey(std::uint8_t grey, double stretch) {
    // Grey 204 at stretch 2 goes from ink 0.2 to 0.4 and shows as 153. Grey 51 would reach ink
    // 1.6; the cap makes it black, where a negative level would not fit the byte.
    const double ink = std::min(1.0, (1 - grey / 255.0) * stretch);
    return static_cast<std::uint8_t>(std::lround(255 * (1 - ink)));
}

QWidget* MakeDecoderWindow(const DecoderPreview& preview, const DecoderWindowTexts& texts, QWidget* owner,
                           const DecoderWindowPrint* print) {
    auto* window = new QWidget(owner, Qt::Window);
    window->setObjectName("DecoderPreview");
    // Closing destroys the window, so a caller that keeps the pointer must notice that, for
    // example with a QPointer.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setProperty("chinese", texts.chineseTitle);
    window->setProperty("english", texts.englishTitle);
    window->setWindowTitle(texts.english ? texts.englishTitle : texts.chineseTitle);
    // Only dot mode's small dots need the stretch; bars fill their half of the film plainly.
    const auto stretch = [&preview](const RevealImage& reveal) {
        return preview.Picture2 ? DisplayStretch(reveal) : 1.0;
    };
    auto* grid = new QGridLayout(window);
    AddReveal(grid, 0, 1, preview.Picture1, stretch(preview.Picture1), texts.english, window);
    if (preview.Picture2) AddReveal(grid, 1, 2, *preview.Picture2, stretch(*preview.Picture2), texts.english, window);
    if (preview.Printed) {
        AddPrinted(grid, preview.Picture2 ? 2 : 1, *preview.Printed, preview.Printed2 ? &*preview.Printed2 : nullptr,
                   print, texts.english, window);
    }
    // Opened over its owner, centred on it, rather than wherever the system puts new windows;
    // kept on the owner's screen where it is wider than the owner.
    if (owner != nullptr) {
        // The window has not been shown yet, so its size must be settled from the layout before it
        // can be centred.
        window->adjustSize();
        const QRect over = owner->frameGeometry();
        QPoint place = over.center() - QPoint(window->width() / 2, window->height() / 2);
        if (const QScreen* screen = owner->screen()) {
            const QRect area = screen->availableGeometry();
            // On an area from 0 to 1919 a window 1300 wide may start at 620 at most. For a window
            // wider than the screen the inner max keeps the upper bound from falling below the
            // lower, which std::clamp does not allow, and the left edge stays in view.
            place.setX(std::clamp(place.x(), area.left(), std::max(area.left(), area.right() + 1 - window->width())));
            place.setY(std::clamp(place.y(), area.top(), std::max(area.top(), area.bottom() + 1 - window->height())));
        }
        window->move(place);
    }
    return window;
}

void SetDecoderWindowLanguage(QWidget* window, bool english) {
    if (window == nullptr) return;
    const char* language = english ? "english" : "chinese";
    // A window, label or button without the property keeps its text instead of being blanked. Edit
    // boxes are not visited, so typed values survive the switch.
    if (window->property(language).isValid()) window->setWindowTitle(window->property(language).toString());
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->property(language).isValid()) label->setText(label->property(language).toString());
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->property(language).isValid()) button->setText(button->property(language).toString());
    }
}

}  // namespace latentra
