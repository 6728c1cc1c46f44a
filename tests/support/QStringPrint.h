#pragma once

#include <QString>

#include <ostream>

// Failures name texts as texts, not as arrays of code units.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
