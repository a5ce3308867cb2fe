#include "morvanev2.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <exception>

#include "dialog_adapters.h"
#include "tables/compound.h"
#include "tables/condense.h"
#include "tables/kramers_kronig.h"

namespace {

// A slot must not let an exception into Qt's event handling; whatever an operation did not report
// itself goes to the log like its own failures.
template <class Adapter, class Operation>
void runReporting(Adapter& dialog, Operation operation) {
    try {
        operation(dialog, systemNumberLocale());
    } catch (const std::exception& e) {
        dialog.append(e.what());
    }
}

}  // namespace

MorvaneV2::MorvaneV2(QWidget* parent) : QDialog(parent, Qt::WindowFlags()) { ui.setupUi(this); }

MorvaneV2::~MorvaneV2() = default;

void MorvaneV2::on_pushButton_KKTransform_clicked() {
    KramersKronigAdapter dialog(ui);
    runReporting(dialog, tables::run_kramers_kronig);
}

void MorvaneV2::on_pushButton_MakeCmpd_clicked() {
    CompoundAdapter dialog(ui);
    runReporting(dialog, tables::run_compound);
}

void MorvaneV2::on_pushButton_Condense_clicked() {
    CondenseAdapter dialog(ui);
    runReporting(dialog, tables::run_condense);
}

void MorvaneV2::on_toolButton_DialogFilename1_clicked() { pickFileInto(ui.lineEdit_Filename1); }

void MorvaneV2::on_toolButton_CondenseIn_clicked() { pickFileInto(ui.lineEdit_CondenseIn); }

void MorvaneV2::on_toolButton_DialogFileAtom0_clicked() { pickFileInto(ui.lineEdit_FileAtom0); }

void MorvaneV2::on_toolButton_DialogFileAtom1_clicked() { pickFileInto(ui.lineEdit_FileAtom1); }

void MorvaneV2::on_toolButton_DialogFileAtom2_clicked() { pickFileInto(ui.lineEdit_FileAtom2); }

void MorvaneV2::on_toolButton_DialogFileAtom3_clicked() { pickFileInto(ui.lineEdit_FileAtom3); }

void MorvaneV2::on_toolButton_DialogFileAtom4_clicked() { pickFileInto(ui.lineEdit_FileAtom4); }

void MorvaneV2::pickFileInto(QLineEdit* field) {
    const QString name = QFileDialog::getOpenFileName(this, tr("Open Document"), QDir::currentPath(),
                                                      tr("Document files (*.hff *.cff);;All files (*.*)"));
    if (name.isNull()) return;  // cancelled: the field keeps its text
    // The name goes in as picked: any 8-bit round trip would turn letters beyond Latin-1 into "?"
    // and so name another file.
    field->setText(name);
    qDebug().noquote() << name;
}
