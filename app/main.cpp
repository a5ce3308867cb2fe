#include <QApplication>

#include "morvanev2.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    MorvaneV2 dialog;
    dialog.show();
    return app.exec();
}
