#pragma once

class QCoreApplication;

namespace pelmo {

/// Installs Qt's own Korean translations on `app`, so that the toolkit's texts (the standard
/// buttons of message boxes, the colour dialog, an edit's context menu) read in Korean like the
/// rest of the client, whatever the desktop's language. The translator lives as `app`'s child.
/// False when the translations are not installed (the toolkit's texts then stay English).
bool installQtKoreanTranslations(QCoreApplication& app);

} // namespace pelmo
