// Where the program file carries no icon resource (every platform but Windows), the windows get the
// same icon from the compiled-in resources, before the first window is created.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>

namespace {

void useProgramIconForWindows() {
    // A console-only QCoreApplication has no windows to decorate.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/MorvaneV2/resources/MorvaneV2_Icon.ico")));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(useProgramIconForWindows)
