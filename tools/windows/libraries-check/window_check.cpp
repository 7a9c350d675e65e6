// A window of the widgets the program uses, drawn and saved as PNG: the platform plugin, the
// styles and the PNG writer of the Windows Qt.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  // The layout hands its widgets to the window as parent, so the window deletes them. The window
  // itself goes before app, being declared after it.
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("Windows check \u00e9")));
  layout->addWidget(new QLineEdit(QStringLiteral("text")));
  layout->addWidget(new QPushButton(QStringLiteral("OK")));
  window.resize(240, 120);
  window.show();
  // Handles the events waiting after show once; there is no event loop, so the program ends
  // without a user.
  QApplication::processEvents();

  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  const bool saved = window.grab().save(&buffer, "PNG");
  // Decoding the bytes again proves the PNG can be read. A failure gives a null image of size 0x0,
  // which the size comparison below rejects.
  const QImage back = QImage::fromData(png, "PNG");
  const QStringList styles = QStyleFactory::keys();
  const bool matched = QRegularExpression(QStringLiteral("^\\w+$")).match(QStringLiteral("\u00e9t\u00e9")).hasMatch();

  std::printf("platform %s, styles %s, style in use %s, PNG of %lld bytes, %dx%d\n",
              qPrintable(QApplication::platformName()), qPrintable(styles.join(QLatin1Char(' '))),
              qPrintable(QApplication::style()->name()), static_cast<long long>(png.size()), back.width(), back.height());
  // Style names are compared with case. "windowsvista" exists only in Qt for Windows, so this
  // check fails on other platforms.
  const bool ok = saved && back.size() == window.size() && styles.contains(QStringLiteral("windowsvista")) &&
                  styles.contains(QStringLiteral("Fusion")) && matched;
  std::printf("%s: Qt %s\n", ok ? "ok" : "FAILED", qVersion());
  return ok ? 0 : 1;
}
