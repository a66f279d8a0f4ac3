#pragma once

// gtest printers for Qt and project types, so that a failed comparison reads as text. Every test
// source sees them (pelmo_add_test includes this header first); gtest finds them by the type's
// namespace.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QStringList& list, std::ostream* out);
/// Text as text (C escapes for the rest); long arrays are cut after the first 200 bytes.
void PrintTo(const QByteArray& bytes, std::ostream* out);

namespace pelmo {

struct ScreenRect;
class TQuestion;
struct MatchRect;

void PrintTo(const ScreenRect& rect, std::ostream* out);
/// Every field by name, in member order.
void PrintTo(const TQuestion& question, std::ostream* out);
void PrintTo(const MatchRect& rect, std::ostream* out);

} // namespace pelmo
