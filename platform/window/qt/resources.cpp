// The icon from the program's resources; message boxes; the window list.

#include <QApplication>
#include <QBuffer>
#include <QIcon>
#include <QImageReader>
#include <QMessageBox>
#include <QPixmap>
#include <vector>

#include "platform/window/qt/internal.h"
#include "platform/window/resources.h"
#include "platform/window/translate.h"

namespace pm {
namespace {

std::vector<QIcon> Icons;  // pointer handle n is Icons[n - 1]

// The format is known, so no image plugin is asked about it: with detection
// on, Qt loads every plugin it has to ask each whether it reads PNG.
QIcon IconFrom(const PointerResource& resource)
{
    QIcon icon;
    for (int i = 0; i < resource.count; ++i) {
        const PointerImage& image = resource.images[i];
        QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(image.png), qsizetype(image.bytes));
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer, "png");
        reader.setAutoDetectImageFormat(false);
        const QImage decoded = reader.read();
        if (!decoded.isNull()) icon.addPixmap(QPixmap::fromImage(decoded));
    }
    return icon;
}

// A message box fixes its size again on every layout request; on Wayland it
// lets go of it each time, to take the size a maximize gives.
class MessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    bool event(QEvent* event) override
    {
        const bool handled = QMessageBox::event(event);
        if (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest) AllowAnySize(this);
        return handled;
    }
};

}  // namespace

QIcon PointerIcon(HPOINTER pointer) { return pointer >= 1 && pointer <= Icons.size() ? Icons[pointer - 1] : QIcon(); }

// The window list names the application; the window keeps its own title as set.
void NameWindowList(const char* title) { QGuiApplication::setApplicationName(QString::fromUtf8(title)); }

}  // namespace pm

using namespace pm;

HPOINTER WinLoadPointer(HWND, HMODULE, ULONG id)
{
    if (!DisplayReady()) return NULLHANDLE;
    const QIcon icon = IconFrom(FindPointerResource(id));
    if (icon.isNull()) return NULLHANDLE;
    Icons.push_back(icon);
    return Icons.size();
}

ULONG WinMessageBox(HWND, HWND owner, const char* text, const char* caption, ULONG, ULONG style)
{
    if (!DisplayReady()) return MBID_ERROR;
    const Window* ownerWindow = Find(owner);
    MessageBox box(style & MB_ERROR ? QMessageBox::Critical : QMessageBox::NoIcon,
                   QString::fromUtf8(caption ? Translate(caption) : ""), QString::fromUtf8(text ? Translate(text) : ""),
                   QMessageBox::Ok, ownerWindow ? ownerWindow->widget : nullptr);
    box.setTextFormat(Qt::PlainText);
    // The program's own modal loop rather than exec(), so that a termination
    // signal's close request reaches the main window while the box is up.
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    RunModalLoop(NULLHANDLE, [&box] { return !box.isVisible(); });
    return MBID_OK;
}
