# Precompiled headers: most of a translation unit's time here is spent
# parsing Qt's and GoogleTest's headers again. Each library and test program
# gets one precompiled header of the headers nearly all its files include.
option(OSTREVIN_PCH "Precompile the common Qt, standard and test headers" ON)

set(OSTREVIN_PCH_CORE
  <algorithm> <chrono> <functional> <map> <memory> <optional> <set> <string> <utility> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject>
  <QJsonValue> <QList> <QObject> <QPointer> <QRegularExpression> <QSet> <QString> <QStringList> <QUrl>)
set(OSTREVIN_PCH_GUI
  <QApplication> <QColor> <QFont> <QFontMetricsF> <QGuiApplication> <QImage> <QMenu> <QMouseEvent>
  <QPainter> <QPainterPath> <QPointF> <QRectF> <QScreen> <QWidget>)
set(OSTREVIN_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)

# ostrevin_precompile(target CORE|GUI|TEST): CORE for Qt Core code, GUI for
# widget code, TEST for the test programs (GUI and GoogleTest).
function(ostrevin_precompile target kind)
  if(NOT OSTREVIN_PCH)
    return()
  endif()
  set(_headers ${OSTREVIN_PCH_CORE})
  if(kind STREQUAL "GUI" OR kind STREQUAL "TEST")
    list(APPEND _headers ${OSTREVIN_PCH_GUI})
  endif()
  if(kind STREQUAL "TEST")
    list(APPEND _headers ${OSTREVIN_PCH_TEST})
  endif()
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()
