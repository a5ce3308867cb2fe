/*
 * Sets the dialog font before the dialog exists, then runs its event loop.
 */
#include <QApplication>

#include "dialog_fonts.h"
#include "morvanev2.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    useDialogFonts();
    MorvaneV2 dialog;
    dialog.show();
    return app.exec();
}
