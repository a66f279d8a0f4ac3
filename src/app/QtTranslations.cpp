#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace pelmo {

bool installQtKoreanTranslations(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    // "qt_ko" gathers the Korean catalogues of every Qt module installed.
    if (!translator->load(QStringLiteral("qt_ko"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace pelmo
