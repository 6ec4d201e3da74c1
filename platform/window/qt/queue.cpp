// The display (the Qt application), the queue's wake-up and the signals' watch.

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QByteArray>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/dos.h"
#include "platform/text/escape.h"
#include "platform/window/qt/internal.h"
#include "platform/window/qt/qt.h"
#include "platform/window/translate.h"

namespace pm {
namespace {

QApplication* Application = nullptr;

QAbstractEventDispatcher* Dispatcher = nullptr;  // wakes the window thread; guarded by QueueLock()

bool IsSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

// Qt's messages while the application is built: a failure to reach the
// display ends in a fatal message, which becomes our own one-line refusal.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<HeldMessage> HeldMessages;

// What Qt tried, from its messages: each platform plugin it could not load,
// named by the variable that gave it its display; or the plugin it did not
// find, with those it has. One line, as every refusal.
std::string WhatWasTried(const QString& fatal)
{
    static const QRegularExpression notLoaded(QStringLiteral("Could not load the Qt platform plugin \"([^\"]*)\""));
    static const QRegularExpression notFound(QStringLiteral("Could not find the Qt platform plugin \"([^\"]*)\""));
    static const QRegularExpression available(QStringLiteral("Available platform plugins are: ([^\n]*?)\\.?\\s*$"));
    std::vector<std::string> displays;
    bool tried = false;
    for (const HeldMessage& held : HeldMessages) {
        if (const QRegularExpressionMatch found = notFound.match(held.text); found.hasMatch()) {
            const QRegularExpressionMatch plugins = available.match(fatal);
            return ": QT_QPA_PLATFORM names " + Escaped(found.captured(1).toStdString()) +
                   ", which Qt has no plugin for" +
                   (plugins.hasMatch() ? " (it has " + plugins.captured(1).toStdString() + ")" : std::string());
        }
        const QRegularExpressionMatch loaded = notLoaded.match(held.text);
        if (!loaded.hasMatch()) continue;
        tried = true;
        const bool wayland = loaded.captured(1).startsWith(QLatin1String("wayland"));
        const char* variable = wayland ? "WAYLAND_DISPLAY" : "DISPLAY";
        if (!IsSet(variable)) continue;
        displays.push_back((wayland ? "WAYLAND_DISPLAY=" : "") + Escaped(std::getenv(variable)));
    }
    std::string line;
    for (const std::string& display : displays) line += (line.empty() ? " " : " nor ") + display;
    if (line.empty()) line = tried && !IsSet("DISPLAY") ? ": DISPLAY is not set" : "";
    if (IsSet("QT_QPA_PLATFORM")) line += " (platform " + Escaped(std::getenv("QT_QPA_PLATFORM")) + ")";
    return line;
}

void RefuseDisplay(const QString& fatal)
{
    const std::string line = "tarvik: cannot open display" + WhatWasTried(fatal);
    DosBeep(kRefusalBeepFrequency, kRefusalBeepDuration);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    _exit(1);
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) RefuseDisplay(text);
    HeldMessages.push_back({type, QByteArray(context.category), text});
}

// The termination signals' pipe, watched by the event loop.
QSocketNotifier* SignalNotifier = nullptr;

// Qt ends the process with exit(1) from inside event processing when the
// display goes away (the X server ended, a VNC session closed). That exit
// becomes a close: the desktop's frames are sent WM_CLOSE, as on the window
// manager's request, then DosExit runs the exit list and ends with code 1.
// An exit() outside event processing (a test program's main returning) is
// left alone.
int EventDepth = 0;  // WaitForEvents calls in progress
constexpr char kDisplayLostWarning[] = "The X11 connection broke";

void CloseOnToolkitExit()
{
    if (EventDepth == 0 || !Application) return;
    std::fputs("tarvik: lost the display; closing as on Exit\n", stderr);
    SendToDesktopFrames(WM_CLOSE);
    DosExit(EXIT_PROCESS, 1);
}

// Qt's warning before that exit is replaced by the line above; every other
// message goes where it would have gone.
QtMessageHandler ToolkitMessages = nullptr;
void PassMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String(kDisplayLostWarning))) return;
    ToolkitMessages(type, context, text);
}

// Qt's own texts (a line edit's menu, a message box's buttons) in the user's
// language, from the catalogues Qt installs (qt6-translations-l10n); none
// found leaves them English.
void LoadQtTranslations()
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

}  // namespace

bool DisplayReady() { return Application != nullptr; }

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

void RingDisplayBell() { QApplication::beep(); }

void WatchTerminationSignals(bool watch)
{
    delete SignalNotifier;
    SignalNotifier = nullptr;
    if (!watch || SignalFd() < 0) return;
    SignalNotifier = new QSocketNotifier(SignalFd(), QSocketNotifier::Read, Application);
    QObject::connect(SignalNotifier, &QSocketNotifier::activated, [] { DrainSignals(); });
}

void WakeWindowThread()
{
    if (Dispatcher) Dispatcher->wakeUp();
}

void WaitForEvents()
{
    ++EventDepth;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    --EventDepth;
}

bool OpenDisplay()
{
    if (!IsSet("QT_QPA_PLATFORM") && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "tarvik: cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
        return false;
    }
    // QApplication keeps argc and argv for its lifetime.
    static int argc = 1;
    static char name[] = "tarvik";
    static char* argv[] = {name, nullptr};
    const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
    auto* application = new QApplication(argc, argv);
    UseUserLocale();  // QApplication set every category from the environment
    LoadQtTranslations();
    ToolkitMessages = previous;
    qInstallMessageHandler(PassMessage);
    for (const HeldMessage& held : HeldMessages) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
        qt_message_output(held.type, context, held.text);
    }
    HeldMessages.clear();

    UsePanelStyle();
    QGuiApplication::setDesktopFileName(QStringLiteral("tarvik"));
    // The windows stay until the program destroys them; nothing quits behind its back.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Application = application;
    [[maybe_unused]] static const int registered = std::atexit(CloseOnToolkitExit);
    const std::lock_guard lock(QueueLock());
    Dispatcher = QAbstractEventDispatcher::instance(application->thread());
    return true;
}

void CloseDisplay()
{
    {
        const std::lock_guard lock(QueueLock());
        Dispatcher = nullptr;
    }
    delete Application;
    Application = nullptr;
}

}  // namespace pm
