// pelmo-sample-app: the demo work program, a reception form titled "접수". See --help.
#include "ReceptionForm.h"
#include "SteadyStyle.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFontDatabase>
#include <QImage>
#include <QPixmap>

#include <cstdio>
#include <cstring>

namespace {

const QString kFontFamily = QStringLiteral("Noto Sans CJK KR");
constexpr int kFontPixels = 13;

// Looked at before the application exists, since the platform must be chosen first.
bool needsNoScreen(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--grab") == 0 || std::strncmp(a, "--grab=", 7) == 0 || std::strcmp(a, "--help") == 0 ||
            std::strcmp(a, "-h") == 0 || std::strcmp(a, "-?") == 0 || std::strcmp(a, "--help-all") == 0) {
            return true;
        }
    }
    return false;
}

// Everything the picture depends on is fixed here rather than taken from the desktop: style,
// palette, font, scale, cursor blinking and effects.
bool settleLook() {
    QApplication::setStyle(new SteadyStyle);
    QApplication::setPalette(QApplication::style()->standardPalette());
    if (!QFontDatabase::families().contains(kFontFamily)) {
        std::fprintf(stderr, "pelmo-sample-app: the font \"%s\" is missing (Debian: fonts-noto-cjk)\n",
                     kFontFamily.toUtf8().constData());
        return false;
    }
    QFont font(kFontFamily);
    font.setPixelSize(kFontPixels);
    // The desktop's hinting and sub-pixel settings would otherwise change the glyphs.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
    QApplication::setFont(font);
    QApplication::setCursorFlashTime(0);
    QApplication::setEffectEnabled(Qt::UI_General, false);
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    // One logical pixel is one screen pixel whatever the display's scale, as in the client.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_FONT_DPI");
    // A grab needs no screen (it gives the pixels the window shows on one), nor does the help.
    if (needsNoScreen(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Demo work program for Orvane Pelmo: a reception form titled \"접수\", %1 x %2 pixels, drawn "
                       "the same on every run (Fusion style, %3 at %4 px, fixed contents, no blinking cursor).")
            .arg(ReceptionForm::kWidth)
            .arg(ReceptionForm::kHeight)
            .arg(kFontFamily)
            .arg(kFontPixels));
    parser.addHelpOption();
    const QCommandLineOption grab(QStringLiteral("grab"),
                                  QStringLiteral("Render the form to this PNG file without showing it, and exit. "
                                                 "The picture equals the window's inside on the screen."),
                                  QStringLiteral("file"));
    parser.addOption(grab);
    parser.process(app);

    if (!settleLook()) {
        return 1;
    }
    ReceptionForm form;
    if (parser.isSet(grab)) {
        const QImage picture = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (!picture.save(parser.value(grab), "PNG")) {
            std::fprintf(stderr, "pelmo-sample-app: cannot write %s\n", parser.value(grab).toUtf8().constData());
            return 1;
        }
        return 0;
    }
    form.show();
    return QApplication::exec();
}
